/*
 * Test sources are recipe files: writeSource stores a SourceRecipe as one line, and TTestReader
 * parses it back and produces each block's PCM from SourceRecipe::pcm. useTestReader gives a
 * TDecManager this reader alone. RawWriter copies every block it gets into a file and records
 * sizes, names and layouts in the process-wide WriterLog, whose fault fields a test sets
 * beforehand. TestFrontEnd holds worker-thread calls to runOnMain until pump, on the thread that
 * built it, runs them. readerHook and writerLog are function-local statics shared by every test,
 * so each test must clear them.
 */
#pragma once
// Test reader, test writer and a front end with a real main-thread queue, for driving
// the conversion job and the intake without any codec.
//
// A test source is a text file with the extension ".tst" holding one line of
// "key=value" words: rate, channels, bits, type, tag, frames, block (frames per
// readBlock), signal (bytes|sine), and the faults invalid=1, throwat=N (readBlock
// number N raises), nullblock=1. Its PCM is generated from the frame index, so a test
// can compute every byte the reader delivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/filelist.h"
#include "engine/frontend.h"
#include "formats/reader_table.h"
#include "formats/writer.h"
#include "support/testsupport.h"

namespace sonomorph::test {

// Each field matches one key of the recipe line; text and parse turn the recipe into that line and
// back again.
struct SourceRecipe {
    int rate = 44100;
    int channels = 2;
    int bits = 16;
    int type = 2;
    int tag = 1;
    long frames = 1000;
    long block = 100;
    std::string signal = "bytes";
    bool invalid = false;
    int throwAt = 0;
    bool nullBlock = false;
    std::string title;
    long stated = -1;        // frames the header states; -1: none
    std::string damage;      // what the reader met, "_" for blanks
    bool throwTags = false;  // getTags raises

    // Bools are written as 0 or 1, which parse reads back. The round trip holds only if no value
    // contains whitespace, since parse splits on it; damage uses "_" for that reason.
    std::string text() const {
        std::ostringstream s;
        s << "rate=" << rate << " channels=" << channels << " bits=" << bits << " type=" << type
          << " tag=" << tag << " frames=" << frames << " block=" << block << " signal=" << signal
          << " invalid=" << invalid << " throwat=" << throwAt << " nullblock=" << nullBlock
          << " title=" << title << " stated=" << stated << " damage=" << damage
          << " throwtags=" << throwTags;
        return s.str();
    }

    // Words without '=' and unknown keys are skipped, and a repeated key keeps its last value. A
    // non-numeric value for a numeric key makes std::stoi or std::stol throw.
    static SourceRecipe parse(const std::string& text) {
        SourceRecipe recipe;
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "rate") recipe.rate = std::stoi(value);
            if (key == "channels") recipe.channels = std::stoi(value);
            if (key == "bits") recipe.bits = std::stoi(value);
            if (key == "type") recipe.type = std::stoi(value);
            if (key == "tag") recipe.tag = std::stoi(value);
            if (key == "frames") recipe.frames = std::stol(value);
            if (key == "block") recipe.block = std::stol(value);
            if (key == "signal") recipe.signal = value;
            if (key == "invalid") recipe.invalid = value == "1";
            if (key == "throwat") recipe.throwAt = std::stoi(value);
            if (key == "nullblock") recipe.nullBlock = value == "1";
            if (key == "title") recipe.title = value;
            if (key == "stated") recipe.stated = std::stol(value);
            if (key == "damage") recipe.damage = value;
            if (key == "throwtags") recipe.throwTags = value == "1";
        }
        return recipe;
    }

    // Bytes per interleaved frame: 2 channels of 16 bits give 4, 2 channels of 24 bits give 6.
    int frameBytes() const { return channels * (bits / 8); }

    /// The PCM of frames [first, first + count).
    std::vector<uint8_t> pcm(long first, long count) const {
        // Frames are interleaved, with channel c of frame f at byte (f * channels + c) * bytes.
        std::vector<uint8_t> out(static_cast<size_t>(count * frameBytes()));
        const int bytes = bits / 8;
        for (long f = 0; f < count; ++f) {
            for (int c = 0; c < channels; ++c) {
                uint8_t* p = out.data() + (f * channels + c) * bytes;
                const long frame = first + f;
                if (signal == "sine") {
                    // A 1 kHz tone at half scale whose phase is offset by the channel index, so
                    // the channels differ.
                    const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * frame / rate + c);
                    // Type 16 stores a 4-byte float and type 1 an unsigned byte centred on 128.
                    // Any other type stores a signed integer of `bits` width, scaled to its
                    // largest positive value (32767 for 16 bits).
                    if (type == 16) {
                        const float x = static_cast<float>(v);
                        std::memcpy(p, &x, 4);
                    } else if (type == 1) {
                        p[0] = static_cast<uint8_t>(128 + std::lround(v * 127));
                    } else {
                        const int64_t x = std::llround(v * ((1LL << (bits - 1)) - 1));
                        // Shifting out the lowest byte first gives little-endian order.
                        for (int b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(x >> (8 * b));
                    }
                } else {
                    for (int b = 0; b < bytes; ++b) {
                        // The "bytes" pattern depends only on the absolute byte index, so
                        // pcm(first, count) is exactly a slice of pcm() and any block can be
                        // checked against the whole. For example, frame 0, channel 1, 16 bits: i =
                        // 2, giving (262 + 0 + 7) & 0xFF = 13.
                        const long i = (frame * channels + c) * bytes + b;
                        p[b] = static_cast<uint8_t>((i * 131 + i / 251 + 7) & 0xFF);
                    }
                }
            }
        }
        return out;
    }
    std::vector<uint8_t> pcm() const { return pcm(0, frames); }
};

inline void writeSource(const std::string& path, const SourceRecipe& recipe) {
    writeFile(path, recipe.text() + "\n");
}

/// Called by every test reader on each readBlock with the reader's path and the block
/// number (1-based) before it delivers it. Set by a test, cleared by ReaderHookReset.
inline std::function<void(const std::string&, int)>& readerHook() {
    // One hook for all readers; it is called on whatever thread runs readBlock, so it must guard
    // what it touches.
    static std::function<void(const std::string&, int)> hook;
    return hook;
}

class TTestReader : public TDecoder {
  public:
    explicit TTestReader(const std::string& path) : path_(path) {
        // Only the first line is read. A missing file raises ReaderError, and an empty file leaves
        // the default recipe.
        std::ifstream in(path);
        if (!in) throw ReaderError("cannot open");
        std::string line;
        std::getline(in, line);
        recipe_ = SourceRecipe::parse(line);
    }
    std::string getFormatName() override { return "Test " + std::to_string(recipe_.bits) + " bit"; }
    // Whole seconds, truncated: 1000 frames at 44100 Hz give 0.
    int32_t getDuration() override { return static_cast<int32_t>(recipe_.frames / recipe_.rate); }
    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        // Every call counts, including the one past the end. The hook and the throwat test come
        // before the end test, so throwat=N fires even when call N would only report the end.
        ++blocks_;
        if (readerHook()) readerHook()(path_, blocks_);
        if (recipe_.throwAt == blocks_) throw std::runtime_error("read error");
        // Returning 1 signals the end; block and size are left as they were.
        if (position_ >= recipe_.frames) return 1;
        // With frames=1000 and block=300, the calls deliver 300, 300, 300 and 100 frames, and the
        // fifth call returns 1.
        const long n = std::min(recipe_.block, recipe_.frames - position_);
        buffer_ = recipe_.pcm(position_, n);
        position_ += n;
        // The pointer refers to buffer_ and stays valid only until the next readBlock. With
        // nullblock=1, size still reports the bytes that were made.
        block = recipe_.nullBlock ? nullptr : buffer_.data();
        size = static_cast<int32_t>(buffer_.size());
        return 0;
    }
    int32_t getProgress() override {
        // Integer percent of frames delivered; a source with no frames reports 100.
        return recipe_.frames == 0 ? 100 : static_cast<int32_t>(position_ * 100 / recipe_.frames);
    }
    void getTags(TagFrame& tags) override {
        if (recipe_.throwTags) throw std::runtime_error("tags unreadable");
        tags.title = recipe_.title;
    }
    int64_t getStatedFrames() override { return recipe_.stated; }
    std::string getDamage() override {
        std::string text = recipe_.damage;
        std::replace(text.begin(), text.end(), '_', ' ');
        return text;
    }
    int32_t getChannels() override { return recipe_.channels; }
    int32_t getSampleRate() override { return recipe_.rate; }
    int32_t getBitsPerSample() override { return recipe_.bits; }
    int32_t getSampleType() override { return recipe_.type; }
    bool isValid() override { return !recipe_.invalid; }
    uint16_t getFormatTag() override { return static_cast<uint16_t>(recipe_.tag); }

  private:
    std::string path_;
    SourceRecipe recipe_;
    long position_ = 0;
    int blocks_ = 0;
    std::vector<uint8_t> buffer_;
};

inline std::unique_ptr<TDecoder> makeTestReader(const std::string& path) {
    return std::make_unique<TTestReader>(path);
}

/// A manager that knows only the test reader (".tst").
inline void useTestReader(TDecManager& manager) {
    // The manager gets one reader class, chosen by the .tst extension and built by makeTestReader.
    manager.setClassesForTesting(
        {{"TTestReader", "*.tst", "Test Files (*.tst)|*.tst", {".tst"}, &makeTestReader}});
}

/// What the test writers did, and the faults they are told to show.
struct WriterLog {
    // Guards the vectors. The atomics are read without it, and onWrite is called outside it.
    std::mutex mutex;
    std::vector<int32_t> writes;  // sizes, in order
    std::vector<std::string> created;
    std::vector<WaveFormatEx> formats;  // the layout each writer was created with
    std::atomic<int> failOnBlock{0};    // Write number N raises
    std::atomic<bool> failCreate{false};
    std::atomic<bool> failFinish{false};
    // Runs before the write is logged and outside the lock, so a slow hook does not hold up other
    // writers' logging.
    std::function<void(int)> onWrite;  // called with the Write number before writing
};

inline WriterLog& writerLog() {
    // Shared by every writer and test; the fixture's resetLog clears it between tests.
    static WriterLog log;
    return log;
}

/// Stores the PCM it receives as it is.
class RawWriter : public Twriter {
  public:
    RawWriter(const std::string& path, std::string_view ext) : name_(writerFileName(path, ext)) {
        auto& log = writerLog();
        // failCreate is checked before fopen, so a refused writer leaves no file; created lists
        // only files that opened.
        if (log.failCreate) throw WriterError("Can not create output file");
        file_ = std::fopen(name_.c_str(), "wb");
        if (!file_) throw WriterError("Can not create output file");
        std::lock_guard lock(log.mutex);
        log.created.push_back(name_);
    }
    ~RawWriter() override { finishQuietly(); }
    int32_t write(const uint8_t* data, int32_t size) override {
        auto& log = writerLog();
        // The count is per writer and starts at 1, so failOnBlock=N fails the N-th write of each
        // writer.
        const int n = ++count_;
        if (log.onWrite) log.onWrite(n);
        {
            std::lock_guard lock(log.mutex);
            // The size is logged even for the write that then fails; that block never reaches the
            // file.
            log.writes.push_back(size);
        }
        if (log.failOnBlock == n) throw WriterError("write failed");
        std::fwrite(data, 1, static_cast<size_t>(size), file_);
        return size;
    }
    std::string getFileName() const override { return name_; }

  protected:
    void complete() override {
        // The file is closed before failFinish is checked, so a failed finish leaves the bytes
        // already written on disk.
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (writerLog().failFinish) throw WriterError("final encoding failed");
    }

  private:
    std::string name_;
    std::FILE* file_ = nullptr;
    int count_ = 0;
};

inline std::unique_ptr<Twriter> makeRawWriter(const std::string& path, const TConfig&,
                                              const WaveFormatEx& format) {
    // The layout is logged only once the writer exists; a constructor that throws records nothing.
    auto writer = std::make_unique<RawWriter>(path, "raw");
    std::lock_guard lock(writerLog().mutex);
    writerLog().formats.push_back(format);
    return writer;
}
inline std::unique_ptr<Twriter> makeTstWriter(const std::string& path, const TConfig&,
                                              const WaveFormatEx&) {
    // Same storage as the raw writer but with the "tst" extension; its layout is not logged.
    return std::make_unique<RawWriter>(path, "tst");
}

inline const OutputFormatClass kRawWriter{.className = "RAWwriter",
                                          .extension = "raw",
                                          .saveFilter = "Raw files (*.raw)|*.raw",
                                          .create = &makeRawWriter};
inline const OutputFormatClass kTstWriter{.className = "TSTwriter",
                                          .extension = "tst",
                                          .saveFilter = "Test files (*.tst)|*.tst",
                                          .create = &makeTstWriter};

struct Message {
    std::string title, text;
    MessageIcon icon;
};

/// A front end with a main-thread queue: runOnMain posts the task and waits; the test's
/// own thread runs the tasks in pump(), as a GUI event loop does.
class TestFrontEnd : public TFrontEnd {
  public:
    void runOnMain(const std::function<void()>& task) override {
        // On the main thread the task runs at once; queueing it there would wait on a pump that
        // cannot run.
        if (std::this_thread::get_id() == mainThread_) {
            task();
            return;
        }
        std::exception_ptr error;
        bool done = false;
        {
            std::unique_lock lock(mutex_);
            // The lambda captures locals by reference. That holds because this call does not
            // return until done is set.
            queue_.push_back([&] {
                try {
                    task();
                } catch (...) {
                    // An exception from the task is caught on the pumping thread and rethrown to
                    // the caller after the wait.
                    error = std::current_exception();
                }
                // done is set under doneMutex_, so the waiter cannot check it between the set and
                // the notify and miss the wakeup.
                std::lock_guard inner(doneMutex_);
                done = true;
                doneCv_.notify_all();
            });
            cv_.notify_all();
        }
        std::unique_lock wait(doneMutex_);
        doneCv_.wait(wait, [&] { return done; });
        if (error) std::rethrow_exception(error);
    }

    /// Runs main-thread tasks until the job has ended; `between` runs on the main thread
    /// after each task (a user clicking while the job runs).
    void pump(const std::function<void()>& between = {}) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The loop returns only when the queue is empty and ended is set, so tasks posted
                // before jobEnded still run.
                cv_.wait(lock, [&] { return !queue_.empty() || ended; });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            if (between) between();
        }
    }

    void progress(int file, int job) override {
        // Calls may come from any thread; records share the queue's mutex.
        std::lock_guard lock(mutex_);
        progressSeen.emplace_back(file, job);
    }
    void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override {
        std::lock_guard lock(mutex_);
        messages.push_back({title, text, icon});
    }
    void showError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        errors.push_back(text);
    }
    bool askOverwrite(const std::string& path) override {
        std::lock_guard lock(mutex_);
        asked.push_back(path);
        return overwriteAnswer;
    }
    std::optional<std::string> saveDialog(const std::string& filter, const std::string& ext,
                                          const std::string& folder) override {
        std::lock_guard lock(mutex_);
        dialogs.push_back(filter + " " + ext + " " + folder);
        return saveAnswer;
    }
    void entryChanged(const TFileEntry& entry, const std::string& output) override {
        // On the main thread: the entry's fields may be read through the list there.
        std::lock_guard lock(mutex_);
        // The status is copied now, because the entry's status changes later. notes stores the
        // note in the status field and leaves output empty.
        changes.push_back({entry, entry->status, output});
        if (!entry->note.empty()) notes.push_back({entry, entry->note, ""});
    }
    // Atomic, so no lock is taken.
    void flashTaskbar() override { ++flashes; }
    void openFolder(const std::string& folder) override {
        std::lock_guard lock(mutex_);
        opened.push_back(folder);
    }
    void jobEnded() override {
        std::lock_guard lock(mutex_);
        // Set under the queue mutex and notified, so pump wakes and returns once the queue is
        // drained.
        ended = true;
        cv_.notify_all();
    }

    struct Change {
        TFileEntry entry;
        std::string status, output;
    };

    bool overwriteAnswer = true;
    std::optional<std::string> saveAnswer;

    std::vector<std::pair<int, int>> progressSeen;
    std::vector<Message> messages;
    std::vector<std::string> errors;
    std::vector<std::string> asked;
    std::vector<std::string> dialogs;
    std::vector<Change> changes;
    std::vector<Change> notes;  // entry and its note
    std::vector<std::string> opened;
    std::atomic<int> flashes{0};
    // Written under mutex_ by jobEnded; a test resets it before each job.
    bool ended = false;

    /// The output of the last change of `entry`.
    std::string outputOf(const TFileEntry& entry) const {
        // The latest matching change wins; an entry never changed gives an empty string.
        std::string out;
        for (const auto& c : changes)
            if (c.entry == entry) out = c.output;
        return out;
    }

  private:
    // The thread that constructs the front end counts as the main thread, and pump must run on it.
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
};

}  // namespace sonomorph::test
