#include "formats/wavpack/wavpack_reader.h"

#include "tags/tag_cascade.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kWVFacts{
    .samples = StreamSamples::Float,
    .layoutFromStream = true,
    .durationFromStream = true,
    .formatName = {},
};

}  // namespace

TWVReader::TWVReader(const std::string& fileName) : TBassReader(fileName, kWVFacts) {
    const int32_t streamDuration = duration_;
    Analyser.ReadFromFile(fileName);
    takeAnalyserFacts("WavPack", Analyser.BitRate, Analyser.Duration, Analyser.FileSize != 0);
    // A file written without its length (streamed encoding) states none; the decoder
    // knows it.
    if (Analyser.Samples == 0) duration_ = streamDuration;
}

void TWVReader::GetTags(TagFrame& tags) {
    GetCascadeTags(nullptr, nullptr, &Analyser.APEtag, tags);
}

}  // namespace sonomorph
