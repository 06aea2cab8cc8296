#pragma once
// Test signals made at test time: integer and float PCM, and WAV files around them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/wave_format.h"
#include "support/testsupport.h"

namespace sonomorph::test {

/// A plain integer PCM layout.
inline WaveFormatEx pcmFormat(uint32_t rate, uint16_t channels, uint16_t bits = 16) {
    WaveFormatEx f;
    f.wFormatTag = kWaveFormatPCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

/// Signed sample values of `bits` bits, interleaved: two tones (a different one per channel)
/// plus noise, with the most negative and most positive value in the first frames.
inline std::vector<int32_t> makeSamples(int bits, int channels, int frames, uint32_t seed = 1) {
    const auto max = static_cast<int32_t>((int64_t{1} << (bits - 1)) - 1);
    const int32_t min = -max - 1;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-max / 16, max / 16);
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            int64_t v;
            if (i < 2)
                v = (i + c) % 2 == 0 ? min : max;
            else
                v = static_cast<int64_t>(0.6 * max * std::sin(i * 0.031 * (c + 1)) +
                                         0.2 * max * std::sin(i * 0.0023)) +
                    noise(random);
            out.push_back(static_cast<int32_t>(std::clamp<int64_t>(v, min, max)));
        }
    }
    return out;
}

/// Little-endian PCM bytes of `samples` in containers of `containerBits`, each value
/// shifted left by `shift`; 8-bit containers hold unsigned bytes (silence 128).
inline std::vector<uint8_t> packPcm(const std::vector<int32_t>& samples, int containerBits,
                                    int shift = 0) {
    std::vector<uint8_t> out;
    const int bytes = containerBits / 8;
    out.reserve(samples.size() * static_cast<size_t>(bytes));
    for (int32_t s : samples) {
        auto v = static_cast<uint32_t>(s) << shift;
        if (bytes == 1) v ^= 0x80;
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return out;
}

/// A WAV file around `data`. With `validBits` below the container width the extensible
/// header is used, which tells encoders the real depth (12 bits in 16, 20 in 24).
inline std::vector<uint8_t> wavFile(const std::vector<uint8_t>& data, int containerBits,
                                    int channels, int rate, int validBits = 0,
                                    bool isFloat = false) {
    std::vector<uint8_t> out;
    auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const bool extensible = validBits != 0 && validBits != containerBits;
    const uint32_t align = static_cast<uint32_t>(channels * containerBits / 8);
    const uint32_t fmtSize = extensible ? 40 : 16;
    tag("RIFF");
    put32(static_cast<uint32_t>(4 + 8 + fmtSize + 8 + data.size()));
    tag("WAVE");
    tag("fmt ");
    put32(fmtSize);
    put16(extensible ? 0xFFFE : (isFloat ? 3 : 1));
    put16(static_cast<uint32_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate) * align);
    put16(align);
    put16(static_cast<uint32_t>(containerBits));
    if (extensible) {
        put16(22);
        put16(static_cast<uint32_t>(validBits));
        put32(0);
        const uint8_t pcmGuid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                     0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), pcmGuid, pcmGuid + 16);
    }
    tag("data");
    put32(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

/// Interleaved float samples: a different tone per channel, at `level` of full scale.
inline std::vector<float> makeTones(int channels, int frames, int rate, float level = 0.5f) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(level *
                          static_cast<float>(std::sin(2 * pi * (440.0 + 560.0 * c) * i / rate)));
    return out;
}

}  // namespace sonomorph::test
