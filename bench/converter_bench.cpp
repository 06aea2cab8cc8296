// Throughput of the sample converter, as multiples of real time on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "engine/sample_converter.h"

namespace {

using sonomorph::TSampleConverter;

// Seconds of input per iteration, which is also what each iteration adds to x_realtime.
constexpr double kSeconds = 10;
constexpr size_t kReaderBlock = 64 * 1024;  // a typical decoded block
// Output capacity given on every call. Each block's output is written at the start and overwrites
// the last; 64 KiB of mono 16-bit becomes 256 KiB of stereo float.
constexpr size_t kStaging = 2 * 1024 * 1024;

// Music-like test input: two tones and some noise, at about -6 dBFS.
std::vector<uint8_t> makeInput(int32_t rate, int32_t channels, int32_t type) {
    const size_t frames = static_cast<size_t>(kSeconds * rate);
    // Bytes per sample for the type; it sizes the buffer and the byte loop below.
    const int width = sonomorph::sampleBytes(type);
    std::vector<uint8_t> bytes(frames * channels * width);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 0.01);
    for (size_t i = 0; i < frames * channels; ++i) {
        // t is taken from the frame index, so every channel of a frame gets the same tones, while
        // the noise is drawn per sample.
        const double t = static_cast<double>(i / channels) / rate;
        // Tone peaks of 0.3 + 0.2 = 0.5 of full scale, about -6 dBFS, with small noise on top.
        const double x = 0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                         0.2 * std::sin(2 * std::numbers::pi * 3520 * t) + noise(random);
        uint8_t* p = bytes.data() + i * width;
        if (type == sonomorph::kSampleFloat) {
            const float f = static_cast<float>(x);
            std::memcpy(p, &f, 4);
            continue;
        }
        // Scales to the integer range of the width; for 2 bytes the scale is 2^15 = 32768, so 0.5
        // becomes 16384.
        const auto v = static_cast<int32_t>(std::lround(x * std::ldexp(1.0, 8 * width - 1)));
        for (int b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
        // Unsigned 8-bit is offset binary: flipping the top bit moves signed 0 to 128.
        if (type == sonomorph::kSampleU8) p[0] ^= 0x80;
    }
    return bytes;
}

// Converts kSeconds of audio per iteration, block by block into a staging buffer as the
// conversion job does, and reports audio seconds per wall-clock second.
void convert(benchmark::State& state, int32_t srcRate, int32_t dstRate, int32_t srcChannels,
             int32_t dstChannels, int32_t srcType, int32_t dstType) {
    const auto input = makeInput(srcRate, srcChannels, srcType);
    std::vector<uint8_t> staging(kStaging);
    size_t produced = 0;
    for (auto _ : state) {
        // Made anew each iteration, so every run starts from a fresh converter and pays for its
        // own flush.
        TSampleConverter converter(srcRate, dstRate, srcChannels, dstChannels, srcType, dstType);
        for (size_t offset = 0; offset < input.size(); offset += kReaderBlock) {
            const size_t n = std::min(kReaderBlock, input.size() - offset);
            // The summed output size and DoNotOptimize keep the compiler from discarding the
            // conversions.
            produced += converter.process(input.data() + offset, n, staging.data(), kStaging);
            benchmark::DoNotOptimize(staging.data());
        }
        // Output still held by the converter after the last block is counted too.
        produced += converter.flush(staging.data(), kStaging);
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    benchmark::DoNotOptimize(produced);
}

using namespace sonomorph;

// Three cases: resampling alone, resampling with 24-bit to 16-bit, and mono 16-bit to stereo float
// at an unchanged rate.
BENCHMARK_CAPTURE(convert, Stereo16_44100_to_48000, 44100, 48000, 2, 2, kSampleS16, kSampleS16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, Stereo24_96000_to_16_48000, 96000, 48000, 2, 2, kSampleS24, kSampleS16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, Mono16_44100_to_float_stereo, 44100, 44100, 1, 2, kSampleS16,
                  kSampleFloat)
    ->Unit(benchmark::kMillisecond);

}  // namespace
