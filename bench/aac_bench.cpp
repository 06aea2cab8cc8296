// PCM to M4A at 128 kbit/s: our writer against the ffmpeg command (`-c:a aac`) on one WAV.
// Both run FFmpeg's native AAC encoder at the same bitrate, so the difference is the
// writer's own work (sample conversion, muxing, the gapless item).
#include <benchmark/benchmark.h>

#include "benchmedia.h"
#include "formats/aac/m4a_writer.h"

namespace sonomorph::bench {
namespace {

void aacWriter128k(benchmark::State& st) {
    const auto& wav = sourceWav();
    state().config.aacbitrate = 4;  // 128 kbit/s
    const WaveFormatEx format = outputFormat(kWaveFormatPCM, 16);
    const auto out = (workDir() / "ours.m4a").string();
    const double cpuBefore = selfCpuSeconds();
    for (auto _ : st) {
        auto writer = AACwriter::create(out, state().config, format);
        forEachBlock(wav, 2 << 20, [&](const uint8_t* data, size_t size) {
            writer->write(data, static_cast<int32_t>(size));
        });
        writer->finish();
    }
    st.counters["cpu_ms"] =
        (selfCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

void ffmpegCommandAac128k(benchmark::State& st) {
    const auto& wav = sourceWav();
    const auto out = (workDir() / "reference.m4a").string();
    const double cpuBefore = childCpuSeconds();
    for (auto _ : st)
        runProgram({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", "-b:a",
                    "128k", out});
    st.counters["cpu_ms"] =
        (childCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

BENCHMARK(aacWriter128k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(ffmpegCommandAac128k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace sonomorph::bench
