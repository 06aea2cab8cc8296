#include "formats/ofr/ofr_reader.h"

#include <algorithm>
#include <cstdint>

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
// its analyser and its first block fails the conversion with the reason.
TOFRReader::TOFRReader(const std::string& fileName) : TBassReader(fileName, kOFRFacts) {
    const bool found = Analyser.ReadFromFile(fileName);
    // The header's layout stands in for the stream's, so that the job gets as far as the
    // first block and fails there with the reason.
    if (found && !streamOpen()) {
        channels_ = Analyser.Channels();
        sampleRate_ = static_cast<int32_t>(std::min<uint32_t>(Analyser.SampleRate, INT32_MAX));
    }
    takeAnalyserFacts("OptimFrog", static_cast<double>(Analyser.BitRate()), Analyser.Duration(),
                      Analyser.FileSize != 0);
}

void TOFRReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

int32_t TOFRReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    if (!streamOpen()) throw ReaderError(std::string(kNoOptimFrogDecoder));
    return TBassReader::ReadBlock(block, size);
}

}  // namespace sonomorph
