// Monkey's Audio compression speed per level, in times real time (the "x_realtime"
// counter, audio seconds per second of CPU time: the compressor is single-threaded, and
// CPU time stays meaningful on a busy machine): ten seconds of a music-like stereo
// signal written to a file by the compressor.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ape/ape_compress.h"

namespace {

// Sample rate for the generated signal and for the format header; 44100 frames of each channel
// make one second.
constexpr int kRate = 44100;
// Length of the signal, also used as the audio seconds credited per iteration in the x_realtime
// counter.
constexpr double kSeconds = 10;

// Builds interleaved little-endian stereo PCM, bits / 8 bytes per sample, so 16 gives 4 bytes per
// frame and 24 gives 6. Any bits value other than 16 uses the 24-bit scale.
std::vector<uint8_t> musicLike(int bits) {
    const auto frames = static_cast<size_t>(kRate * kSeconds);
    const double notes[] = {220, 247, 262, 294, 330, 349, 392, 440};
    uint64_t noise = 0x9E3779B97F4A7C15ull;
    std::vector<uint8_t> pcm;
    // For 16 bits this is 441000 frames * 2 channels * 2 bytes = 1764000 bytes, so the loop never
    // reallocates.
    pcm.reserve(frames * 2 * static_cast<size_t>(bits / 8));
    const double scale = bits == 16 ? 32767.0 : 8388607.0;
    for (size_t i = 0; i < frames; ++i) {
        // A new note starts every quarter second (11025 frames); t restarts at 0 with each note so
        // its envelope decays again.
        const size_t k = i / (kRate / 4);
        const double t = static_cast<double>(i % (kRate / 4)) / kRate;
        for (int c = 0; c < 2; ++c) {
            // The two channels play neighbouring notes from the table, e.g. k = 1 gives notes[3] =
            // 294 Hz on the left and notes[4] = 330 Hz on the right.
            const double f = notes[(k * 3 + static_cast<size_t>(c)) % 8];
            double v = 0;
            // Five harmonics at amplitude 1/h; their sum never exceeds 1 + 1/2 + 1/3 + 1/4 + 1/5,
            // about 2.28.
            for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f * h * i / kRate) / h;
            // One xorshift step per sample, with the state shared across both channels.
            noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
            // The top 53 bits divided by 2^53 give a value in [0, 1); subtracting 0.5 centres it.
            const double n = static_cast<double>(noise >> 11) / 9007199254740992.0 - 0.5;
            // The peak is at most 0.25 * 2.28 + 0.15 + 0.005, about 0.73, so the value stays
            // inside full scale and needs no clamping.
            v = 0.25 * std::exp(-3 * t) * v + 0.15 * std::sin(2 * M_PI * 110 * i / kRate) +
                0.01 * n;
            const auto s = static_cast<int32_t>(std::lround(v * scale));
            // Two's complement bytes, lowest first; for 24 bits only the low three bytes of s are
            // kept.
            for (int b = 0; b < bits / 8; ++b) pcm.push_back(static_cast<uint8_t>(s >> (8 * b)));
        }
    }
    return pcm;
}

void BM_ApeCompress(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const auto pcm = musicLike(bits);
    sonomorph::WaveFormatEx format;
    format.wFormatTag = sonomorph::kWaveFormatPCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = static_cast<uint16_t>(bits);
    // Bytes per frame: 4 for 16-bit stereo, 6 for 24-bit.
    format.nBlockAlign = static_cast<uint16_t>(2 * bits / 8);
    format.nAvgBytesPerSec = kRate * format.nBlockAlign;
    // The process id keeps concurrent runs apart; every iteration rewrites this same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("ape_bench_" + std::to_string(getpid()) + ".ape"))
                                 .string();
    // PCM goes in 1 MiB pieces; 1764000 bytes of 16-bit input are sent as 1048576 bytes and then
    // the 715424 left.
    const size_t chunk = 1 << 20;

    for (auto _ : state) {
        auto* h = sonomorph::c_APECompress_Create(nullptr);
        if (sonomorph::c_APECompress_Start(h, path.c_str(), &format, -1, level, nullptr,
                                           sonomorph::kCreateWavHeaderOnDecompression) != 0) {
            // The handle is destroyed before leaving the loop, so a failed start does not leave it
            // allocated.
            state.SkipWithError("cannot start");
            sonomorph::c_APECompress_Destroy(h);
            break;
        }
        for (size_t at = 0; at < pcm.size(); at += chunk)
            sonomorph::c_APECompress_AddData(h, pcm.data() + at,
                                             static_cast<int>(std::min(chunk, pcm.size() - at)));
        // Finish comes before Destroy on every iteration, so the output file is complete when
        // ratio_pct reads its size.
        sonomorph::c_APECompress_Finish(h, nullptr, 0, 0);
        sonomorph::c_APECompress_Destroy(h);
    }
    // No UseRealTime is set, so kIsRate divides ten audio seconds per iteration by the benchmark
    // thread's CPU time.
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Taken from the last iteration's file and compared with the raw PCM size, without any WAV
    // header.
    state.counters["ratio_pct"] = 100.0 * static_cast<double>(std::filesystem::file_size(path)) /
                                  static_cast<double>(pcm.size());
    std::filesystem::remove(path);
}

// The two lists are crossed: five levels by two depths gives ten runs.
BENCHMARK(BM_ApeCompress)
    ->ArgNames({"level", "bits"})
    ->ArgsProduct({{1000, 2000, 3000, 4000, 5000}, {16, 24}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
