#pragma once
#include <array>
#include <cstdint>

namespace sonomorph {

inline constexpr uint16_t kWaveFormatPCM = 1;
inline constexpr uint16_t kWaveFormatIEEEFloat = 3;

/// PCM layout in the shape of the WAVEFORMATEX record (18 bytes little-endian on disk).
struct WaveFormatEx {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    /// Speakers of the channels (WAVE_FORMAT_EXTENSIBLE's dwChannelMask, the channels in
    /// its order); 0: the usual layout of nChannels. Not part of the 18 bytes.
    uint32_t channelMask = 0;

    /// The 18-byte little-endian record as writers put it into files.
    std::array<uint8_t, 18> bytes() const;
    bool operator==(const WaveFormatEx&) const = default;
};

}  // namespace sonomorph
