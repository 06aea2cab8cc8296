// sonomorph-cli convert end to end: WAV to WAV under every WAV setting, naming,
// overwrite answers, intake roads, Ctrl-C and exit codes.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// One source sample format: its name goes into the file name, soxEncoding and bits tell sox how to
// write it, and codec is what probe expects while the format is left alone.
struct SourceKind {
    const char* name;
    const char* soxEncoding;
    int bits;
    const char* codec;  // what ffprobe calls it
};

// Five kinds, each made in mono and stereo, give the ten sources; the settings test gives row r
// the kind at r % 5.
constexpr std::array<SourceKind, 5> kKinds{{
    {"u8", "unsigned-integer", 8, "pcm_u8"},
    {"s16", "signed-integer", 16, "pcm_s16le"},
    {"s24", "signed-integer", 24, "pcm_s24le"},
    {"s32", "signed-integer", 32, "pcm_s32le"},
    {"f32", "floating-point", 32, "pcm_f32le"},
}};

// Output rates for wavsrate 1 to 8, looked up as kRatesB[wavsrate - 1]; wavsrate 0 keeps the
// source's 44100 Hz.
constexpr std::array<int, 8> kRatesB{96000, 48000, 44100, 32000, 22050, 16000, 11025, 8000};
// Indexed by wavbps directly; the empty entry 0 is never read, because wavbps 0 keeps the source's
// own codec.
constexpr std::array<const char*, 6> kWavbpsCodec{"",          "pcm_u8",    "pcm_s16le",
                                                  "pcm_s24le", "pcm_s32le", "pcm_f32le"};
constexpr int kSourceRate = 44100;
// The expected frame count scales with the output rate, e.g. at 96000 Hz it is 8820 * 96000 /
// 44100 = 19200.
constexpr int kSourceFrames = 8820;  // 0.2 s

// Gives e.g. "s24_mono.wav"; CliSources::file compares asked names against this to find which kind
// and channel count to make.
std::string sourceName(const SourceKind& k, int channels) {
    return std::string(k.name) + (channels == 1 ? "_mono" : "_stereo") + ".wav";
}

// The sources are made by sox when a test first needs them, once per test program.
class CliSources : public ::testing::Environment {
  public:
    // Drops the shared TempDir once all tests have run.
    void TearDown() override { dir.reset(); }

    /// Path of the source `name` (as sourceName gives it), made on first use.
    static std::string file(const std::string& name) {
        // parallelFor calls this from four threads; make runs under the lock, so a second thread
        // asking for the same name waits until sox has written the file.
        std::lock_guard lock(mutex);
        if (!dir) dir = std::make_unique<TempDir>();
        const std::string path = dir->file(name);
        // insert's second is true only on a name's first request, so each source is made once; a
        // name matching no kind is recorded and its path returned, but nothing is written.
        if (made.insert(name).second) {
            for (const auto& k : kKinds)
                for (int channels : {1, 2})
                    if (sourceName(k, channels) == name) make(k, channels, path);
        }
        return path;
    }

  private:
    // Writes 0.2 s of two sines (440 and 661 Hz) at -3 dB; a failing sox is a non-fatal
    // expectation, so later checks on the file fail as well.
    static void make(const SourceKind& k, int channels, const std::string& path) {
        const auto r =
            run({"sox", "-n", "-r", std::to_string(kSourceRate), "-c", std::to_string(channels),
                 "-b", std::to_string(k.bits), "-e", k.soxEncoding, path, "synth", "0.2", "sine",
                 "440", "sine", "661", "gain", "-3"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // Static members shared by every caller; dir is created lazily on the first file call.
    static inline std::mutex mutex;
    static inline std::unique_ptr<TempDir> dir;
    static inline std::set<std::string> made;
};

// Registering during static initialisation means TearDown runs after the last test; gtest takes
// ownership of the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CliSources);

struct WavSetting {
    // The three values are passed as --set wavsrate=, wavmode= and wavbps=.
    int wavsrate, wavmode, wavbps;
};

// Every channel mode with every sample format, and every rate at least twice.
std::vector<WavSetting> settingsTable() {
    // 3 modes times 6 formats give 18 rows; wavsrate counts 0 to 8 and wraps, so each rate value
    // appears twice, e.g. row 9 is wavsrate 0, wavmode 1, wavbps 3.
    std::vector<WavSetting> rows;
    int rate = 0;
    for (int mode = 0; mode < 3; ++mode)
        for (int bps = 0; bps < 6; ++bps) rows.push_back({rate++ % 9, mode, bps});
    return rows;
}

TEST(ConvertWav, EverySettingGivesTheNegotiatedHeaderAndUnchangedLayoutsCopyBitExactly) {
    const auto rows = settingsTable();
    struct Output {
        std::string label, path;
        const SourceKind* kind;
        int channels;
        WavSetting setting;
    };
    // One slot per settings row plus the "Same As Original" row; each parallel task writes only
    // its own index, so these vectors need no lock.
    std::vector<std::vector<Output>> outputs(rows.size() + 1);
    std::vector<std::string> runErrors(rows.size() + 1);
    std::vector<std::unique_ptr<TempDir>> homes(rows.size() + 1);

    // Row r converts two sources (mono and stereo of one kind, the kinds in turn); the
    // last row converts all ten with everything "Same As Original".
    parallelFor(rows.size() + 1, [&](size_t r) {
        // The extra last index, r == 18, is the row that converts all ten sources with everything
        // at 0.
        const bool all = r == rows.size();
        const WavSetting s = all ? WavSetting{0, 0, 0} : rows[r];
        const std::string label = "wavsrate=" + std::to_string(s.wavsrate) +
                                  " wavmode=" + std::to_string(s.wavmode) +
                                  " wavbps=" + std::to_string(s.wavbps);
        // Every run gets its own home, so settings stores and output folders never collide; homes
        // keeps them until outputs are checked after parallelFor.
        homes[r] = std::make_unique<TempDir>();
        const TempDir& home = *homes[r];
        fs::create_directories(home.file("out"));
        std::vector<std::string> args{"convert", "-q",
                                      "-f",      "wav",
                                      "-o",      home.file("out"),
                                      "--set",   "wavsrate=" + std::to_string(s.wavsrate),
                                      "--set",   "wavmode=" + std::to_string(s.wavmode),
                                      "--set",   "wavbps=" + std::to_string(s.wavbps)};
        for (size_t k = 0; k < kKinds.size(); ++k) {
            // Row r converts only kind r % 5, e.g. row 7 converts s24_mono and s24_stereo.
            if (!all && k != r % kKinds.size()) continue;
            for (int channels : {1, 2}) {
                const std::string name = sourceName(kKinds[k], channels);
                args.push_back(CliSources::file(name));
                outputs[r].push_back(
                    {label + " " + name, home.file("out/" + name), &kKinds[k], channels, s});
            }
        }
        // cli also checks that the sources are byte-identical afterwards.
        const auto result = cli(home, args);
        if (result.exitCode != 0)
            runErrors[r] = label + ": exit " + std::to_string(result.exitCode) + " " + result.err;
    });
    // An empty entry means the run succeeded; otherwise the failure shows the row's label, exit
    // code and standard error.
    for (const auto& e : runErrors) EXPECT_EQ(e, "");

    std::vector<Output> all;
    for (const auto& row : outputs) all.insert(all.end(), row.begin(), row.end());
    std::vector<std::string> paths;
    for (const auto& o : all) paths.push_back(o.path);
    // One ffmpeg run for every output; facts[i] belongs to all[i] because paths keeps the same
    // order.
    const auto facts = probeMany(paths);

    int exactCopies = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Output& o = all[i];
        SCOPED_TRACE(o.label);
        const WavSetting& s = o.setting;
        // Expected header: wavsrate 0 keeps 44100 Hz; wavmode 0 keeps channels, 1 gives stereo and
        // 2 mono; wavbps 0 keeps codec and bits, e.g. wavbps 5 gives pcm_f32le at 32 bits.
        const int rate = s.wavsrate == 0 ? kSourceRate : kRatesB[s.wavsrate - 1];
        const int channels = s.wavmode == 0 ? o.channels : (s.wavmode == 1 ? 2 : 1);
        const std::string codec = s.wavbps == 0 ? o.kind->codec : kWavbpsCodec[s.wavbps];
        const int bits = s.wavbps == 0 ? o.kind->bits : std::array{0, 8, 16, 24, 32, 32}[s.wavbps];
        auto f = facts[i];
        EXPECT_EQ(f["codec"], codec);
        EXPECT_EQ(f["rate"], std::to_string(rate));
        EXPECT_EQ(f["channels"], std::to_string(channels));
        // Frames are data bytes over bytes per frame, e.g. 24-bit stereo is 6 bytes; 0.2 s at
        // 48000 Hz must give 9600 frames, within one.
        const long frames = static_cast<long>(waveData(o.path).size()) / (channels * bits / 8);
        EXPECT_NEAR(frames, std::lround(static_cast<double>(kSourceFrames) * rate / kSourceRate),
                    1);
        // When rate, channels and codec all match the source, the data chunk must equal the
        // source's byte for byte.
        if (rate == kSourceRate && channels == o.channels && codec == o.kind->codec) {
            EXPECT_EQ(waveData(o.path),
                      waveData(CliSources::file(sourceName(*o.kind, o.channels))));
            ++exactCopies;
        }
    }
    // The all-zero row contributes ten copies; other rows whose settings happen to match their
    // source add more.
    EXPECT_GE(exactCopies, 10);  // at least the ten of the "Same As Original" row
}

// Each test gets a home holding three copies: music/A/one.wav (s16 stereo), music/B/two.wav (s24
// mono) and music/B/deep/three.wav (f32 stereo), so tests may change them freely.
class ConvertCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_.file("out"));
        fs::create_directories(home_.file("music/A"));
        fs::create_directories(home_.file("music/B/deep"));
        fs::copy_file(CliSources::file("s16_stereo.wav"), home_.file("music/A/one.wav"));
        fs::copy_file(CliSources::file("s24_mono.wav"), home_.file("music/B/two.wav"));
        fs::copy_file(CliSources::file("f32_stereo.wav"), home_.file("music/B/deep/three.wav"));
    }
    // Runs convert in this test's home, so its settings store is private.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }
    std::string out(const std::string& name) const { return home_.file("out/" + name); }

    TempDir home_;
};

// Without -q, each file prints "Done!", a tab, the source, " -> " and the output; 16-bit stereo
// stays pcm_s16le.
TEST_F(ConvertCli, PrintsOneLinePerFileWithStatusAndOutput) {
    const auto r = convert({"-f", "wav", "-o", out(""), home_.file("music/A/one.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Done!\t" + home_.file("music/A/one.wav") + " -> " + out("one.wav") + "\n");
    EXPECT_EQ(probe(out("one.wav"))["codec_name"], "pcm_s16le");
}

// music holds only subfolders, so without -r the list is empty and the run fails with exit 1.
TEST_F(ConvertCli, FoldersAreScannedWithSubfoldersOnlyWhenAsked) {
    auto r = convert({"-q", "-f", "wav", "-o", out(""), home_.file("music")});
    EXPECT_EQ(r.exitCode, 1);  // nothing directly inside: the list is empty
    EXPECT_NE(r.err.find("Conversion list is empty. Please add files before start conversion."),
              std::string::npos);
    // With -r the two files below music/B, one of them two levels down, are found; music/A is not
    // named, so one.wav is not made.
    r = convert({"-q", "-r", "-f", "wav", "-o", out(""), home_.file("music/B")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out("two.wav")));
    EXPECT_TRUE(fs::exists(out("three.wav")));
    EXPECT_FALSE(fs::exists(out("one.wav")));
}

TEST_F(ConvertCli, PlaylistsAreExpanded) {
    // CRLF line ends, a header line and a backslash separator; entries resolve against the
    // playlist's own folder.
    writeFile(home_.file("music/list.m3u"), "#EXTM3U\r\nA\\one.wav\r\nB/deep/three.wav\r\n");
    const auto r = convert({"-q", "-f", "wav", "-o", out(""), home_.file("music/list.m3u")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out("one.wav")));
    EXPECT_TRUE(fs::exists(out("three.wav")));
}

TEST_F(ConvertCli, KeepStructureAndSameFolderName) {
    // Outputs keep the sources' folders relative to their common parent, e.g. B/deep/three.wav
    // under out.
    auto r = convert({"-q", "-f", "wav", "--keep-structure", "-o", out(""),
                      home_.file("music/A/one.wav"), home_.file("music/B/deep/three.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out("A/one.wav")));
    EXPECT_TRUE(fs::exists(out("B/deep/three.wav")));

    // Same folder with the source's own format names the source: refused, untouched.
    const auto before = readFile(home_.file("music/A/one.wav"));
    // WAV into the same folder would write onto one.wav itself; even --overwrite replace is
    // refused, with exit 1 and a "Failed!" line.
    r = convert(
        {"-f", "wav", "--same-folder", "--overwrite", "replace", home_.file("music/A/one.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("Failed!\t", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("one.wav: The output would replace the source"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(home_.file("music/A/one.wav")), before);
}

// Each case starts from a fresh out folder holding a placeholder one.wav; CliProcess is used
// because the answer comes from standard input.
TEST_F(ConvertCli, OverwriteModesNeverDestroyAFileNobodySaidToReplace) {
    const std::string src = home_.file("music/A/one.wav");
    struct Case {
        std::vector<std::string> options;
        std::string answer;  // standard input
        bool replaced;       // else renamed to "one (2).wav"
    };
    const Case cases[] = {
        {{"--overwrite", "replace"}, "", true},
        {{"--overwrite", "rename"}, "", false},
        {{}, "", false},                          // asks by default; no terminal: rename
        {{"--set", "askoverwrite=0"}, "", true},  // asking off: replace
        {{"--overwrite", "ask"}, "y\n", true},
        {{"--overwrite", "ask"}, "n\n", false},
        {{"--overwrite", "ask"}, "", false},  // no answer: rename
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " answer " + c.answer);
        fs::remove_all(home_.file("out"));
        fs::create_directories(home_.file("out"));
        writeFile(out("one.wav"), "keep me");
        std::vector<std::string> args{"convert", "-q", "-f", "wav", "-o", out("")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(src);
        CliProcess p(home_, args, c.answer);
        EXPECT_EQ(p.wait(), 0) << p.err();
        const auto kept = readFile(out("one.wav"));
        // The placeholder must survive exactly when the case does not replace, and then the new
        // file must exist as "one (2).wav".
        EXPECT_EQ(std::string(kept.begin(), kept.end()) == "keep me", !c.replaced);
        EXPECT_EQ(fs::exists(out("one (2).wav")), !c.replaced);
        // 16-bit stereo at 44100 Hz stays as it is: the new file holds the source's data.
        EXPECT_EQ(waveData(c.replaced ? out("one.wav") : out("one (2).wav")), waveData(src));
    }
}

TEST_F(ConvertCli, RetainDateGivesTheOutputTheSourcesTimes) {
    // Sets both access and modification times to 1000000000 seconds; only the modification time is
    // checked.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, home_.file("music/A/one.wav").c_str(), old, 0), 0);
    const auto r =
        convert({"-q", "-f", "wav", "--retain-date", "-o", out(""), home_.file("music/A/one.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(out("one.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
}

TEST_F(ConvertCli, SettingsGivenForTheRunAreNotSaved) {
    // The store holds wavbps 3 before the run overrides it with 5 for one conversion.
    auto r = cli(home_, {"settings", "set", "wavbps", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = convert({"-q", "-f", "wav", "--set", "wavbps=5", "--keep-structure", "-o", out(""),
                 home_.file("music/A/one.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(probe(out("one.wav"))["codec_name"], "pcm_f32le");  // one entry: its own folder
    EXPECT_EQ(cli(home_, {"settings", "get", "wavbps"}).out, "3\n");
    // --keep-structure and -f wav were given for this run, yet the stored keepfolder and codec
    // remain 0.
    EXPECT_EQ(cli(home_, {"settings", "get", "keepfolder"}).out, "0\n");
    EXPECT_EQ(cli(home_, {"settings", "get", "codec"}).out, "0\n");
}

// Usage errors must exit 2, refusals and failures 1; err is matched as a substring of standard
// error.
TEST_F(ConvertCli, ExitCodesForUsageErrorsRefusalsAndFailures) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // part of standard error
    };
    const std::string one = home_.file("music/A/one.wav");
    // broken.wav is a file, so "broken.wav/out" cannot become a folder, and as a source it cannot
    // be read.
    writeFile(home_.file("broken.wav"), "RIFF not really");
    const Case cases[] = {
        {{"convert"}, 2, "no source"},
        {{"convert", "--bogus", one}, 2, "unknown option"},
        {{"convert", "-f", "mp4", one}, 2, "unknown format"},
        {{"convert", "--set", "wavbps=9", one}, 2, "invalid setting"},
        {{"convert", "--set", "nosuch=1", one}, 2, "invalid setting"},
        {{"convert", "--same-folder", "--keep-structure", one}, 2, "exclude"},
        {{"convert", "--overwrite", "maybe", one}, 2, "overwrite"},
        {{"convert", "-f", "wav", "-o", home_.file("broken.wav/out"), one},
         1,
         "cannot create the output folder"},
        // A configured folder that is gone is still refused.
        {{"convert", "-f", "wav", "--set", "output=" + home_.file("gone"), one},
         1,
         "Output folder does not exists! Please select another folder."},
        {{"convert", "-f", "wav", "-o", out(""), home_.file("broken.wav")}, 1, "cannot be read"},
        {{"convert", "-f", "wav", "-o", out(""), home_.file("nothing.wav")},
         1,
         "no such file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = cli(home_, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(ConvertCli, WhereOutputsGoOnAFirstRunAndWithAFolderToBeMade) {
    const std::string one = home_.file("music/A/one.wav"), two = home_.file("music/B/two.wav");
    const std::string note = "each output is written beside its source";
    // Counts the note's occurrences; each run checked below prints it at most once, however many
    // sources it has.
    auto countNotes = [&](const std::string& err) {
        size_t n = 0;
        for (auto at = err.find(note); at != std::string::npos; at = err.find(note, at + 1)) ++n;
        return n;
    };

    // A first run: no settings, no music folder, no -o: beside each source, MP3 by default.
    auto r = convert({one, two});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Two sources, yet the note appears once.
    EXPECT_EQ(countNotes(r.err), 1u) << r.err;
    EXPECT_NE(r.out.find("Done!\t" + one + " -> " + home_.file("music/A/one.mp3")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(probe(home_.file("music/A/one.mp3"))["codec_name"], "mp3");
    EXPECT_EQ(probe(home_.file("music/B/two.mp3"))["codec_name"], "mp3");
    EXPECT_EQ(cli(home_, {"settings", "get", "samefolder"}).out, "0\n");  // nothing saved

    // An output setting saved empty counts as none; the structure option has nothing to
    // keep below.
    ASSERT_EQ(cli(home_, {"settings", "set", "output", ""}).exitCode, 0);
    // With output saved as "" this run behaves as if no output is set: outputs again go beside the
    // source.
    r = convert({"-f", "flac", "--keep-structure", one});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countNotes(r.err), 1u) << r.err;
    EXPECT_EQ(probe(home_.file("music/A/one.flac"))["codec_name"], "flac");

    // -o naming a missing nested folder creates it.
    const std::string nested = home_.file("new/deeper/still");
    // The default WAV settings keep the source's data, so the output's data chunk equals
    // one.wav's.
    r = convert({"-f", "wav", "-o", nested, one});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countNotes(r.err), 0u) << r.err;
    EXPECT_EQ(waveData(nested + "/one.wav"), waveData(one));

    // A configured existing folder is used as before.
    ASSERT_EQ(cli(home_, {"settings", "set", "output", out("")}).exitCode, 0);
    r = convert({"-f", "wav", two});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countNotes(r.err), 0u) << r.err;
    EXPECT_EQ(r.out, "Done!\t" + two + " -> " + out("two.wav") + "\n");
}

// With no output setting, an existing Music folder in HOME receives the output, and the last check
// shows that folder is then saved as the output setting.
TEST_F(ConvertCli, WithoutASettingTheMusicFolderInHomeIsTheDefault) {
    fs::create_directories(home_.file("Music"));
    const auto r = convert({"-q", "-f", "wav", home_.file("music/A/one.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(home_.file("Music/one.wav")));
    EXPECT_EQ(cli(home_, {"settings", "get", "output"}).out, home_.file("Music") + "\n");
}

TEST_F(ConvertCli, CtrlCStopsTheFileWithAShorterValidOutputAndLeavesTheRest) {
    // Long enough that the conversion is still running when it is interrupted.
    const std::string longSource = home_.file("long.wav");
    // A 30 s, 96 kHz stereo float source takes long enough to be interrupted mid-file.
    ASSERT_EQ(run({"sox", "-n", "-r", "96000", "-c", "2", "-b", "32", "-e", "floating-point",
                   longSource, "synth", "30", "sine", "300"})
                  .exitCode,
              0);
    const std::string output = out("long.wav");
    // The output grows under a hidden temporary name beside its final one.
    auto startAndWaitForOutput = [&](CliProcess& p) {
        while (p.running()) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(out(""), ec)) {
                // Waits for a hidden file (name starting with '.') larger than a 44-byte WAV
                // header, i.e. one already holding samples.
                if (e.path().filename().string()[0] == '.' && fs::file_size(e.path(), ec) > 44)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // False means the process ended before any output grew.
        return false;
    };
    {
        // One file after the other: the later one has not begun when Ctrl-C comes.
        CliProcess p(home_, {"convert", "-f", "wav", "--set", "wavsrate=3", "-j", "1", "-o",
                             out(""), longSource, home_.file("music/A/one.wav")});
        ASSERT_TRUE(startAndWaitForOutput(p)) << p.err();
        p.interrupt();
        // A single Ctrl-C finishes the current file shortened and exits with 1.
        EXPECT_EQ(p.wait(), 1) << p.err();
        EXPECT_EQ(p.out(), "Canceled\t" + longSource + " -> " + output + "\n");
        auto f = probe(output);
        EXPECT_EQ(f["sample_rate"], "44100");
        const long frames = std::atol(f["duration_ts"].c_str());
        EXPECT_GT(frames, 0);
        // Fewer frames than the full 30 s at 44100 Hz.
        EXPECT_LT(frames, 30L * 44100);
        // The data ffmpeg decodes is what the header announces: the file was completed.
        EXPECT_EQ(static_cast<long>(ffmpegDecode(output, "s16le").size()), frames * 4);
        EXPECT_FALSE(fs::exists(out("one.wav")));  // the later entry was not touched
    }
}

TEST_F(ConvertCli, ASecondCtrlCEndsAtOnceEvenWhileAQuestionWaits) {
    writeFile(out("one.wav"), "keep me");
    // Standard input that stays open and never answers.
    const std::string fifo = home_.file("answers");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO read-write keeps a writer present, so the child's reads block instead of
    // seeing end of file.
    const int keepOpen = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(keepOpen, 0);
    // With input nullopt the FIFO path itself becomes standard input.
    CliProcess p(home_,
                 {"convert", "-f", "wav", "--overwrite", "ask", "-o", out(""),
                  home_.file("music/A/one.wav")},
                 std::nullopt, fifo);
    auto waitForErr = [&](const std::string& text) {
        while (p.running()) {
            if (p.err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // The first Ctrl-C comes while the overwrite question waits; the program then asks for a
    // second one.
    ASSERT_TRUE(waitForErr("Overwrite?")) << p.err();
    p.interrupt();
    ASSERT_TRUE(waitForErr("press Ctrl-C again")) << p.err();
    p.interrupt();
    // The second Ctrl-C ends the process by the signal, giving 128 + SIGINT, and the placeholder
    // stays as written.
    EXPECT_EQ(p.wait(), 128 + SIGINT);
    ::close(keepOpen);
    const auto kept = readFile(out("one.wav"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

}  // namespace
}  // namespace sonomorph
