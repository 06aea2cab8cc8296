// Sources the command line could not take are each reported with the reason and fail
// the run; a folder whose audio sits only in subfolders says how to reach it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/clikit.h"

namespace sonomorph::test {
namespace {

namespace fs = std::filesystem;

// music/ holds one playable WAV at the top and two more two levels down, plus a text file and an
// empty file both named .mp3, and an m3u with one entry that exists and one that does not. flat/
// holds a good and an unreadable file side by side.
class SourcesReport : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.file("out"));
        fs::create_directories(home_.file("music/Artist/Album"));
        for (const char* name :
             {"music/good.wav", "music/Artist/Album/one.wav", "music/Artist/Album/two.wav"}) {
            const auto r = run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", home_.file(name),
                                "synth", "0.2", "sine", "440"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        writeFile(home_.file("music/notaudio.mp3"), std::string("just some text, not audio\n"));
        writeFile(home_.file("music/empty.mp3"), std::string());
        // Entries are bare names; missing.wav exists nowhere, and its report must name the
        // playlist it came from.
        writeFile(home_.file("music/list.m3u"), std::string("good.wav\nmissing.wav\n"));
        fs::create_directories(home_.file("flat"));
        fs::copy_file(home_.file("music/good.wav"), home_.file("flat/good.wav"));
        fs::copy_file(home_.file("music/notaudio.mp3"), home_.file("flat/notaudio.mp3"));
    }

    // args is taken by value so the convert prefix can be put in front without touching the
    // caller's list.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), {"convert", "-f", "wav", "-o", home_.file("out")});
        return cli(home_, args);
    }

    TempDir home_;
};

TEST_F(SourcesReport, EachRefusedSourceIsNamedWithItsReasonAndFailsTheRun) {
    struct Case {
        std::vector<std::string> sources;
        std::string report;  // the line on standard error
    };
    const std::string good = home_.file("music/good.wav");
    const Case cases[] = {
        {{good, home_.file("music/notaudio.mp3")},
         home_.file("music/notaudio.mp3") + ": cannot be read: "},
        {{good, home_.file("music/empty.mp3")},
         home_.file("music/empty.mp3") + ": cannot be read: "},
        {{home_.file("music/list.m3u")},
         "missing.wav: cannot be read: listed in list.m3u but not found"},
        {{home_.file("flat")}, home_.file("flat/notaudio.mp3") + ": cannot be read: "},
        {{good, home_.file("music/nothing.wav")}, "nothing.wav: no such file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sources));
        // The output folder is wiped before each case, so out/good.wav must have been written by
        // this case. Every case includes good.wav, directly, through the playlist, or through
        // flat/.
        fs::remove_all(home_.file("out"));
        fs::create_directories(home_.file("out"));
        const auto r = convert(c.sources);
        // One refused source fails the whole run with exit 1, even though the other sources
        // convert.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        // Reported once, with a reason after the colon.
        const auto at = r.err.find(c.report);
        // A second search starting after the first match must fail, so the report appears exactly
        // once.
        EXPECT_EQ(r.err.find(c.report, at + 1), std::string::npos) << r.err;
        // The character before the end of the report line is not a space, so some reason follows
        // "cannot be read: " or the other report text.
        EXPECT_NE(r.err[r.err.find('\n', at) - 1], ' ') << r.err;
        // The good source is converted all the same.
        EXPECT_EQ(probe(home_.file("out/good.wav"))["codec_name"], "pcm_s16le") << r.out;
    }
    // The empty file's reason says it is empty.
    EXPECT_NE(convert({home_.file("music/empty.mp3")}).err.find("empty file (0 bytes)"),
              std::string::npos);
}

TEST_F(SourcesReport, AFolderWithAudioOnlyInSubfoldersNamesTheRecurseSwitch) {
    const std::string tree = home_.file("music/Artist");
    // Without -r, the folder has no audio directly inside it. The run fails, names the folder, and
    // says that -r is needed.
    auto r = convert({tree});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(tree + ": its audio files are in subfolders; add -r"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Conversion list is empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-r (--recurse)"), std::string::npos) << r.err;

    // The dry run fails the same way: nothing on standard output, and the -r hint on stderr.
    r = convert({"--dry-run", tree});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("nothing to list"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-r (--recurse)"), std::string::npos) << r.err;

    r = convert({"--dry-run", "-r", tree});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("nothing to list"), std::string::npos) << r.err;
    // No --keep-structure, so one.wav and two.wav land directly in out rather than under
    // Artist/Album.
    r = convert({"-q", "-r", tree});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(probe(home_.file("out/one.wav"))["codec_name"], "pcm_s16le");
    EXPECT_EQ(probe(home_.file("out/two.wav"))["codec_name"], "pcm_s16le");
}

TEST_F(SourcesReport, VerifySaysForEachFileThatTheCheckRan) {
    const auto r = convert(
        {"--verify", "-q", home_.file("music/good.wav"), home_.file("music/Artist/Album/one.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One "verified" line for each output path.
    for (const char* name : {"good.wav", "one.wav"})
        EXPECT_NE(r.err.find(home_.file("out/") + name + ": verified"), std::string::npos) << r.err;
    // Without --verify, no output is reported as verified.
    EXPECT_EQ(convert({"-q", home_.file("music/good.wav")}).err.find("verified"),
              std::string::npos);
}

}  // namespace
}  // namespace sonomorph::test
