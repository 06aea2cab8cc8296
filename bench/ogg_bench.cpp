// PCM to Ogg Vorbis at quality 5: our writer against the reference encoder program on one
// WAV. Our side includes turning the 16-bit samples into the float PCM the writer takes,
// as the reference program does internally.
#include <benchmark/benchmark.h>

#include <cstring>

#include "benchmedia.h"
#include "formats/ogg/ogg_writer.h"

namespace sonomorph::bench {
namespace {

void oggWriterQuality5(benchmark::State& st) {
    const auto& wav = sourceWav();
    // Set in the process-wide config before the writer is created from it.
    state().config.oggquality = 5;
    // Float input: 4 bytes per sample, 8 per stereo frame.
    const WaveFormatEx format = outputFormat(kWaveFormatIEEEFloat, 32);
    const auto out = (workDir() / "ours.ogg").string();
    // Reused across blocks and iterations, so after the first block it does not allocate again.
    std::vector<float> floats;
    const double cpuBefore = selfCpuSeconds();
    for (auto _ : st) {
        auto writer = OGGwriter::create(out, state().config, format);
        // 1 MiB of 16-bit PCM is 524288 samples, which become 2 MiB of floats.
        forEachBlock(wav, 1 << 20, [&](const uint8_t* data, size_t size) {
            // One float per two input bytes; every block and the data size are even, so no byte is
            // left over.
            floats.resize(size / 2);
            for (size_t i = 0; i < floats.size(); ++i) {
                int16_t s;
                // memcpy avoids an unaligned read; the value is taken in host byte order.
                std::memcpy(&s, data + 2 * i, 2);
                // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
                floats[i] = static_cast<float>(s) / 32768.0f;
            }
            // The length is passed in bytes, four per float.
            writer->write(reinterpret_cast<const uint8_t*>(floats.data()),
                          static_cast<int32_t>(floats.size() * 4));
        });
        writer->finish();
    }
    // Includes the int16-to-float loop, as described at the top of the file.
    st.counters["cpu_ms"] =
        (selfCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

void oggencQuality5(benchmark::State& st) {
    const auto& wav = sourceWav();
    const auto out = (workDir() / "reference.ogg").string();
    const double cpuBefore = childCpuSeconds();
    // -Q silences output, -q 5 sets the quality, -o names the output file.
    for (auto _ : st) runProgram({"oggenc", "-Q", "-q", "5", "-o", out, wav});
    st.counters["cpu_ms"] =
        (childCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(st.iterations());
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(std::filesystem::file_size(wav)));
}

// At least five seconds of repeats each.
BENCHMARK(oggWriterQuality5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(oggencQuality5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
}  // namespace sonomorph::bench
