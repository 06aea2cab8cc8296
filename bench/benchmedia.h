#pragma once
// What the writer benchmarks share: a WAV made once per run, the reference encoders run
// as programs, and the PCM layout handed to our writers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/state.h"
#include "platform/wave_format.h"

extern char** environ;

namespace sonomorph::bench {

inline constexpr int kRate = 44100;
inline constexpr int kChannels = 2;
inline constexpr int kSeconds = 60;
inline constexpr size_t kWavHeader = 44;

/// A folder for this run's files, removed at exit.
inline const std::filesystem::path& workDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("sonomorph-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] { std::filesystem::remove_all(workDir()); });
        return d;
    }();
    return dir;
}

/// A minute of 16-bit stereo that is neither silent nor plain noise: a few drifting tones
/// under a slowly changing envelope, with some noise.
inline const std::string& sourceWav() {
    static const std::string path = [] {
        const size_t frames = size_t{kRate} * kSeconds;
        std::vector<uint8_t> data;
        data.reserve(frames * kChannels * 2);
        std::mt19937 random(42);
        std::normal_distribution<double> noise(0.0, 300.0);
        const double pi = std::acos(-1.0);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope = 0.5 + 0.4 * std::sin(2 * pi * 0.13 * t);
            for (int c = 0; c < kChannels; ++c) {
                const double v =
                    envelope * (6000 * std::sin(2 * pi * (220 + 3 * c) * t) +
                                3000 * std::sin(2 * pi * (331.0 + 20 * std::sin(t)) * t) +
                                1500 * std::sin(2 * pi * 1760 * t)) +
                    noise(random);
                const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
                data.push_back(static_cast<uint8_t>(s));
                data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            }
        }
        std::vector<uint8_t> out;
        auto put = [&](uint32_t v, int bytes) {
            for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        };
        auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
        tag("RIFF");
        put(static_cast<uint32_t>(36 + data.size()), 4);
        tag("WAVE");
        tag("fmt ");
        put(16, 4);
        put(1, 2);
        put(kChannels, 2);
        put(kRate, 4);
        put(kRate * kChannels * 2, 4);
        put(kChannels * 2, 2);
        put(16, 2);
        tag("data");
        put(static_cast<uint32_t>(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
        const auto p = (workDir() / "source.wav").string();
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
            throw std::runtime_error("cannot write " + p);
        return p;
    }();
    return path;
}

/// Runs a program with its output thrown away; throws when it fails.
inline void runProgram(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("running " + argv[0] + " failed");
}

/// CPU seconds (user and system) used by finished child processes so far; with the load
/// of a shared machine this compares better than wall time.
inline double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU seconds used by this process so far.
inline double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Reads the WAV's PCM block by block, as a reader hands it to the job.
template <typename Consume>
void forEachBlock(const std::string& wav, size_t blockBytes, Consume consume) {
    std::FILE* f = std::fopen(wav.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + wav);
    std::vector<uint8_t> block(blockBytes);
    std::fseek(f, static_cast<long>(kWavHeader), SEEK_SET);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) consume(block.data(), n);
    std::fclose(f);
}

/// The layout the writer of a benchmark is created with.
inline WaveFormatEx outputFormat(uint16_t tag, int bits) {
    WaveFormatEx f;
    f.wFormatTag = tag;
    f.nChannels = kChannels;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.nBlockAlign = static_cast<uint16_t>(kChannels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * kRate;
    return f;
}

}  // namespace sonomorph::bench
