// The queue of decoded PCM: the program's side of a wave codec stream, whose decoders
// live inside the FFmpeg plug-in.
#include <algorithm>
#include <cstring>

#include "formats/wav/wave_codec.h"

namespace sonomorph {

size_t TWaveCodecStream::take(uint8_t* destination, size_t capacity) {
    const size_t align = std::max<size_t>(pcm_.nBlockAlign, 1);
    const size_t n = std::min(pending(), capacity / align * align);
    if (n == 0) return 0;
    std::memcpy(destination, pending_.data() + taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
    }
    return n;
}

void TWaveCodecStream::queue(const uint8_t* data, size_t size) {
    if (size == 0) return;
    auto& pending = queued();
    pending.insert(pending.end(), data, data + size);
}

std::vector<uint8_t>& TWaveCodecStream::queued() {
    if (taken_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
    }
    return pending_;
}

}  // namespace sonomorph
