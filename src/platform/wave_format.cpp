/*
 * Serialises a WaveFormatEx into its 18-byte little-endian record, each field at a fixed offset
 * with the lowest byte first; channelMask is not written.
 */
#include "platform/wave_format.h"

namespace sonomorph {

std::array<uint8_t, 18> WaveFormatEx::bytes() const {
    std::array<uint8_t, 18> out{};
    auto put16 = [&](int at, uint16_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // put32 writes the low 16-bit half first, so 44100 (0x0000AC44) at offset 4 gives the bytes 44
    // AC 00 00.
    auto put32 = [&](int at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    put16(0, wFormatTag);
    put16(2, nChannels);
    put32(4, nSamplesPerSec);
    put32(8, nAvgBytesPerSec);
    put16(12, nBlockAlign);
    put16(14, wBitsPerSample);
    put16(16, cbSize);
    return out;
}

}  // namespace sonomorph
