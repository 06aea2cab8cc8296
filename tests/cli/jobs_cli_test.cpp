// sonomorph-cli converting several files at once (-j): a batch of sources other tools
// made, Ctrl-C in the middle of it, and two sources of one output name.
#include <chrono>
#include <filesystem>
#include <set>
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

class JobsCli : public ::testing::TestWithParam<int> {
  protected:
    // Sources made once: WAV of two layouts by sox, FLAC by the flac command, MP3 by lame
    // and Ogg Vorbis by oggenc.
    static void SetUpTestSuite() {
        dir = new TempDir;
        const auto sox = [](const std::string& path, std::vector<std::string> format,
                            const char* seconds) {
            std::vector<std::string> cmd{"sox", "-n"};
            cmd.insert(cmd.end(), format.begin(), format.end());
            cmd.insert(cmd.end(), {path, "synth", seconds, "sine", "300-2000", "gain", "-3", ":",
                                   "synth", seconds, "pinknoise", "gain", "-12"});
            mustRun(cmd);
        };
        sox(dir->file("s16.wav"), {"-r", "44100", "-c", "2", "-b", "16"}, "3");
        sox(dir->file("s24.wav"), {"-r", "48000", "-c", "1", "-b", "24"}, "2");
        sox(dir->file("long.wav"), {"-r", "44100", "-c", "2", "-b", "16"}, "40");
        mustRun({"flac", "-s", "-5", "-o", dir->file("made.flac"), dir->file("s16.wav")});
        mustRun({"lame", "--quiet", "-b", "128", dir->file("s16.wav"), dir->file("made.mp3")});
        mustRun({"oggenc", "-Q", "-q", "4", "-o", dir->file("made.ogg"), dir->file("s16.wav")});
        // Read, but refused by the job: no output holds more than eight channels.
        sox(dir->file("surround.wav"), {"-r", "44100", "-c", "9", "-b", "16"}, "1");
    }
    static void TearDownTestSuite() { delete dir; }

    // A copy of a made source in this test's own folder.
    std::string source(const std::string& name, const std::string& as = {}) {
        const std::string path = home_.file("in/" + (as.empty() ? name : as));
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(dir->file(name), path, fs::copy_options::overwrite_existing);
        return path;
    }
    std::string jobs() const { return std::to_string(GetParam()); }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

// The lines of stdout that start with `status`.
int linesWith(const std::string& out, const std::string& status) {
    int n = 0;
    for (size_t at = 0; (at = out.find(status + "\t", at)) != std::string::npos; ++at)
        if (at == 0 || out[at - 1] == '\n') ++n;
    return n;
}

TEST_P(JobsCli, MixedBatchEndsWithEveryStatusRightAndLosslessOutputsBitExact) {
    const std::vector<std::string> sources{source("s16.wav"),
                                           source("s24.wav"),
                                           source("made.flac", "flac.flac"),
                                           source("made.mp3", "mp3.mp3"),
                                           source("made.ogg", "ogg.ogg"),
                                           source("surround.wav")};
    std::vector<std::string> args{"convert", "-f", "flac", "-o", home_.file("out"), "-j", jobs()};
    args.insert(args.end(), sources.begin(), sources.end());
    const auto r = cli(home_, args);
    EXPECT_EQ(r.exitCode, 1) << r.err;  // one source fails
    EXPECT_EQ(linesWith(r.out, "Done!"), 5) << r.out;
    EXPECT_EQ(linesWith(r.out, "Failed!"), 1) << r.out;
    EXPECT_NE(r.out.find("Failed!\t" + sources[5]), std::string::npos) << r.out;
    // Not a terminal: no progress line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // Lossless sources come out sample for sample; flac -t finds every output whole.
    const auto same = [&](const std::string& in, const std::string& out, const std::string& fmt) {
        EXPECT_EQ(ffmpegDecode(in, fmt), ffmpegDecode(out, fmt)) << out;
    };
    same(sources[0], home_.file("out/s16.flac"), "s16le");
    same(sources[1], home_.file("out/s24.flac"), "s24le");
    same(sources[2], home_.file("out/flac.flac"), "s16le");
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(home_.file("out"))) {
        ++outputs;
        const auto t = run({"flac", "-t", "-s", entry.path().string()});
        EXPECT_EQ(t.exitCode, 0) << entry.path() << t.err;
    }
    EXPECT_EQ(outputs, 5);
    EXPECT_FALSE(fs::exists(home_.file("out/surround.flac")));
}

TEST_P(JobsCli, TwoSourcesOfOneOutputNameGiveTwoFiles) {
    const std::string a = source("s16.wav", "a/song.wav");
    const std::string b = source("s24.wav", "b/song.wav");
    const auto r = cli(home_, {"convert", "-f", "flac", "-o", home_.file("out"), "-j", jobs(),
                               "--overwrite", "rename", a, b});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(fs::exists(home_.file("out/song.flac")));
    ASSERT_TRUE(fs::exists(home_.file("out/song (2).flac")));
    // Each output is one whole source, whichever got the plain name.
    const auto first = probe(home_.file("out/song.flac"));
    const auto second = probe(home_.file("out/song (2).flac"));
    EXPECT_NE(first.at("sample_rate"), second.at("sample_rate"));
    for (const auto& path : {home_.file("out/song.flac"), home_.file("out/song (2).flac")}) {
        const bool fromA = probe(path).at("sample_rate") == "44100";
        EXPECT_EQ(ffmpegDecode(fromA ? a : b, "s32le"), ffmpegDecode(path, "s32le"));
    }
}

TEST_P(JobsCli, CtrlCInTheMiddleLeavesValidShorterFilesAndTouchesNoFurtherSource) {
    std::vector<std::string> args{"convert", "-f", "flac", "-o", home_.file("out"), "-j", jobs()};
    for (int i = 0; i < 6; ++i) args.push_back(source("long.wav", std::to_string(i) + ".wav"));
    CliProcess p(home_, args);
    // Outputs grow under hidden temporary names (".NAME~...") until they are whole: the
    // final names of those of more than `above` bytes and less than `below`, or the whole
    // files.
    const auto files = [&](bool temporary, uintmax_t above, uintmax_t below = UINTMAX_MAX) {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_.file("out"), ec)) {
            const std::string name = e.path().filename().string();
            const uintmax_t size = fs::file_size(e.path(), ec);
            if ((name[0] == '.') != temporary || size <= above || size >= below) continue;
            found.insert(temporary ? name.substr(1, name.find('~') - 1) : name);
        }
        return found;
    };
    for (int i = 0; i < 3000 && p.running() && std::ssize(files(true, 100000)) < GetParam(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(p.running()) << "the batch ended before it could be stopped";
    // Held while Ctrl-C arrives, what is whole and what is being written is known. A file
    // seen with less than 1 MB written (of about 4.5 MB) has most of its 40 s ahead of it.
    ::kill(p.pid(), SIGSTOP);
    const std::set<std::string> whole = files(false, 0);
    const std::set<std::string> started = files(true, 0);
    const std::set<std::string> early = files(true, 0, 1000000);
    p.interrupt();
    ::kill(p.pid(), SIGCONT);
    EXPECT_EQ(p.wait(), 1) << p.err();
    const std::string out = p.out();
    // Every entry being written ends Canceled, one per lane at most; none starts after.
    EXPECT_GE(linesWith(out, "Canceled"), std::ssize(started)) << out;
    EXPECT_LE(linesWith(out, "Canceled"), GetParam()) << out;
    EXPECT_EQ(linesWith(out, "Done!"), std::ssize(whole)) << out;
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(home_.file("out"))) {
        ++outputs;
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
        const auto t = run({"flac", "-t", "-s", entry.path().string()});
        EXPECT_EQ(t.exitCode, 0) << entry.path() << t.err;
        const long frames = std::atol(probe(entry.path().string())["duration_ts"].c_str());
        EXPECT_GT(frames, 0);
        if (early.contains(name)) EXPECT_LT(frames, 40L * 44100) << name;
    }
    EXPECT_GE(outputs, std::ssize(started) + std::ssize(whole));
    EXPECT_LE(outputs, GetParam() + std::ssize(whole));
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsCli, ::testing::Values(2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "AtOnce"; });

}  // namespace
}  // namespace sonomorph
