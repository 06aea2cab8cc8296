// WAV to MP3 at 128 kbit/s: our writer against the lame command on the same file.
// Both run LAME's encoder with the same settings (plain stereo, 128 kbit/s CBR, default
// quality), so the difference is the writer's own overhead.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/mp3/mp3_writer.h"

// Passed to posix_spawnp so lame gets this process's environment.
extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
// Size of the canonical PCM WAV header written below; reads seek past it.
constexpr size_t kHeader = 44;

// Work folder named by process id and made on first call; nothing in this file removes it.
std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("sonomorph-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Writes v little-endian at a fixed offset into a vector that is already sized.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stereo WAV of music-like content: two tones with a slow beat and some noise.
const std::string& wavFile() {
    static const std::string path = [] {
        const size_t frames = static_cast<size_t>(kRate) * kSeconds;
        // Presized for the header and 4 bytes per stereo 16-bit frame: 1323000 frames give 5292000
        // data bytes.
        std::vector<uint8_t> wav(kHeader + frames * 4);
        std::memcpy(wav.data(), "RIFF", 4);
        // The RIFF size counts everything after its own 8 bytes.
        put32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
        std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
        put32(wav, 16, 16);
        // Two 16-bit fields in one write: format tag 1 (PCM) in the low half and 2 channels in the
        // high half.
        put32(wav, 20, 1 | (2 << 16));
        put32(wav, 24, kRate);
        put32(wav, 28, kRate * 4);
        // Likewise, block align 4 and 16 bits per sample.
        put32(wav, 32, 4 | (16 << 16));
        std::memcpy(wav.data() + 36, "data", 4);
        put32(wav, 40, static_cast<uint32_t>(frames * 4));
        uint32_t seed = 12345;
        const double pi = std::acos(-1.0);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double beat = 0.5 + 0.5 * std::sin(2 * pi * 2 * t);
            for (int c = 0; c < 2; ++c) {
                // 32-bit linear congruential step that wraps modulo 2^32; the top 24 bits then
                // give noise in [-0.5, 0.5).
                seed = seed * 1664525u + 1013904223u;
                const double noise = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
                // The peak is at most 0.3 + 0.2 + 0.05 = 0.55 of full scale, so the int16 cast
                // never clips.
                const double v = 0.3 * beat * std::sin(2 * pi * (220.0 * (c + 1)) * t) +
                                 0.2 * std::sin(2 * pi * 1375.0 * t) + 0.1 * noise;
                const auto s = static_cast<int16_t>(std::lround(v * 32767));
                // Frame i starts at byte i * 4, and channel c sits 2 bytes further on per channel,
                // low byte first.
                wav[kHeader + i * 4 + c * 2] = static_cast<uint8_t>(s & 0xFF);
                wav[kHeader + i * 4 + c * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
            }
        }
        const std::string name = (scratch() / "source.wav").string();
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()),
                   static_cast<std::streamsize>(wav.size()));
        return name;
    }();
    return path;
}

// Reads the WAV file and encodes it block by block as the job would.
void BM_WriterWavToMp3(benchmark::State& state) {
    // A copy of the cached path, made once outside the timed loop.
    const std::string source = wavFile();
    sonomorph::TConfig config;
    config.mp3bitrate = 5;  // 128 kbit/s
    sonomorph::WaveFormatEx format;
    // Same layout as the header written above: PCM, stereo, 16-bit, 4-byte frames.
    format.wFormatTag = 1;
    format.nChannels = 2;
    format.nSamplesPerSec = kRate;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kRate * 4;
    format.wBitsPerSample = 16;
    const std::string out = (scratch() / "ours.mp3").string();
    // The source is read in 32 KiB blocks.
    std::vector<uint8_t> block(32768);
    // Each iteration reopens the source and builds a new writer, so opening and finishing the MP3
    // are timed too.
    for (auto _ : state) {
        std::FILE* in = std::fopen(source.c_str(), "rb");
        std::fseek(in, static_cast<long>(kHeader), SEEK_SET);
        sonomorph::MP3writer writer(out, config, format);
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), in)) > 0)
            writer.write(block.data(), static_cast<int32_t>(n));
        writer.finish();
        std::fclose(in);
    }
    // Because of UseRealTime, the rate is 30 audio seconds per iteration over wall time.
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LameCommandWavToMp3(benchmark::State& state) {
    const std::string source = wavFile();
    const std::string out = (scratch() / "theirs.mp3").string();
    // Plain stereo, 128 kbit/s constant bitrate, no console output; the same settings as our side.
    std::vector<std::string> args = {"lame", "--quiet", "-m",   "s", "-b",
                                     "128",  "--cbr",   source, out};
    // The char pointers point into args, which lives until the function returns and so outlasts
    // every spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double childCpu = 0;
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("lame not found");
            break;
        }
        int status = 0;
        rusage usage{};
        // wait4 returns resource use for this one child, so each run's CPU time is added on its
        // own.
        wait4(pid, &status, 0, &usage);
        childCpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        // A non-zero or abnormal exit ends the loop and marks the benchmark as failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("lame failed");
            break;
        }
    }
    // Wall-time rate, so process start-up and file I/O are part of lame's figure.
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The encoding runs in the child: its processor time, comparable to our CPU column.
    state.counters["lame_cpu_ms"] = 1000 * childCpu / static_cast<double>(state.iterations());
}

// Exactly five runs each, so every per-iteration figure is an average of five.
BENCHMARK(BM_WriterWavToMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LameCommandWavToMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
