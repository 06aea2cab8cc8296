// What verifying the outputs costs: the whole job on a minute of CD audio to FLAC and to
// MP3, with the setting `verify` off and on; compare the pairs' real times and the CPU
// time of the whole job (cpu_ms). The parts of the cost: the checksum, reading an output
// back, and verifying it (run after the conversions, whose outputs they read).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "benchmedia.h"
#include "engine/conversion_job.h"
#include "engine/filelist.h"
#include "engine/frontend.h"
#include "engine/verify.h"
#include "formats/output_table.h"
#include "formats/reader_table.h"
#include "formats/writer.h"
#include "platform/state.h"

namespace {

using namespace sonomorph;

// Answers nothing and waits for the job's end.
class BenchFrontEnd : public TFrontEnd {
  public:
    void runOnMain(const std::function<void()>& task) override {
        std::lock_guard lock(main_);
        task();
    }
    void progress(int, int) override {}
    void messageBox(const std::string& title, const std::string& text, MessageIcon) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
    void showError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool askOverwrite(const std::string&) override { return true; }
    std::optional<std::string> saveDialog(const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void entryChanged(const TFileEntry& entry, const std::string&) override {
        status = entry->status;
        if (status == kStatusFailed) std::fprintf(stderr, "%s\n", entry->note.c_str());
    }
    void flashTaskbar() override {}
    void openFolder(const std::string&) override {}
    void jobEnded() override {
        std::lock_guard lock(end_);
        ended_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(end_);
        cv_.wait(lock, [this] { return ended_; });
        ended_ = false;
    }
    std::string status;

  private:
    std::recursive_mutex main_;
    std::mutex end_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// The job on one entry per iteration.
void convertJob(benchmark::State& state, int32_t codec, bool verify) {
    const std::string source = bench::sourceWav();
    const auto out = bench::workDir() / ("verify-" + std::to_string(codec));
    std::filesystem::create_directories(out);
    TDecManager manager;
    manager.registerReaders();
    ProcessState& st = sonomorph::state();
    st.config = TConfig{};
    st.config.codec = codec;
    st.config.verify = verify;
    st.config.tags = false;
    st.config.askoverwrite = false;
    st.config.output = out.string();
    TFileList list;
    TFilesItem item;
    item.filename = source;
    auto entry = list.append(item);
    BenchFrontEnd frontend;
    const double cpuBefore = bench::selfCpuSeconds();
    for (auto _ : state) {
        list.setChecked(entry, true);
        auto job = convert(list, manager, frontend, st, false);
        frontend.wait();
        job->waitFor();
        if (frontend.status != kStatusDone) state.SkipWithError("conversion failed");
    }
    // CPU time of every thread of the job: on a shared, loaded machine it shows the cost
    // better than the real time does.
    state.counters["cpu_ms"] =
        (bench::selfCpuSeconds() - cpuBefore) * 1000.0 / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(bench::kSeconds) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The checksum alone over a minute of CD audio, as the job takes it while encoding.
void checksum(benchmark::State& state) {
    std::ifstream in(bench::sourceWav(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.erase(bytes.begin(), bytes.begin() + bench::kWavHeader);
    for (auto _ : state) {
        TPcmChecksum sum(kSampleS16, bench::kChannels);
        sum.update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(sum.value());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}

// Reading a finished output back through its reader, as verification does.
void readBack(benchmark::State& state, int32_t codec) {
    const auto out = bench::workDir() / ("verify-" + std::to_string(codec));
    const std::string output = writerFileName(
        (out / "source").string(), outputFormatTable()[static_cast<size_t>(codec)].extension);
    TDecManager manager;
    manager.registerReaders();
    for (auto _ : state) {
        auto reader = manager.openDecoder(output);
        if (!reader || !reader->isValid()) {
            state.SkipWithError("run the conversion benchmarks first");
            break;
        }
        const uint8_t* block = nullptr;
        int32_t size = 0;
        int64_t total = 0;
        while (reader->readBlock(block, size) == 0) total += size;
        benchmark::DoNotOptimize(total);
    }
}

// Verifying a finished output as the job does, against the PCM its writer was given (the
// source's own samples). Its CPU column is the time of the calling thread, which a FLAC
// output's second half, decoded on a thread of its own, does not add to; cpu_ms is that
// of every thread.
void verifyOutput(benchmark::State& state, int32_t codec) {
    const auto out = bench::workDir() / ("verify-" + std::to_string(codec));
    const std::string output = writerFileName(
        (out / "source").string(), outputFormatTable()[static_cast<size_t>(codec)].extension);
    std::ifstream in(bench::sourceWav(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    TPcmChecksum sum(kSampleS16, bench::kChannels);
    sum.update(bytes.data() + bench::kWavHeader, bytes.size() - bench::kWavHeader);
    WrittenPcm written;
    written.codec = codec;
    written.format.nChannels = bench::kChannels;
    written.format.nSamplesPerSec = bench::kRate;
    written.frames = sum.frames();
    written.checksum = sum.value();
    TDecManager manager;
    manager.registerReaders();
    BenchFrontEnd frontend;
    const double cpuBefore = bench::selfCpuSeconds();
    for (auto _ : state) {
        const std::string failure = verifyoutput(manager, frontend, output, written);
        if (!failure.empty()) {
            state.SkipWithError(("run the conversion benchmarks first: " + failure).c_str());
            break;
        }
    }
    state.counters["cpu_ms"] =
        (bench::selfCpuSeconds() - cpuBefore) * 1000.0 / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(convertJob, flac, kFormatFLAC, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(convertJob, flac_verify, kFormatFLAC, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(convertJob, mp3, kFormatMP3, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(convertJob, mp3_verify, kFormatMP3, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(checksum)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readBack, flac, kFormatFLAC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readBack, mp3, kFormatMP3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(verifyOutput, flac, kFormatFLAC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(verifyOutput, mp3, kFormatMP3)->Unit(benchmark::kMillisecond)->UseRealTime();
