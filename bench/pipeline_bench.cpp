// The whole conversion job on a WAV source (reader, converter, hand-off thread, writer)
// against reading and writing the same bytes with nothing in between.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/filelist.h"
#include "engine/frontend.h"
#include "formats/reader_table.h"
#include "platform/state.h"

namespace {

using namespace sonomorph;
namespace fs = std::filesystem;

// With kSeconds, 2646000 stereo frames, 10584000 data bytes.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
// Block size for the plain copy in readWriteOnly.
constexpr size_t kBlock = 64 * 1024;

// Appends the low bytes of v, lowest first.
void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit stereo WAV of kSeconds of two tones, written once per run.
struct Files {
    // Folder named by process id; the destructor removes it with everything in it.
    fs::path dir = fs::temp_directory_path() / ("sonomorph-bench-" + std::to_string(::getpid()));
    std::string source = (dir / "source.wav").string();
    // The job writes its output here, and so does readWriteOnly.
    fs::path out = dir / "out";

    Files() {
        fs::create_directories(out);
        const uint32_t frames = kRate * kSeconds;
        std::vector<uint8_t> wav;
        wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
        // RIFF size: the 36 bytes of header after it plus the data.
        put(wav, 36 + frames * 4, 4);
        wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(wav, 16, 4);
        put(wav, 1, 2);
        put(wav, 2, 2);
        put(wav, kRate, 4);
        put(wav, kRate * 4, 4);
        put(wav, 4, 2);
        put(wav, 16, 2);
        wav.insert(wav.end(), {'d', 'a', 't', 'a'});
        put(wav, frames * 4, 4);
        for (uint32_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / kRate;
            // Left is 440 Hz at amplitude 8000 and right is 660 Hz at amplitude 6000; the uint16
            // cast keeps the two's complement bits of negative samples.
            put(wav,
                static_cast<uint16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * t))),
                2);
            put(wav,
                static_cast<uint16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * 660 * t))),
                2);
        }
        std::FILE* f = std::fopen(source.c_str(), "wb");
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    // The error_code overload keeps a failed removal at exit from throwing.
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use, outside any timed loop, and destroyed at program exit.
Files& files() {
    static Files instance;
    return instance;
}

// Answers nothing and waits for the job's end.
class BenchFrontEnd : public TFrontEnd {
  public:
    // Runs the task on the calling thread; the recursive mutex makes tasks from different threads
    // take turns, and the same thread can lock it again from inside a task.
    void runOnMain(const std::function<void()>& task) override {
        std::lock_guard lock(main_);
        task();
    }
    void progress(int, int) override {}
    void messageBox(const std::string& title, const std::string& text, MessageIcon) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
    void showError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    // Overwrites without asking, since every iteration writes the same output.
    bool askOverwrite(const std::string&) override { return true; }
    std::optional<std::string> saveDialog(const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    // Keeps the latest status of the entry for the check after the job ends.
    void entryChanged(const TFileEntry& entry, const std::string&) override {
        status = entry->status;
    }
    void flashTaskbar() override {}
    void openFolder(const std::string&) override {}
    // The flag is set under the lock, so an end reported before wait() is called is still seen
    // through the predicate.
    void jobEnded() override {
        std::lock_guard lock(end_);
        ended_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(end_);
        cv_.wait(lock, [this] { return ended_; });
        // Cleared so the next iteration waits for its own job.
        ended_ = false;
    }
    std::string status;

  private:
    std::recursive_mutex main_;
    std::mutex end_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// The job on one entry per iteration; wavsrate 0 copies, 2 resamples to 48000 Hz.
void pipeline(benchmark::State& state, int wavsrate) {
    Files& f = files();
    TDecManager manager;
    // Readers are registered once, before timing, so the manager can open the WAV source.
    manager.registerReaders();
    ProcessState& st = sonomorph::state();
    // Resets the process-wide config to defaults before setting only what this job needs.
    st.config = TConfig{};
    st.config.codec = kFormatWAV;
    st.config.wavbps = 0;
    st.config.wavsrate = wavsrate;
    st.config.askoverwrite = false;
    st.config.output = f.out.string();
    TFileList list;
    TFilesItem item;
    item.filename = f.source;
    // One entry, appended once and reused by every iteration.
    auto entry = list.append(item);
    BenchFrontEnd frontend;
    for (auto _ : state) {
        list.setChecked(entry, true);
        auto job = convert(list, manager, frontend, st, false);
        // First the front end's end notice, then waitFor for the job itself, so nothing from this
        // run is still working when the next one starts or when frontend and list are destroyed.
        frontend.wait();
        job->waitFor();
        if (frontend.status != kStatusDone) state.SkipWithError("conversion failed");
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // Counts PCM data only, 4 bytes per frame, the same figure as readWriteOnly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRate * kSeconds * 4);
}

// Reading the source and writing its bytes to a new file, block by block.
void readWriteOnly(benchmark::State& state) {
    Files& f = files();
    const std::string target = (f.out / "plain.wav").string();
    std::vector<uint8_t> buffer(kBlock);
    // Copies the whole file, header included, in 64 KiB blocks, with new handles on each
    // iteration.
    for (auto _ : state) {
        std::FILE* in = std::fopen(f.source.c_str(), "rb");
        std::FILE* out = std::fopen(target.c_str(), "wb");
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            std::fwrite(buffer.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
    // The same counters as pipeline, so the rows can be compared directly.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRate * kSeconds * 4);
}

}  // namespace

// Wall time, because the job's work runs on other threads, and the default CPU timer counts only
// the benchmark thread.
BENCHMARK_CAPTURE(pipeline, wav16_copy, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pipeline, wav16_to_48k, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
