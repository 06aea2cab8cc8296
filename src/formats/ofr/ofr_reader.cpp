#include "formats/ofr/ofr_reader.h"

#include <algorithm>
#include <cstdint>

namespace sonomorph {

// No free OptimFROG decoder exists: the stream never opens, so the file is listed from
// its analyser and the conversion refuses it with the reason.
TOFRReader::TOFRReader(const std::string& fileName) : TMeasuredBassReader(fileName) {
    // The header's layout stands in for the stream's in what the list shows.
    if (headerFound() && !streamOpen()) {
        channels_ = analyser_.channels();
        sampleRate_ = static_cast<int32_t>(std::min<uint32_t>(analyser_.sampleRate, INT32_MAX));
        valid_ = channels_ <= 2;
    }
}

std::string TOFRReader::getRefusal() {
    return streamOpen() ? std::string() : std::string(kNoOptimFrogDecoder);
}

}  // namespace sonomorph
