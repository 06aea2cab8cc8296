/*
 * Builds a True Audio reader in which float samples and the channel layout come from the stream,
 * while format text, bit rate, duration and validity come from the TTTA analyser.
 */
#include "formats/tta/tta_reader.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kTTAFacts{
    .samples = StreamSamples::Float,
    .layoutFromStream = true,
    .durationFromStream = false,
    .formatName = {},
};

}  // namespace

TTTAReader::TTTAReader(const std::string& fileName) : TBassReader(fileName, kTTAFacts) {
    Analyser.ReadFromFile(fileName);
    takeAnalyserFacts("TrueAudio", Analyser.BitRate, Analyser.Duration, Analyser.FileSize != 0);
}

void TTTAReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

}  // namespace sonomorph
