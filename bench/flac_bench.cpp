// PCM to FLAC at level 5: our writer against the reference encoder program on one WAV.
#include <benchmark/benchmark.h>

#include "benchmedia.h"
#include "formats/flac/flac_writer.h"

namespace sonomorph::bench {
namespace {

void flacWriterLevel5(benchmark::State& st) {
    const auto& wav = sourceWav();
    // The writer is created from the process-wide config, so these settings must be in place
    // before create.
    state().config.flaccompression = 5;
    state().config.flacnonsubset = false;
    const WaveFormatEx format = outputFormat(kWaveFormatPCM, 16);
    const auto out = (workDir() / "ours.flac").string();
    // Self CPU covers every thread of this process; the difference is divided by the iteration
    // count to give milliseconds per encode.
    const double cpuBefore = selfCpuSeconds();
    for (auto _ : st) {
        auto writer = FLACwriter::create(out, state().config, format);
        // The source is fed in 2 MiB blocks, 2 << 20 bytes each.
        forEachBlock(wav, 2 << 20, [&](const uint8_t* data, size_t size) {
            writer->write(data, static_cast<int32_t>(size));
        });
        writer->finish();
    }
    st.counters["cpu_ms"] =
        (selfCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    // Credited with the whole WAV size, header included, so the two rows match.
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

void flacCommandLevel5(benchmark::State& st) {
    const auto& wav = sourceWav();
    const auto out = (workDir() / "reference.flac").string();
    // Only children that have been waited for are counted, and runProgram waits for each run.
    const double cpuBefore = childCpuSeconds();
    // -5 sets the level, -s silences output, -f overwrites the previous run's file, and -o names
    // it.
    for (auto _ : st) runProgram({"flac", "-5", "-s", "-f", "-o", out, wav});
    st.counters["cpu_ms"] =
        (childCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

// Wall time with at least three seconds of repeats; cpu_ms is the figure to compare under load.
BENCHMARK(flacWriterLevel5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(flacCommandLevel5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace sonomorph::bench
