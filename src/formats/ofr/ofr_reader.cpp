#include "formats/ofr/ofr_reader.h"

#include <algorithm>
#include <cstdint>

namespace sonomorph {

namespace {

constexpr BassReaderFacts kOFRFacts{
    .samples = StreamSamples::Float,
    .layoutFromStream = true,
    .durationFromStream = false,
    .formatName = {},
};

}  // namespace

// No free OptimFROG decoder exists: the stream never opens, so the file is listed from
// its analyser and the conversion refuses it with the reason.
TOFRReader::TOFRReader(const std::string& fileName) : TBassReader(fileName, kOFRFacts) {
    const bool found = Analyser.ReadFromFile(fileName);
    // The header's layout stands in for the stream's in what the list shows.
    if (found && !streamOpen()) {
        channels_ = Analyser.Channels();
        sampleRate_ = static_cast<int32_t>(std::min<uint32_t>(Analyser.SampleRate, INT32_MAX));
    }
    takeAnalyserFacts("OptimFrog", static_cast<double>(Analyser.BitRate()), Analyser.Duration(),
                      Analyser.FileSize != 0);
}

void TOFRReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

std::string TOFRReader::GetRefusal() {
    return streamOpen() ? std::string() : std::string(kNoOptimFrogDecoder);
}

}  // namespace sonomorph
