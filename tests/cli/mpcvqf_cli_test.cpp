// sonomorph-cli with Musepack and TwinVQ sources: listed with format text, length and
// tags, converted to WAV and checked against ffmpeg's decode; damaged files fail cleanly.
#include <cmath>
#include <filesystem>
#include <regex>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// FFmpeg's Musepack decoders keep the synthesis filter's delay of 481 samples and hand
// out whole frames of 1152; libmpcdec removes the delay and trims to the stated length.
constexpr size_t kDelayBytes = 481 * 4;
// Both constants count bytes of interleaved 16-bit stereo, 4 per sample frame: 481 × 4 = 1924
// bytes of delay and 1152 × 4 = 4608 bytes per frame.
constexpr size_t kFrameBytes = 1152 * 4;

// Reads both buffers as little-endian signed 16-bit samples, pairing byte i of ours with byte
// kDelayBytes + i of ffmpeg's, and returns the largest absolute difference. It returns -1 without
// comparing when ffmpeg's buffer is shorter than the delay plus ours.
int maxDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ffmpeg) {
    if (ffmpeg.size() < kDelayBytes + ours.size()) return -1;
    int worst = 0;
    // Only whole samples are compared: 6 bytes give i = 0, 2 and 4, and an odd trailing byte is
    // skipped.
    for (size_t i = 0; i + 1 < ours.size(); i += 2) {
        // Low byte, then high byte shifted up. The cast to int16_t makes bytes 0xFF 0xFF read as
        // -1, so the difference of two samples fits in an int.
        const int a = static_cast<int16_t>(ours[i] | ours[i + 1] << 8);
        const int b =
            static_cast<int16_t>(ffmpeg[kDelayBytes + i] | ffmpeg[kDelayBytes + i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
    }
    return worst;
}

TEST(MpcVqfCli, MusepackFilesListWithTextLengthAndTagsAndConvert) {
    TempDir dir, home;
    // 2.3 s from mpcenc (stream version 8), tagged by mutagen with ID3v2 and ID3v1.
    ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("src.wav"), "synth",
                   "2.3", "sine", "440", "sine", "1250", "gain", "-3"})
                  .exitCode,
              0);
    // mpcenc turns the 2.3 s sox tone into made.mpc, and the mutagen script then tags that file.
    ASSERT_EQ(run({"mpcenc", "--silent", dir.file("src.wav"), dir.file("made.mpc")}).exitCode, 0);
    // v2_version=4 writes an ID3v2.4 tag and v1=2 adds an ID3v1 tag as well. encoding=3 is UTF-8,
    // so the "ö" in the title tests non-ASCII text.
    const auto tag = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, "
                          "TCON\nt = ID3()\nt.add(TIT2(encoding=3, text='Vögel'))\n"
                          "t.add(TPE1(encoding=3, text='Artist'))\nt.add(TALB(encoding=3, "
                          "text='Album'))\nt.add(TRCK(encoding=3, text='7'))\n"
                          "t.add(TDRC(encoding=3, text='1999'))\nt.add(TCON(encoding=3, "
                          "text='Folk'))\nt.save(sys.argv[1], v1=2, v2_version=4)\n",
                          dir.file("made.mpc")});
    ASSERT_EQ(tag.exitCode, 0) << tag.err;
    struct File {
        std::string path;
        int version;
        int seconds;
    };
    // Durations are whole seconds with the fraction dropped: the 2.3 s made.mpc is expected as
    // "2".
    const std::vector<File> files{
        {dir.file("made.mpc"), 8, 2},
        {testdata("mpc/bach-goldberg-variatians-05.sv8.mpc"), 8, 0},
        {testdata("mpc/mpc_sv7.mpc"), 7, 1},
        {testdata("mpc/apev2-cover.mpc"), 7, 3},
        {testdata("mpc/click.mpc"), 7, 0},
    };
    std::vector<std::string> args{"info", "--json"};
    for (const auto& f : files) args.push_back(f.path);
    // One info call lists every file, and info[i] is checked against files[i], so the output must
    // keep the order of the arguments.
    const auto info = parseInfoJson(cli(home, args).out);
    ASSERT_EQ(info.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        auto o = info[i];
        EXPECT_EQ(o["valid"], "true");
        // The format value keeps its JSON quotes, so the pattern includes them.
        EXPECT_TRUE(std::regex_match(o["format"], std::regex("\"MusePack : [0-9]+Kb/s\"")))
            << o["format"];
        EXPECT_EQ(o["duration"], std::to_string(files[i].seconds));
        EXPECT_EQ(o["channels"], "2");
    }
    // Only made.mpc has tags known to the test, so only its tags are checked.
    auto made = info[0];
    EXPECT_EQ(made["tag.title"], "Vögel");
    EXPECT_EQ(made["tag.artist"], "Artist");
    EXPECT_EQ(made["tag.album"], "Album");
    EXPECT_EQ(made["tag.track"], "7");
    EXPECT_EQ(made["tag.year"], "1999");
    EXPECT_EQ(made["tag.genre"], "Folk");

    fs::create_directories(home.file("out"));
    std::vector<std::string> convert{"convert", "-q", "-f", "wav", "-o", home.file("out")};
    for (const auto& f : files) convert.push_back(f.path);
    const auto r = cli(home, convert);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    const auto reference = decodeMany(paths, "s16le");
    // Subtracting the 44-byte header sox writes leaves the PCM bytes: 44100 × 2.3 = 101430 frames
    // × 4 = 405720.
    const size_t sourceBytes = readFile(dir.file("src.wav")).size() - 44;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        // Each output is named by its source's stem plus ".wav" inside the out folder.
        const auto data =
            waveData(home.file("out/" + fs::path(files[i].path).stem().string() + ".wav"));
        ASSERT_FALSE(data.empty());
        EXPECT_LE(maxDifference(data, reference[i]), 1) << "beyond the decoders' rounding";
        // Only made.mpc has a source of known length. libmpcdec trims to the stated length, so the
        // sizes must match exactly.
        if (i == 0) {
            EXPECT_EQ(data.size(), sourceBytes) << "not the source's length";
        } else {
            // ffmpeg's decode less its delay, cut within the last frame.
            EXPECT_LE(data.size() + kDelayBytes, reference[i].size());
            // With the line above, this bounds ours to ref − delay − frame < size ≤ ref − delay.
            EXPECT_GT(data.size() + kDelayBytes + kFrameBytes, reference[i].size());
        }
    }
}

// No delay shift is applied here: the TwinVQ output must equal ffmpeg's decode byte for byte.
TEST(MpcVqfCli, TwinVqListsAndConvertsToFfmpegsDecode) {
    TempDir home;
    const auto path = testdata("vqf/vqfsample.vqf");
    const auto info = parseInfoJson(cli(home, {"info", "--json", path}).out);
    ASSERT_EQ(info.size(), 1u);
    auto o = info[0];
    EXPECT_EQ(o["valid"], "true");
    EXPECT_EQ(o["format"], "\"TwinVQ : 48Kb/s\"");
    EXPECT_EQ(o["duration"], "179");
    EXPECT_EQ(o["samplerate"], "22050");
    EXPECT_EQ(o["tag.title"], "kukin215");
    EXPECT_EQ(o["tag.artist"], "Jury Kukin");
    EXPECT_EQ(o["tag.track"], "0");
    EXPECT_EQ(o["tag.genre"], "Unknown");
    fs::create_directories(home.file("out"));
    const auto r = cli(home, {"convert", "-q", "-f", "wav", "-o", home.file("out"), path});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto data = waveData(home.file("out/vqfsample.wav"));
    const auto reference = ffmpegDecode(path, "s16le");
    EXPECT_EQ(data.size(), reference.size());
    EXPECT_TRUE(data == reference) << "the PCM differs from ffmpeg's decode";
}

TEST(MpcVqfCli, DamagedFilesFailCleanlyAndLeaveNoOutput) {
    TempDir home;
    const auto vqf = readFile(testdata("vqf/vqfsample.vqf"));
    // Only the first 100 bytes of the VQF sample are kept.
    writeFile(home.file("cut.vqf"), std::vector<uint8_t>(vqf.begin(), vqf.begin() + 100));
    // "MPCK" followed by 200 bytes of 0xFF.
    writeFile(home.file("junk.mpc"), std::string("MPCK") + std::string(200, '\xff'));
    // A header that promises 75 s over 200 bytes, an undecodable stream version, a
    // fuzzed header, a header cut before the audio, junk.
    const std::vector<std::string> broken{testdata("mpc/sv8.mpc"), testdata("mpc/sv4_header.mpc"),
                                          testdata("mpc/zerodiv.mpc"), home.file("cut.vqf"),
                                          home.file("junk.mpc")};
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), broken.begin(), broken.end());
    const auto info = cli(home, args);
    // info may exit with 0 or 1 on these files, but it must still print one entry for each.
    EXPECT_LE(info.exitCode, 1) << info.err;
    EXPECT_EQ(parseInfoJson(info.out).size(), broken.size());
    fs::create_directories(home.file("out"));
    for (const auto& path : broken) {
        SCOPED_TRACE(path);
        const auto r = cli(home, {"convert", "-f", "wav", "-o", home.file("out"), path});
        // Each damaged file is converted alone. Each run must exit with 1 and leave no .wav
        // behind.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_FALSE(fs::exists(home.file("out/" + fs::path(path).stem().string() + ".wav")));
    }
}

}  // namespace
}  // namespace sonomorph
