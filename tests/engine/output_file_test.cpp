// Outputs written under temporary names, stale temporaries of dead runs, durations that
// tell a stopped file from a whole one, and names a batch holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/output.h"
#include "formats/output_table.h"
#include "jobkit.h"
#include "platform/temp_files.h"
#include "tags/tag_file.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Sorted so comparisons do not depend on the order the directory lists its entries.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

// A process id that is certainly not running: a child that has ended and been reaped.
pid_t deadpid() {
    // The child leaves at once. waitpid reaps it, so the id is no longer a zombie of this process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Two calls for one output must differ. Both sit in the output's folder, start with a dot and the
// output name, embed "~<pid>~" of this process, and end in the output's own extension.
TEST(OutputTemporaries, AreHiddenBesideTheOutputKeepItsExtensionAndNeverRepeat) {
    const std::string a = temporaryoutput("/music/out/song.flac");
    const std::string b = temporaryoutput("/music/out/song.flac");
    EXPECT_NE(a, b);
    for (const auto& t : {a, b}) {
        EXPECT_EQ(folderof(t), "/music/out/");
        EXPECT_EQ(filenameof(t).rfind(".song.flac~", 0), 0u) << t;
        EXPECT_EQ(fs::path(t).extension(), ".flac");
        EXPECT_NE(t.find("~" + std::to_string(::getpid()) + "~"), std::string::npos) << t;
    }
    EXPECT_EQ(fs::path(temporaryoutput("/o/noext")).extension(), "");
}

// The stem is made of two-byte characters. The temporary adds a dot and its markers, so it can
// only fit 255 bytes if the stem is shortened.
TEST(OutputTemporaries, ALongOutputNameStillGivesATemporaryTheFileSystemTakes) {
    TempDir dir;
    // 250 bytes of two-byte characters and the extension: a name the file system takes,
    // whose temporary would not if it were kept whole.
    std::string stem;
    while (stem.size() < 244) stem += "\xc3\xa9";
    const std::string output = dir.file(stem + ".flac");
    const std::string temporary = temporaryoutput(output);
    const std::string name = filenameof(temporary);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(fs::path(temporary).extension(), ".flac");
    // Cut between characters, never inside one.
    const auto mark = name.find("~sonomorph~");
    ASSERT_NE(mark, std::string::npos);
    // The bytes between the leading dot and "~sonomorph~" are the kept part of the stem. An even
    // count means no two-byte character was split.
    EXPECT_EQ(name.substr(1, mark - 1).size() % 2, 0u);
    // path() is the temporary. Committing renames it onto the full-length output name, so the
    // short temporary still yields the intended file. commit returns empty text on success.
    TOutputFile file(output);
    {
        std::ofstream out(file.path(), std::ios::binary);
        out << "audio";
        ASSERT_TRUE(out.good()) << file.path();
    }
    EXPECT_EQ(file.commit(), "");
    EXPECT_TRUE(fs::exists(output));
}

TEST(OutputTemporaries, OnlyThoseOfEndedProcessesOfThisHostAreRemoved) {
    TempDir dir;
    // The name of a temporary of this process, given another owner.
    const std::string mine = filenameof(temporaryoutput(dir.file("song.flac")));
    const auto owned = [&](const std::string& host, pid_t pid) {
        const auto mark = mine.find("~sonomorph~");
        std::string name = mine.substr(0, mark) + "~sonomorph~" + host + "~" + std::to_string(pid) +
                           mine.substr(mine.rfind('~'));
        return name;
    };
    // Reads this host's name out of the real temporary; 11 is the length of "~sonomorph~".
    const std::string host =
        mine.substr(mine.find("~sonomorph~") + 11, mine.find('~', mine.find("~sonomorph~") + 11) -
                                                       (mine.find("~sonomorph~") + 11));
    const pid_t dead = deadpid();
    const struct {
        std::string name;
        // Only the first row is removed. A live pid, another host's name (whose pid cannot be
        // checked here), names without the marker, and the non-numeric pid "12a" are all kept.
        bool removed;
    } cases[] = {
        {owned(host, dead), true},
        {owned(host, ::getpid()), false},   // this very process
        {owned(host, ::getppid()), false},  // a running one
        {owned("elsewhere", dead), false},  // may run on another host sharing the folder
        {".song.flac", false},
        {"song.flac", false},
        {"song.flac~abcdef", false},
        {".x~sonomorph~" + host + "~12a~1.flac", false},
    };
    for (const auto& c : cases) writeFile(dir.file(c.name), "x");
    // The return value counts removed files, here the one dead temporary.
    EXPECT_EQ(removestaletemporaries(dir.path().string() + "/"), 1);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
    // A missing folder removes nothing and returns 0 rather than failing.
    EXPECT_EQ(removestaletemporaries(dir.file("missing")), 0);
}

// A TOutputFile registers its temporary while it lives. If it is destroyed without a commit, the
// temporary is deleted and the previous output is left unchanged. After a commit, the temporary
// has replaced the output and nothing else remains.
TEST(OutputFile, CommitReplacesTheFinalNameAndAnUncommittedOneLeavesTheOldFile) {
    TempDir dir;
    const std::string output = dir.file("song.flac");
    writeFile(output, "old");
    const int before = registeredtemporaries();
    {
        TOutputFile file(output);
        EXPECT_EQ(registeredtemporaries(), before + 1);
        writeFile(file.path(), "half");
        // The old output and the temporary sit side by side until the scope ends.
        EXPECT_EQ(names(dir.path().string()).size(), 2u);
    }
    EXPECT_EQ(registeredtemporaries(), before);
    EXPECT_EQ(names(dir.path().string()), std::vector<std::string>{"song.flac"});
    EXPECT_EQ(readFile(output), std::vector<uint8_t>({'o', 'l', 'd'}));
    {
        TOutputFile file(output);
        writeFile(file.path(), "new");
        EXPECT_EQ(file.commit(), "");
    }
    EXPECT_EQ(names(dir.path().string()), std::vector<std::string>{"song.flac"});
    EXPECT_EQ(readFile(output), std::vector<uint8_t>({'n', 'e', 'w'}));
    // A folder that went away: the reason is told and nothing is left.
    {
        // The parent folder does not exist. commit returns a non-empty reason, and destruction
        // leaves no file behind.
        TOutputFile file(dir.file("gone/song.flac"));
        EXPECT_NE(file.commit(), "");
    }
}

// createtemporary fills the "XXXXXX" template in place (so made changes), returns an open
// descriptor and registers the path in held. A registration built from a path registers it too but
// drops it when destroyed, so "dropped" survives removealltemporaries. "kept" was never
// registered.
TEST(TemporaryRegistry, RemovesWhatIsRegisteredAndNothingElse) {
    TempDir dir;
    std::string made = dir.file("a~XXXXXX");
    TTempRegistration held;
    const int fd = createtemporary(made, held);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(held.registered());
    EXPECT_NE(made, dir.file("a~XXXXXX"));
    const std::string dropped = dir.file("dropped");
    writeFile(dropped, "x");
    {
        TTempRegistration gone(dropped);
        EXPECT_TRUE(gone.registered());
    }
    const std::string kept = dir.file("kept");
    writeFile(kept, "x");
    removealltemporaries();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(dropped));
    EXPECT_TRUE(fs::exists(kept));
    std::string bad = dir.file("no-template");
    TTempRegistration none;
    // Without the template the call returns a negative value and leaves the registration empty.
    EXPECT_LT(createtemporary(bad, none), 0);
    EXPECT_FALSE(none.registered());
}

// For each signal, a child creates a registered temporary, installs the handlers and raises the
// signal. The parent requires that the child died by that same signal, not by an exit code, and
// that only "kept" is left in the folder.
TEST(TemporaryRegistry, AnEndingSignalRemovesTheTemporariesAndStillEndsTheProcess) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        TempDir dir;
        const std::string kept = dir.file("kept");
        writeFile(kept, "x");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string made = dir.file("out~XXXXXX");
            TTempRegistration held;
            const int fd = createtemporary(made, held);
            // Exit code 3 marks a failed create; the parent then sees a normal exit, not a signal.
            if (fd < 0) ::_exit(3);
            removetemporariesonsignals();
            ::raise(signal);
            ::_exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"kept"}) << "signal " << signal;
    }
}

TEST(TemporaryRegistry, ATagRewriteHoldsItsTemporaryOnlyWhileItRuns) {
    TempDir dir;
    const std::string file = dir.file("song.flac");
    writeFile(file, "0123456789");
    const int before = registeredtemporaries();
    // The new file is the text "ab" followed by bytes 4 to 7 of the old file, so the range
    // excludes its end: "ab" + "4567". Afterwards the registry count is back where it started.
    ASSERT_TRUE(rewriteFile(file, {std::string("ab"), FileRange{4, 8}}));
    EXPECT_EQ(readFile(file), std::vector<uint8_t>({'a', 'b', '4', '5', '6', '7'}));
    EXPECT_EQ(registeredtemporaries(), before);
    EXPECT_EQ(names(dir.path().string()), std::vector<std::string>{"song.flac"});
    // A range past the end fails before any temporary is made.
    EXPECT_FALSE(rewriteFile(file, {FileRange{0, 100}}));
    EXPECT_EQ(registeredtemporaries(), before);
    EXPECT_EQ(names(dir.path().string()), std::vector<std::string>{"song.flac"});
}

// --- Durations ------------------------------------------------------------------------

class Durations : public ::testing::Test {
  protected:
    // Builds the audio files once for the whole suite. sox makes sine WAVs of 3, 3, 2 and 2.9
    // seconds. flac, lame and oggenc encode src and short. These tools must be runnable from the
    // test.
    static void SetUpTestSuite() {
        dir = new TempDir;
        const auto sox = [](const std::string& path, const char* seconds) {
            const auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                seconds, "sine", "440", "gain", "-3"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        sox(dir->file("src.wav"), "3");
        sox(dir->file("whole.wav"), "3");
        sox(dir->file("short.wav"), "2");
        sox(dir->file("almost.wav"), "2.9");
        for (const char* stem : {"src", "short"}) {
            const std::string wav = dir->file(std::string(stem) + ".wav");
            ASSERT_EQ(
                run({"flac", "-s", "-o", dir->file(std::string(stem) + ".flac"), wav}).exitCode, 0);
            ASSERT_EQ(
                run({"lame", "--quiet", "-b", "128", wav, dir->file(std::string(stem) + ".mp3")})
                    .exitCode,
                0);
            ASSERT_EQ(
                run({"oggenc", "-Q", "-o", dir->file(std::string(stem) + ".ogg"), wav}).exitCode,
                0);
        }
        // Older than every file made from it (flac keeps its input's time in seconds).
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Flags 0 sets both access and modification time on src.wav itself.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir->file("src.wav").c_str(), old, 0), 0);
    }
    static void TearDownTestSuite() { delete dir; }
    // Shared by every test of the suite and freed in TearDownTestSuite.
    static inline TempDir* dir = nullptr;
};

TEST_F(Durations, AWholeOutputIsCompleteAndAShorterOneIsNot) {
    const struct {
        const char* output;
        bool incomplete;
    } cases[] = {
        {"src.flac", false}, {"short.flac", true}, {"src.mp3", false},   {"short.mp3", true},
        {"src.ogg", false},  {"short.ogg", true},  {"whole.wav", false}, {"almost.wav", true},
    };
    const std::string source = dir->file("src.wav");
    for (const auto& c : cases) {
        const std::string output = dir->file(c.output);
        ASSERT_TRUE(headerDuration(output)) << c.output;
        // Both a 2-second output and a 2.9-second WAV against a 3-second source count as
        // incomplete, so a 0.1 s shortfall is already caught.
        EXPECT_EQ(incomplete(source, output), c.incomplete) << c.output;
        // Made after the source, so only the duration can make it out of date.
        EXPECT_EQ(uptodate(source, output), !c.incomplete) << c.output;
    }
    EXPECT_NEAR(*headerDuration(source), 3.0, 1e-6);
    // An unknown type tells no duration: the times alone decide.
    const std::string raw = dir->file("short.raw");
    writeFile(raw, "raw");
    EXPECT_FALSE(headerDuration(raw));
    // Without a duration for the output, incomplete is false and uptodate follows the file times
    // alone.
    EXPECT_FALSE(incomplete(source, raw));
    EXPECT_TRUE(uptodate(source, raw));
    EXPECT_FALSE(headerDuration(dir->file("missing.flac")));
}

// --- Names the batch holds ------------------------------------------------------------

struct BatchCase {
    const char* name;
    bool askoverwrite;
    bool answer;                          // to the overwrite question
    std::optional<std::string> savename;  // the save dialog's answer (file name)
    const char* result;                   // the output's file name; empty: declined
};

class BatchNames : public ::testing::TestWithParam<BatchCase> {
  protected:
    // Outputs go beside their sources. Both song.wav and song.raw are sources of the batch. The
    // two callbacks tell resolveoutput which paths are batch sources and which outputs running
    // entries have claimed.
    void SetUp() override {
        config_.samefolder = true;
        config_.askoverwrite = GetParam().askoverwrite;
        fe_.overwriteAnswer = GetParam().answer;
        if (GetParam().savename) fe_.saveAnswer = dir_.file(*GetParam().savename);
        writeFile(dir_.file("song.wav"), "wav");
        writeFile(dir_.file("song.raw"), "another source");
        sources_.add(dir_.file("song.wav"));
        sources_.add(dir_.file("song.raw"));
        batch_.source = [this](const std::string& p) { return sources_.contains(p); };
        batch_.output = [this](const std::string& p) { return claimed_.contains(p); };
    }

    TempDir dir_;
    TConfig config_;
    TestFrontEnd fe_;
    TSourceSet sources_;
    std::set<std::string> claimed_;
    BatchPaths batch_;
};

// Runs under every parameter, showing the answers play no part. song.wav's raw output would be
// song.raw, another source. "(2)" is claimed, so "(3)" is chosen without asking, and the note says
// why.
TEST_P(BatchNames, AnotherSourceIsNeverTheOutputWhateverTheAnswers) {
    claimed_.insert(dir_.file("song (2).raw"));  // a running entry's output
    const auto target = resolveoutput(dir_.file("song.wav"), config_, "", kRawWriter, fe_, batch_);
    EXPECT_EQ(target.path, dir_.file("song (3).raw"));
    EXPECT_FALSE(target.declined);
    EXPECT_EQ(target.note, "song.raw is a source of this batch; written as song (3).raw");
    EXPECT_TRUE(fe_.asked.empty());
    // A hard link is the same source under another name.
    ASSERT_EQ(::link(dir_.file("song.raw").c_str(), dir_.file("linked.raw").c_str()), 0);
    // linked.wav is never written. Its output linked.raw is a hard link to song.raw, so it counts
    // as a source and becomes "linked (2)".
    const auto linked =
        resolveoutput(dir_.file("linked.wav"), config_, "", kRawWriter, fe_, batch_);
    EXPECT_EQ(linked.path, dir_.file("linked (2).raw"));
}

// new.raw is claimed, so it counts as existing and one overwrite question is asked when
// askoverwrite is set. After "no", the save dialog's name goes through the same checks: a claimed
// name or another source gets " (2)", and no answer means declined.
TEST_P(BatchNames, AClaimedOutputCountsAsExistingAndADialogNameTheBatchHoldsIsNotUsed) {
    const std::string planned = dir_.file("new.raw");
    claimed_.insert(planned);
    claimed_.insert(dir_.file("picked.raw"));
    const auto target = resolveoutput(dir_.file("new.wav"), config_, "", kRawWriter, fe_, batch_);
    const auto& c = GetParam();
    EXPECT_EQ(fe_.asked.size(), c.askoverwrite ? 1u : 0u);
    EXPECT_EQ(target.declined, std::string(c.result).empty());
    if (!target.declined) {
        EXPECT_EQ(target.path, dir_.file(c.result));
    }
    EXPECT_EQ(target.note, "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchNames,
    ::testing::Values(BatchCase{"NoQuestion", false, true, std::nullopt, "new.raw"},
                      BatchCase{"Yes", true, true, std::nullopt, "new.raw"},
                      BatchCase{"NoThenCancel", true, false, std::nullopt, ""},
                      BatchCase{"NoThenAClaimedName", true, false, "picked.raw", "picked (2).raw"},
                      BatchCase{"NoThenAFreeName", true, false, "free.raw", "free.raw"},
                      BatchCase{"NoThenTheOtherSource", true, false, "song.raw", "song (2).raw"}),
    [](const auto& info) { return std::string(info.param.name); });

// a.raw is itself in the source list, so a.wav's output is marked as a source and is neither up to
// date nor stale. b.wav's output is not a source.
TEST(PlanOutputsOfABatch, AnotherSourceIsRenamedAndALaterSourceOfAPairIsNeverUpToDate) {
    TempDir dir;
    TConfig config;
    config.samefolder = true;
    config.skipuptodate = true;
    for (const char* name : {"a.wav", "a.raw", "b.wav"}) writeFile(dir.file(name), name);
    fs::create_directories(dir.file("x"));
    writeFile(dir.file("x/b.wav"), "b");
    const auto plan = planoutputs({dir.file("a.wav"), dir.file("b.wav")}, config, "", kRawWriter,
                                  {dir.file("a.wav"), dir.file("a.raw"), dir.file("b.wav")});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_TRUE(plan[0].issource);
    EXPECT_FALSE(plan[0].uptodate || plan[0].stale);
    EXPECT_FALSE(plan[1].issource);

    // Flat: the second b.wav maps onto the first's fresh output.
    config.samefolder = false;
    config.output = dir.file("out");
    fs::create_directories(config.output);
    writeFile(dir.file("out/b.raw"), "fresh");
    // Both b.wav files map to out/b.raw. The first counts as up to date against the existing file.
    // The second is reported as colliding with the first and gets neither flag.
    const auto flat = planoutputs({dir.file("b.wav"), dir.file("x/b.wav")}, config, "", kRawWriter);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_TRUE(flat[0].uptodate);
    EXPECT_FALSE(flat[1].uptodate || flat[1].stale);
    EXPECT_EQ(flat[1].collideswith, dir.file("b.wav"));
}

}  // namespace
}  // namespace sonomorph
