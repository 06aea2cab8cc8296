#include "formats/ofr/ofr_reader.h"

#include <algorithm>
#include <cstdint>

namespace sonomorph {

// No free OptimFROG decoder exists: the stream never opens, so the file is listed from
// its analyser and its first block fails the conversion with the reason.
TOFRReader::TOFRReader(const std::string& fileName) : TMeasuredBassReader(fileName) {
    // The header's layout stands in for the stream's, so that the job gets as far as the
    // first block and fails there with the reason.
    if (headerFound() && !streamOpen()) {
        channels_ = analyser_.Channels();
        sampleRate_ = static_cast<int32_t>(std::min<uint32_t>(analyser_.SampleRate, INT32_MAX));
        valid_ = channels_ <= 2;
    }
}

int32_t TOFRReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    if (!streamOpen()) throw ReaderError(std::string(kNoOptimFrogDecoder));
    return TBassReader::ReadBlock(block, size);
}

}  // namespace sonomorph
