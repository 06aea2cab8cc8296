/*
 * Appends float samples to out as interleaved 16-bit little-endian bytes after its existing
 * contents, scaling by 32768, rounding and clipping, so 1.0 becomes 32767 and -1.0 becomes -32768.
 */
#include "formats/pcm_source.h"

#include <cmath>

namespace sonomorph {

void appendFloatAsS16(const float* samples, size_t count, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + count * 2);
    uint8_t* p = out.data() + start;
    for (size_t i = 0; i < count; ++i) {
        const float scaled = std::nearbyint(samples[i] * 32768.0f);
        const auto v = static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
        p[2 * i] = static_cast<uint8_t>(v & 0xFF);
        p[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
}

}  // namespace sonomorph
