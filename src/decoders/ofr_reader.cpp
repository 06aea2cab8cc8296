#include "decoders/ofr_reader.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kOFRFacts{
    .streamFlags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
    .layoutFromStream = true,
    .durationFromStream = false,
    .formatName = {},
};

}  // namespace

// No free OptimFROG decoder exists: the stream never opens, so the file is listed from
// its analyser and delivers no PCM, which fails its conversion.
TOFRReader::TOFRReader(const std::string& fileName) : TBassReader(fileName, kOFRFacts) {
    Analyser.ReadFromFile(fileName);
    takeAnalyserFacts("OptimFrog", static_cast<double>(Analyser.BitRate()), Analyser.Duration(),
                      Analyser.FileSize != 0);
}

void TOFRReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

}  // namespace sonomorph
