// Several entries converted at once (the `jobs` setting), driven through test readers
// and writers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "engine/conversion_job.h"
#include "jobkit.h"
#include "platform/state.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Readers of several entries call the hook from their own threads: what it records is
// guarded here, and it can hold a reader until something happened elsewhere.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> started;  // sources that delivered a block

    void note(const std::string& path) {
        std::lock_guard lock(mutex);
        started.insert(path);
        changed.notify_all();
    }
    /// Waits until `ready` holds (checked under the lock), at most 20 s; false on time-out.
    bool waitFor(const std::function<bool()>& ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, ready);
    }
};

// A front end that also tells the gate when the overwrite question was put.
class AskingFrontEnd : public TestFrontEnd {
  public:
    explicit AskingFrontEnd(Gate& gate) : gate_(gate) {}
    bool askOverwrite(const std::string& path) override {
        asked = true;
        gate_.note("asked");
        return TestFrontEnd::askOverwrite(path);
    }
    std::atomic<bool> asked{false};

  private:
    Gate& gate_;
};

class JobsTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        useTestReader(manager_);
        auto& s = state();
        s.config = TConfig{};
        s.config.output = out_.path().string();
        s.config.codec = kFormatWAV;
        s.config.wavbps = 0;  // the source's layout: blocks reach the writer unchanged
        s.config.askoverwrite = false;
        s.config.jobs = GetParam();
        s.basepath.clear();
        s.busy = false;
        s.stopped = false;
        resetLog();
        readerHook() = nullptr;
        parts_.writers = [](int32_t) { return &kRawWriter; };
    }
    void TearDown() override {
        readerHook() = nullptr;
        resetLog();
        state().stopped = false;
        state().config.jobs = 0;
    }

    static void resetLog() {
        auto& log = writerLog();
        std::lock_guard lock(log.mutex);
        log.writes.clear();
        log.created.clear();
        log.failOnBlock = 0;
        log.failCreate = false;
        log.failFinish = false;
        log.onWrite = nullptr;
    }

    TFileEntry add(const std::string& name, const SourceRecipe& recipe) {
        const std::string path = src_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeSource(path, recipe);
        TFilesItem item;
        item.name = fs::path(path).stem().string();
        item.filename = path;
        item.status = "Ready";
        return list_.append(item);
    }

    void runJob() {
        fe_.ended = false;
        auto job = convert(list_, manager_, fe_, state(), false, parts_);
        ASSERT_TRUE(job);
        fe_.pump();
        job->waitFor();
        EXPECT_FALSE(state().busy);
    }

    // The most entries that were "Processing..." at one time.
    int mostAtOnce() const {
        int now = 0, most = 0;
        for (const auto& c : fe_.changes) {
            now += c.status == "Processing..." ? 1 : -1;
            most = std::max(most, now);
        }
        return most;
    }

    std::string status(const TFileEntry& e) const { return list_.get(e).status; }

    TempDir src_, out_;
    TFileList list_;
    TDecManager manager_;
    Gate gate_;
    AskingFrontEnd fe_{gate_};
    JobParts parts_;
};

SourceRecipe layout(int bits, int type, int tag, int channels, long frames) {
    SourceRecipe r;
    r.bits = bits;
    r.type = type;
    r.tag = tag;
    r.channels = channels;
    r.frames = frames;
    r.block = 1500;
    return r;
}

TEST_P(JobsTest, MixedBatchEndsWithEveryStatusRightAndEveryOutputWhole) {
    const int jobs = GetParam();
    struct Case {
        const char* name;
        SourceRecipe recipe;
        const char* status;
    };
    SourceRecipe invalid, surround, broken, empty;
    invalid.invalid = true;
    surround.channels = 6;
    broken = layout(16, 2, 1, 2, 90000);
    broken.throwAt = 7;
    empty.frames = 0;
    const std::vector<Case> cases{
        {"s16.tst", layout(16, 2, 1, 2, 120000), "Done!"},
        {"s24.tst", layout(24, 4, 1, 2, 70000), "Done!"},
        {"invalid.tst", invalid, "Failed!"},
        {"float.tst", layout(32, 16, 3, 2, 50000), "Done!"},
        {"broken.tst", broken, "Failed!"},
        {"u8mono.tst", layout(8, 1, 1, 1, 200000), "Done!"},
        {"surround.tst", surround, "Failed!"},
        {"s32mono.tst", layout(32, 8, 1, 1, 80000), "Done!"},
        {"empty.tst", empty, "Failed!"},
        {"last.tst", layout(16, 2, 1, 2, 30000), "Done!"},
    };
    std::vector<TFileEntry> entries;
    for (const auto& c : cases) entries.push_back(add(c.name, c.recipe));
    auto skipped = add("skipped.tst", layout(16, 2, 1, 2, 1000));
    list_.setChecked(skipped, false);

    // The first file waits at its second block until another file has delivered one: the
    // entries run side by side.
    const std::string first = src_.file("s16.tst");
    bool overlapped = false;
    readerHook() = [&](const std::string& path, int block) {
        gate_.note(path);
        if (path == first && block == 2)
            overlapped = gate_.waitFor([&] { return gate_.started.size() > 1; });
    };
    runJob();

    EXPECT_TRUE(overlapped);
    EXPECT_GE(mostAtOnce(), 2);
    EXPECT_LE(mostAtOnce(), jobs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(status(entries[i]), cases[i].status);
        EXPECT_FALSE(list_.isChecked(entries[i]));
        const std::string output = out_.file(fs::path(cases[i].name).stem().string() + ".raw");
        if (std::string(cases[i].status) == "Done!")
            EXPECT_EQ(readFile(output), cases[i].recipe.pcm());
        else
            EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(status(skipped), "Ready");
    EXPECT_FALSE(list_.isChecked(skipped));
    EXPECT_FALSE(fs::exists(out_.file("skipped.raw")));
    for (const auto& c : fe_.changes) EXPECT_NE(c.entry, skipped);

    // The job's percent is the sum over its entries: it never goes back, and the last
    // message is the end.
    const auto& p = fe_.progressSeen;
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.back(), std::make_pair(0, 0));
    for (size_t i = 0; i + 2 < p.size(); ++i) EXPECT_LE(p[i].second, p[i + 1].second);
    for (size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LE(p[i].second, 100);
    EXPECT_EQ(fe_.flashes, 1);
    EXPECT_TRUE(fe_.errors.empty());
    EXPECT_TRUE(fe_.messages.empty());
}

TEST_P(JobsTest, StopInTheMiddleLeavesEachRunningEntryAShorterWholeFileAndTheRestUntouched) {
    const int jobs = GetParam();
    SourceRecipe recipe;
    recipe.frames = 400000;
    recipe.block = 1000;
    std::vector<TFileEntry> entries;
    for (int i = 0; i < 7; ++i) entries.push_back(add("f" + std::to_string(i) + ".tst", recipe));

    // Stop once every lane has a file under way; none of them gets past its 40th block
    // before that, so none is finished.
    readerHook() = [&](const std::string& path, int block) {
        gate_.note(path);
        if (block != 40) return;
        gate_.waitFor([&] { return static_cast<int>(gate_.started.size()) >= jobs; });
        if (path == src_.file("f0.tst")) state().stopped = true;
    };
    runJob();

    const auto whole = recipe.pcm();
    int canceled = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string output = out_.file("f" + std::to_string(i) + ".raw");
        if (status(entries[i]) == "Canceled") {
            ++canceled;
            EXPECT_FALSE(list_.isChecked(entries[i]));
            const auto written = readFile(output);
            ASSERT_LT(written.size(), whole.size());
            EXPECT_EQ(written.size() % 4, 0u);
            EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin()));
        } else {
            EXPECT_EQ(status(entries[i]), "Ready");
            EXPECT_TRUE(list_.isChecked(entries[i]));
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(canceled, jobs);
    EXPECT_EQ(fe_.progressSeen.back(), std::make_pair(0, 0));
}

TEST_P(JobsTest, TwoSourcesOfOneOutputNameGiveTwoFiles) {
    // Both go flat into the output folder as x.raw. The first one holds on until the
    // second has found the name taken and been asked about it.
    SourceRecipe one = layout(16, 2, 1, 2, 60000);
    SourceRecipe two = layout(16, 2, 1, 2, 45000);
    two.signal = "sine";
    add("one/x.tst", one);
    add("two/x.tst", two);
    state().config.askoverwrite = true;
    fe_.overwriteAnswer = false;
    fe_.saveAnswer = out_.file("x (2).raw");
    std::atomic<bool> askedMeanwhile{false};
    readerHook() = [&](const std::string&, int block) {
        if (block == 2 && gate_.waitFor([&] { return fe_.asked.load(); })) askedMeanwhile = true;
    };
    runJob();

    EXPECT_TRUE(askedMeanwhile);
    for (const auto& e : list_.entries()) EXPECT_EQ(status(e), "Done!");
    const std::set<std::vector<uint8_t>> outputs{readFile(out_.file("x.raw")),
                                                 readFile(out_.file("x (2).raw"))};
    EXPECT_EQ(outputs, (std::set<std::vector<uint8_t>>{one.pcm(), two.pcm()}));
}

TEST_P(JobsTest, OneOutputNameWithoutTheQuestionIsWrittenByOneEntryAfterTheOther) {
    SourceRecipe one = layout(16, 2, 1, 2, 60000);
    SourceRecipe two = layout(16, 2, 1, 2, 45000);
    two.signal = "sine";
    add("one/x.tst", one);
    add("two/x.tst", two);
    // Each writer holds the file a while: a second writer on it meanwhile would mix them.
    writerLog().onWrite = [](int) { std::this_thread::sleep_for(20ms); };
    runJob();
    for (const auto& e : list_.entries()) EXPECT_EQ(status(e), "Done!");
    const auto written = readFile(out_.file("x.raw"));
    EXPECT_TRUE(written == one.pcm() || written == two.pcm());
    EXPECT_EQ(writerLog().created.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsTest, ::testing::Values(2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "AtOnce"; });

// --- Path claims -----------------------------------------------------------------------

TEST(PathClaims, AWriterWaitsForTheOtherWriterAndForReadersOfItsOutput) {
    TPathClaims claims;
    claims.claim("/music/a.wav", "/out/a.flac");
    std::atomic<int> step{0};
    std::thread second([&] {
        // The same output, named another way: waits for the first claim.
        claims.claim("/music/b.wav", "/out/../out/a.flac");
        step = 1;
        claims.release("/music/b.wav", "/out/a.flac");
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(step, 0);
    claims.release("/music/a.wav", "/out/a.flac");
    second.join();
    EXPECT_EQ(step, 1);

    // A file read as a source is not written meanwhile, nor read while it is written.
    claims.claim("/out/a.flac", "/out/b.wav");
    std::thread writer([&] {
        claims.claim("/music/c.wav", "/out/a.flac");
        step = 2;
        claims.release("/music/c.wav", "/out/a.flac");
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(step, 1);
    claims.release("/out/a.flac", "/out/b.wav");
    writer.join();
    EXPECT_EQ(step, 2);

    // Different files do not wait for each other; one source may feed two outputs.
    claims.claim("/music/d.wav", "/out/d.flac");
    claims.claim("/music/d.wav", "/out/d.ogg");
    claims.release("/music/d.wav", "/out/d.flac");
    claims.release("/music/d.wav", "/out/d.ogg");
}

TEST(Lanes, TheSettingGivesTheNumberOfEntriesAtOnceAndZeroOnePerCore) {
    EXPECT_EQ(TConversionJob::lanecount(1), 1);
    EXPECT_EQ(TConversionJob::lanecount(3), 3);
    EXPECT_EQ(TConversionJob::lanecount(0),
              std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

}  // namespace
}  // namespace sonomorph
