// sonomorph-cli never destroys a source of its own batch, never leaves an unfinished
// output under its final name, and never passes a collision off as up to date.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void mustRun(const std::vector<std::string>& argv) {
    const auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

void makeTone(const std::string& path, const char* seconds, const char* rate = "44100") {
    mustRun({"sox", "-n", "-r", rate, "-c", "2", "-b", "16", path, "synth", seconds, "sine",
             "300-2000", "gain", "-3"});
}

// Seconds of audio ffmpeg decodes from `path`; a negative value when it cannot.
double decodedSeconds(const std::string& path) {
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "1",
                        "-ar", "8000", "-"});
    if (r.exitCode != 0) return -1;
    return static_cast<double>(r.out.size()) / (2 * 8000);
}

// How much shorter than its source a complete output of a codec may decode: frames,
// priming and padding, and the rate conversion to 8 kHz above.
double codecAllowance(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".mp3" || ext == ".m4a" || ext == ".ogg") return 0.15;
    return 0.01;
}

// Files of `folder` whose name starts with a dot or holds a "~": temporaries.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' || name.find('~') != std::string::npos) found.push_back(name);
    }
    return found;
}

// The largest file of `folder`, in bytes.
uintmax_t largest(const std::string& folder) {
    uintmax_t size = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        size = std::max(size, fs::file_size(e.path(), ec));
    return size;
}

// The lines of stdout that start with `status`.
int linesWith(const std::string& out, const std::string& status) {
    int n = 0;
    for (size_t at = 0; (at = out.find(status + "\t", at)) != std::string::npos; ++at)
        if (at == 0 || out[at - 1] == '\n') ++n;
    return n;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// --- A source of the batch is never an output ------------------------------------------

struct SiblingCase {
    const char* name;
    std::vector<std::string> options;
    std::string answers;   // standard input: the answers of --overwrite ask
    bool askoverwriteOff;  // settings set askoverwrite 0 first
    bool olderOutput;      // the other source is older than the WAV
    int exitCode;          // 1: the FLAC source's own output would be itself
};

class SiblingSource : public ::testing::TestWithParam<SiblingCase> {};

TEST_P(SiblingSource, StaysByteForByteAndTheEntryIsWrittenUnderAFreeNameWithANote) {
    const auto& c = GetParam();
    TempDir home;
    const std::string wav = home.file("in/song.wav"), flac = home.file("in/song.flac");
    fs::create_directories(home.file("in"));
    makeTone(wav, "3");
    makeTone(home.file("long.wav"), "7");
    mustRun({"flac", "-s", "-o", flac, home.file("long.wav")});
    if (c.olderOutput) {
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, flac.c_str(), old, 0), 0);
    }
    if (c.askoverwriteOff) {
        ASSERT_EQ(cli(home, {"settings", "set", "askoverwrite", "0"}).exitCode, 0);
    }
    const auto before = fileChecksum(flac);
    // One worker: which note the WAV entry gets depends on whether the FLAC entry has
    // claimed its name yet.
    std::vector<std::string> args{"convert", "-f", "flac", "--same-folder", "-j", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {wav, flac});

    CliProcess p(home, args, c.answers);
    const int code = p.wait();
    // The FLAC source's own output would be itself: that entry fails unless a new name is
    // chosen for it; nothing else does.
    EXPECT_EQ(code, c.exitCode) << p.err();
    EXPECT_EQ(fileChecksum(flac), before) << "the other source was written over";
    const std::string renamed = home.file("in/song (2).flac");
    ASSERT_TRUE(fs::exists(renamed)) << p.out() << p.err();
    EXPECT_NEAR(decodedSeconds(renamed), 3.0, 0.01);
    EXPECT_NE(p.out().find("Done!\t" + wav + " -> " + renamed), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("song.flac is a source of this batch; written as song (2).flac"),
              std::string::npos)
        << p.err();
    EXPECT_EQ(linesWith(p.out(), "Skipped"), 0) << p.out();
    EXPECT_TRUE(temporaries(home.file("in")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryOverwriteMode, SiblingSource,
    ::testing::Values(
        SiblingCase{"Replace", {"--overwrite", "replace"}, "", false, false, 1},
        SiblingCase{"Rename", {"--overwrite", "rename"}, "", false, false, 0},
        SiblingCase{"AskAnsweredYes", {"--overwrite", "ask"}, "y\ny\n", false, false, 1},
        SiblingCase{"AskOverwriteOff", {}, "", true, false, 1},
        SiblingCase{"SkipUpToDateNewer", {"--skip-up-to-date"}, "", false, false, 1},
        SiblingCase{"SkipUpToDateOlder",
                    {"--skip-up-to-date", "--overwrite", "replace"},
                    "",
                    false,
                    true,
                    1},
        SiblingCase{"ParallelReplace", {"-j", "2", "--overwrite", "replace"}, "", false, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiblingSourceDryRun, SaysTheSourceIsRenamedAndWritesNothing) {
    TempDir home;
    fs::create_directories(home.file("in"));
    const std::string wav = home.file("in/song.wav"), flac = home.file("in/song.flac");
    makeTone(wav, "1");
    mustRun({"flac", "-s", "-o", flac, wav});
    for (const char* mode : {"replace", "rename"}) {
        const auto r = cli(home, {"convert", "-f", "flac", "--same-folder", "--dry-run",
                                  "--skip-up-to-date", "--overwrite", mode, wav, flac});
        EXPECT_EQ(r.exitCode, 3) << r.err;  // the two still name one output
        EXPECT_NE(r.out.find("is a source: rename\t" + wav + " -> " + flac), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("is the source: fails\t" + flac), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(home.file("in/song (2).flac")));
}

// --- Outputs appear under their final names only when complete -------------------------

class KilledBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.file("in"));
        makeTone(home_.file("in/a.wav"), "1.5");
        makeTone(home_.file("in/b.wav"), "2", "48000");
        makeTone(home_.file("tmp.wav"), "1.2");
        mustRun({"flac", "-s", "-o", home_.file("in/c.flac"), home_.file("tmp.wav")});
        mustRun({"lame", "--quiet", "-b", "128", home_.file("tmp.wav"), home_.file("in/d.mp3")});
        for (const char* name : {"a.wav", "b.wav", "c.flac", "d.mp3"}) {
            sources_.push_back(home_.file(std::string("in/") + name));
            seconds_[fs::path(name).stem().string()] = decodedSeconds(sources_.back());
        }
    }

    // Every file under a final name in the output folder decodes to its source's length.
    void expectOnlyCompleteOutputs(const std::string& when) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_.file("out"), ec)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.') continue;  // a temporary: checked elsewhere
            const std::string stem = e.path().stem().string();
            ASSERT_TRUE(seconds_.contains(stem)) << name;
            const double have = decodedLength(e.path().string());
            EXPECT_GE(have, seconds_[stem] - codecAllowance(name)) << when << ": " << name;
        }
    }

    // decodedSeconds, once per version of a file: most outputs outlive several rounds.
    double decodedLength(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return -1;
        const std::string version =
            path + "@" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        const auto [it, fresh] = decoded_.try_emplace(version, 0.0);
        if (fresh) it->second = decodedSeconds(path);
        return it->second;
    }

    TempDir home_;
    std::vector<std::string> sources_;
    std::map<std::string, double> seconds_;
    std::map<std::string, double> decoded_;
};

TEST_F(KilledBatch, KillNineAtRandomMomentsLeavesNoIncompleteFileAndTheNextRunCompletesAll) {
    std::mt19937 random(20261215);
    const char* formats[] = {"flac", "mp3", "ogg", "wav", "m4a"};
    std::uniform_int_distribution<int> delay(0, 600);  // milliseconds
    const auto convert = [&](const std::string& format, std::vector<std::string> options) {
        std::vector<std::string> args{"convert", "-f", format, "-o", home_.file("out"), "-j", "2"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), sources_.begin(), sources_.end());
        return args;
    };
    // A mirror run replaces what is missing or short and clears the dead runs' files.
    const auto mirror = [&](const std::string& format, const std::string& when) {
        const auto r = cli(home_, convert(format, {"--skip-up-to-date"}));
        EXPECT_EQ(r.exitCode, 0) << when << r.err;
        EXPECT_EQ(linesWith(r.out, "Done!") + linesWith(r.out, "Skipped"), 4) << when << r.out;
        expectOnlyCompleteOutputs(when + ", then a mirror run");
        for (const char* stem : {"a", "b", "c", "d"})
            EXPECT_TRUE(fs::exists(home_.file("out/" + std::string(stem) + "." + format))) << when;
        EXPECT_EQ(temporaries(home_.file("out")), std::vector<std::string>()) << when;
    };
    int killedRunning = 0;
    for (int round = 0; round < 20; ++round) {
        const std::string format = formats[round % 5];
        const int ms = delay(random);
        {
            CliProcess p(home_, convert(format, {"--overwrite", "replace"}));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (p.running()) {
                ++killedRunning;
                ::kill(p.pid(), SIGKILL);
            }
            p.wait();
        }
        const std::string when =
            "round " + std::to_string(round) + " (" + format + ", " + std::to_string(ms) + " ms)";
        expectOnlyCompleteOutputs(when);
        // Every fourth round, and after the last, a mirror run over what the kills left.
        if (round % 4 == 3) mirror(format, when);
    }
    RecordProperty("killed_while_running", killedRunning);
}

// --- Stop signals ---------------------------------------------------------------------

class StopSignal : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        fs::create_directories(home_.file("in"));
        fs::create_directories(home_.file("out"));
        source_ = home_.file("in/long.wav");
        makeTone(source_, "40");
    }

    // Starts a conversion of the long source and freezes it once its output has grown:
    // the test then knows the file is being written and far from its end.
    std::unique_ptr<CliProcess> startAndFreeze(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"convert", "-f", "flac", "-o", home_.file("out")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source_);
        auto p = std::make_unique<CliProcess>(home_, args);
        while (p->running() && largest(home_.file("out")) < 200000)
            std::this_thread::sleep_for(5ms);
        if (p->running()) ::kill(p->pid(), SIGSTOP);
        return p;
    }

    TempDir home_;
    std::string source_;
};

TEST_P(StopSignal, ActsLikeCtrlCAndTheShortOutputIsReplacedByTheNextMirrorRun) {
    auto p = startAndFreeze();
    ASSERT_TRUE(p->running()) << "the conversion ended before it could be held";
    // Held mid-file: only its temporary exists, far shorter than the whole output.
    ASSERT_FALSE(fs::exists(home_.file("out/long.flac")));
    ::kill(p->pid(), GetParam());
    ::kill(p->pid(), SIGCONT);
    EXPECT_EQ(p->wait(), 1) << p->err();
    EXPECT_NE(p->out().find("Canceled\t" + source_), std::string::npos) << p->out();
    const std::string output = home_.file("out/long.flac");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(run({"flac", "-t", "-s", output}).exitCode, 0);
    const double kept = decodedSeconds(output);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 39);  // at most a few blocks after the 200 kB seen
    EXPECT_TRUE(temporaries(home_.file("out")).empty());

    // The shorter file is newer than its source but not its whole conversion.
    const auto dry = cli(home_, {"convert", "-f", "flac", "-o", home_.file("out"),
                                 "--skip-up-to-date", "--dry-run", source_});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("out of date: incomplete\t" + source_), std::string::npos) << dry.out;
    const auto again = cli(
        home_, {"convert", "-f", "flac", "-o", home_.file("out"), "--skip-up-to-date", source_});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(linesWith(again.out, "Done!"), 1) << again.out;
    EXPECT_NEAR(decodedSeconds(output), 40.0, 0.01);
    // Now whole, it is up to date.
    const auto third = cli(
        home_, {"convert", "-f", "flac", "-o", home_.file("out"), "--skip-up-to-date", source_});
    EXPECT_EQ(linesWith(third.out, "Skipped"), 1) << third.out;
}

TEST_P(StopSignal, ASecondSignalEndsTheProgramAndLeavesNoTemporaryFile) {
    auto p = startAndFreeze();
    ASSERT_TRUE(p->running()) << "the conversion ended before it could be held";
    ASSERT_FALSE(temporaries(home_.file("out")).empty());
    // Both arrive while it is held: the first stops, the second ends it at once.
    ::kill(p->pid(), GetParam());
    ::kill(p->pid(), GetParam() == SIGINT ? SIGTERM : SIGINT);
    ::kill(p->pid(), SIGCONT);
    const int code = p->wait();
    EXPECT_GT(code, 128) << "ended by the second signal: " << code << p->err();
    EXPECT_EQ(temporaries(home_.file("out")), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(home_.file("out/long.flac")));
    EXPECT_TRUE(temporaries(home_.file("in")).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- Collisions inside one batch ------------------------------------------------------

struct CollisionCase {
    const char* name;
    const char* overwrite;
    int exitCode;
    int outputs;  // files in the output folder
};

class FiftySources : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(FiftySources, SharingTenNamesAreReportedAndNeverSkipped) {
    const auto& c = GetParam();
    TempDir home;
    makeTone(home.file("tone.wav"), "0.2", "8000");
    std::vector<std::string> args{"convert",        "-f",       "wav", "-o",
                                  home.file("out"), "-j",       "2",   "--skip-up-to-date",
                                  "--overwrite",    c.overwrite};
    for (int folder = 0; folder < 5; ++folder) {
        for (int name = 0; name < 10; ++name) {
            const std::string path =
                home.file("in/" + std::to_string(folder) + "/n" + std::to_string(name) + ".wav");
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file(home.file("tone.wav"), path);
            args.push_back(path);
        }
    }
    const auto r = cli(home, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(linesWith(r.out, "Skipped"), 0) << r.out;
    EXPECT_EQ(linesWith(r.out, "Done!"), 50) << r.out;
    // Each later source of a name says whose output it met.
    EXPECT_EQ(countOf(r.err, " is the output of ") + countOf(r.err, " is also the output of "), 40)
        << r.err;
    EXPECT_EQ(countOf(r.err, "its output was replaced"), 0);  // only in the entry's note
    // Every output holds one whole source (sox reads them all in one run).
    std::vector<std::string> soxi{"sox", "--i", "-D"};
    for (const auto& e : fs::directory_iterator(home.file("out"))) soxi.push_back(e.path());
    EXPECT_EQ(std::ssize(soxi) - 3, c.outputs);
    const auto durations = run(soxi);
    ASSERT_EQ(durations.exitCode, 0) << durations.err;
    std::istringstream lines(durations.out);
    int read = 0;
    for (double seconds; lines >> seconds; ++read) EXPECT_NEAR(seconds, 0.2, 0.001);
    EXPECT_EQ(read, c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Modes, FiftySources,
                         ::testing::Values(CollisionCase{"Rename", "rename", 0, 50},
                                           CollisionCase{"Replace", "replace", 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonomorph
