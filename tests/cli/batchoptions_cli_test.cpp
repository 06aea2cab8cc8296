// sonomorph-cli convert over whole folders: the dry run and its collisions, incremental
// mirror runs, verified outputs, and surround sources mixed down to stereo.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// ASSERT_EQ inside this void helper returns only from the helper. The caller goes on running, but
// the test is still marked failed.
void sox(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A 44.1 kHz, 16-bit stereo sine, 0.5 s at 440 Hz unless other values are given.
void tone(const std::string& path, const char* seconds = "0.5", const char* freq = "440") {
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", seconds, "sine", freq});
}

// Gives the paths of all regular files under dir, relative to it and sorted, so they can be
// compared with fixed lists. A folder that doesn't exist gives an empty list.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// getline drops the final newline, so "a\nb\n" gives two lines and no empty third one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// --- Dry run ------------------------------------------------------------------------------

class DryRun : public ::testing::Test {
  protected:
    // song.wav and song.flac share a stem, so converting both to one format aims them at the same
    // output name.
    void SetUp() override {
        fs::create_directories(src_.path() / "album");
        tone(src_.file("album/song.wav"));
        sox({"-n", "-r", "44100", "-c", "2", "-b", "16", src_.file("album/song.flac"), "synth",
             "0.5", "sine", "550"});
        tone(src_.file("album/intro.wav"));
    }

    TempDir home_, src_, out_;
};

TEST_F(DryRun, TwoSourcesOfOneNameAreACollisionAndNothingIsWritten) {
    // The target folder doesn't exist, and its name has a space. The test checks at the end that
    // the dry run didn't create it.
    const std::string target = out_.file("not yet");
    const auto r =
        cli(home_, {"convert", "--dry-run", "-f", "mp3", "-o", target, src_.file("album")});
    // A collision ends the dry run with exit code 3.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto out = lines(r.out);
    // There are three lines, one per source, and each is marked "new" because nothing exists at
    // the target yet.
    EXPECT_EQ(out.size(), 3u) << r.out;
    for (const char* name : {"song.wav", "song.flac", "intro.wav"}) {
        const std::string source = src_.file(std::string("album/") + name);
        const std::string output = target + "/" + fs::path(name).stem().string() + ".mp3";
        EXPECT_NE(std::find(out.begin(), out.end(), "new\t" + source + " -> " + output), out.end())
            << name << " in:\n"
            << r.out;
    }
    const std::string flac = src_.file("album/song.flac"), wav = src_.file("album/song.wav");
    const std::string both = " both write " + target + "/song.mp3";
    // The two sources may be named in either order.
    EXPECT_TRUE(r.err.find("collision: " + flac + " and " + wav + both) != std::string::npos ||
                r.err.find("collision: " + wav + " and " + flac + both) != std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(target)) << "the dry run made the output folder";
    EXPECT_EQ(filesIn(src_.path()),
              (std::vector<std::string>{"album/intro.wav", "album/song.flac", "album/song.wav"}));
}

TEST_F(DryRun, SaysWhatHappensToAnOutputThatExists) {
    // Gives every dry run below an existing output at out_/intro.ogg.
    tone(out_.file("intro.ogg"));
    struct Case {
        std::vector<std::string> options;
        const char* reason;
    };
    // The options are mapped to the reason each one prints. The stored setting askoverwrite=0
    // prints the same as "--overwrite replace".
    const std::vector<Case> cases{
        {{"--overwrite", "replace"}, "exists: replace"},
        {{"--overwrite", "rename"}, "exists: rename"},
        {{"--overwrite", "ask"}, "exists: ask"},
        {{"--set", "askoverwrite=0"}, "exists: replace"},
        {{"--skip-up-to-date"}, "up to date: skip"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"convert", "--dry-run", "-f", "ogg", "-o", out_.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(src_.file("album/intro.wav"));
        const auto r = cli(home_, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The whole stdout must be exactly one line: the reason, a tab, then "source -> output".
        EXPECT_EQ(r.out, std::string(c.reason) + "\t" + src_.file("album/intro.wav") + " -> " +
                             out_.file("intro.ogg") + "\n")
            << c.options.back();
    }
    // out_ still holds only the file made before the runs, so none of the five dry runs wrote
    // anything.
    EXPECT_EQ(filesIn(out_.path()), std::vector<std::string>{"intro.ogg"});
}

TEST_F(DryRun, DifferentFoldersKeptApartAreNoCollision) {
    fs::create_directories(src_.path() / "other");
    tone(src_.file("other/song.wav"));
    const auto r =
        cli(home_, {"convert", "--dry-run", "-f", "flac", "-o", out_.path(), "--keep-structure",
                    src_.file("album/song.wav"), src_.file("other/song.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With --keep-structure, each output keeps its source's folder, so the two song.flac outputs
    // differ.
    EXPECT_NE(r.out.find(" -> " + out_.file("album/song.flac")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" -> " + out_.file("other/song.flac")), std::string::npos) << r.out;
    EXPECT_TRUE(filesIn(out_.path()).empty());
}

// --- Incremental mirror ---------------------------------------------------------------------

TEST(Incremental, SecondRunSkipsEverythingAndATouchedSourceAloneIsConvertedAgain) {
    TempDir home, src, out;
    fs::create_directories(src.path() / "a");
    fs::create_directories(src.path() / "b");
    const std::vector<std::string> sources{src.file("a/one.wav"), src.file("a/two.wav"),
                                           src.file("b/three.wav")};
    for (const auto& s : sources) tone(s);
    const std::vector<std::string> mirror{"convert",          "-f", "flac",    "-o", out.path(),
                                          "--keep-structure", "-r", src.path()};
    // The extra options go right after "convert", before "-f".
    auto withOption = [&](std::vector<std::string> extra) {
        auto args = mirror;
        args.insert(args.begin() + 1, extra.begin(), extra.end());
        return args;
    };

    auto r = cli(home, withOption({"--skip-up-to-date"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> outputs{"a/one.flac", "a/two.flac", "b/three.flac"};
    ASSERT_EQ(filesIn(out.path()), outputs);
    std::map<std::string, fs::file_time_type> times;
    // The write times recorded here show later whether a skipped output was touched.
    for (const auto& o : outputs) times[o] = fs::last_write_time(out.path() / o);

    // Second run, once by the option and once by the stored setting.
    for (const auto& extra : {std::vector<std::string>{"--skip-up-to-date"},
                              std::vector<std::string>{"--set", "skipuptodate=1"}}) {
        r = cli(home, withOption(extra));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto out2 = lines(r.out);
        EXPECT_EQ(out2.size(), 3u) << r.out;
        for (const auto& line : out2) EXPECT_EQ(line.rfind("Skipped\t", 0), 0u) << line;
        EXPECT_EQ(filesIn(out.path()), outputs);
        for (const auto& o : outputs) EXPECT_EQ(fs::last_write_time(out.path() / o), times[o]) << o;
    }

    // The source changes: it alone is converted again, over its old output.
    tone(sources[1], "0.7", "660");
    // The time is set 5 s ahead, so the rewritten source is surely newer than its output's
    // recorded time.
    fs::last_write_time(sources[1], fs::file_time_type::clock::now() + std::chrono::seconds(5));
    r = cli(home, withOption({"--skip-up-to-date"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Done!\t" + sources[1]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped\t" + sources[0]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped\t" + sources[2]), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(out.path()), outputs);
    EXPECT_EQ(fs::last_write_time(out.path() / outputs[0]), times[outputs[0]]);
    EXPECT_EQ(fs::last_write_time(out.path() / outputs[2]), times[outputs[2]]);
    // 44100 * 7 / 10 = 30870 samples, the length of the new 0.7 s tone. This shows the output was
    // rebuilt from the changed source.
    EXPECT_EQ(probe(out.file("a/two.flac"))["duration_ts"], std::to_string(44100 * 7 / 10));

    // Without the option everything is converted again.
    r = cli(home, {"convert", "-f", "flac", "-o", out.path(), "--keep-structure", "-r",
                   "--overwrite", "replace", src.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 3u);
    for (const auto& line : lines(r.out)) EXPECT_EQ(line.rfind("Done!\t", 0), 0u) << line;
}

// --- Verify ---------------------------------------------------------------------------------

class VerifyEveryFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(VerifyEveryFormat, HealthyOutputPasses) {
    TempDir home, dir;
    tone(dir.file("in.wav"), "1");
    const auto r = cli(
        home, {"convert", "--verify", "-f", GetParam(), "-o", dir.file("out"), dir.file("in.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Done!\t", 0), 0u) << r.out;
    // The output name is "in." plus the parameter, so each format parameter must also be its file
    // extension.
    EXPECT_TRUE(fs::exists(dir.file(std::string("out/in.") + GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Cli, VerifyEveryFormat,
                         ::testing::Values("mp3", "wma", "ogg", "wav", "amr", "flac", "ape",
                                           "m4a"));

// --- Surround sources -----------------------------------------------------------------------

// RMS of each channel of an interleaved float stream.
std::vector<double> channelRms(const std::vector<uint8_t>& f32, int channels) {
    // Sample i belongs to channel i % channels. Each channel's sum is divided by the frame count,
    // samples / channels. For example, 88200 stereo floats give 44100 per channel.
    std::vector<double> sums(static_cast<size_t>(channels), 0.0);
    const size_t samples = f32.size() / 4;
    for (size_t i = 0; i < samples; ++i) {
        float v;
        std::memcpy(&v, f32.data() + 4 * i, 4);
        sums[i % static_cast<size_t>(channels)] += static_cast<double>(v) * v;
    }
    for (auto& s : sums) s = std::sqrt(s / static_cast<double>(samples / channels));
    return sums;
}

TEST(Downmix, FivePointOneBecomesStereoAtTheLevelsOfFfmpegsDownmixAndIsRefusedWithoutIt) {
    TempDir home, dir;
    // A tone of its own and level on every channel, so a wrong weight, a swapped side or a
    // mixed-in LFE each move a level by more than the tolerance.
    const std::string source = dir.file("surround.flac");
    // Each channel gets its own frequency, and remix scales channels 1 to 6 by 0.3, 0.15, 0.5,
    // 0.6, 0.4 and 0.8.
    sox({"-n",   "-r",  "44100", "-b",    "16",     "-c",    "6",     source,  "synth", "3",
         "sine", "440", "sine",  "550",   "sine",   "660",   "sine",  "60",    "sine",  "770",
         "sine", "880", "remix", "1v0.3", "2v0.15", "3v0.5", "4v0.6", "5v0.4", "6v0.8"});

    // Without downmix=1, MP3 can't take six channels: the run fails, names the formats that can,
    // and leaves no file.
    auto r = cli(home, {"convert", "-f", "mp3", "-o", dir.file("off"), source});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Failed!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("surround.flac has 6 channels; MP3 holds two: turn on 'Mix surround "
                         "to stereo' or pick FLAC, WAV, Ogg, Opus or M4A"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("off/surround.mp3")));

    // 320 kbit/s, so the encoder's own losses stay far below the tolerance.
    r = cli(home, {"convert", "-f", "mp3", "--set", "downmix=1", "--set", "mp3bitrate=0", "-o",
                   dir.file("on"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string mp3 = dir.file("on/surround.mp3");
    EXPECT_EQ(probe(mp3)["channels"], "2");

    // The reference: ffmpeg's own downmix to 16-bit, which (like ours) divides each output
    // channel by the sum of its coefficients, 1 + 2 x 0.7071, and leaves the LFE out.
    const std::string reference = dir.file("reference.wav");
    const auto ref =
        run({"ffmpeg", "-v", "error", "-i", source, "-ac", "2", "-c:a", "pcm_s16le", reference});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const auto ours = channelRms(ffmpegDecode(mp3, "f32le"), 2);
    const auto theirs = channelRms(ffmpegDecode(reference, "f32le"), 2);
    for (int c = 0; c < 2; ++c) {
        // For example, a ratio of 1.06 is about 0.51 dB, just past the 0.5 dB tolerance.
        const double db = 20 * std::log10(ours[c] / theirs[c]);
        EXPECT_LT(std::abs(db), 0.5)
            << "channel " << c << ": " << ours[c] << " against " << theirs[c];
    }
    // The sides differ, so a swap would show.
    EXPECT_GT(std::abs(20 * std::log10(theirs[0] / theirs[1])), 1.0);
}

}  // namespace
}  // namespace sonomorph
