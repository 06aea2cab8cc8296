// What verifying the outputs costs: the whole job on a minute of CD audio to FLAC and to
// MP3, with the setting `verify` off and on. Compare the pairs' real times.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "benchmedia.h"
#include "decoders/Manager.h"
#include "engine/decoder.h"
#include "engine/filelist.h"
#include "engine/frontend.h"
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
    manager.RegisterReaders();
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
    for (auto _ : state) {
        list.setChecked(entry, true);
        auto job = Convert(list, manager, frontend, st, false);
        frontend.wait();
        job->WaitFor();
        if (frontend.status != kStatusDone) state.SkipWithError("conversion failed");
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(bench::kSeconds) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    manager.ShutdownLibrary();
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
