// sonomorph-cli with libsndfile sources end to end: AIFF, AIFF-C, AU, CAF and VOC files
// that sox and ffmpeg made, at every width each container holds, listed by info with
// their format text and length, and converted to WAV and FLAC at the source's own width,
// checked against ffmpeg's decode of the source.
#include <cmath>
#include <filesystem>
#include <memory>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// One generated test file: the tool and options that make it, and what info and the decode
// comparisons must show for it.
struct Source {
    std::string name;  // file name; AIFF-C goes by ".aif", the name the reader claims
    std::string tool;  // "sox" or "ffmpeg"
    std::vector<std::string> encoding;  // sox: -b/-e/-t options; ffmpeg: -c:a and -f
    int channels;
    std::string format;  // what info shows
    std::string raw;     // ffmpeg's raw format at the source's width
    int bits;            // the width FLAC keeps (24 at most)
};

// Each Kind is made by sox in mono and stereo (18 kinds, so 36 files), then five files come from
// ffmpeg's writers, 41 in all. SetUpTestSuite and every test call this function, and index i
// refers to the same file in each because the list is always built in the same order.
std::vector<Source> sources() {
    struct Kind {
        std::string stem, ext;
        std::vector<std::string> sox;
        std::string format, raw;
        int bits;
    };
    const std::vector<Kind> kinds = {
        {"aiff_s8", "aiff", {"-b", "8", "-e", "signed-integer"}, "AIFF: 8 bit", "u8", 8},
        {"aiff_s16", "aiff", {"-b", "16", "-e", "signed-integer"}, "AIFF: 16 bit", "s16le", 16},
        {"aiff_s24", "aif", {"-b", "24", "-e", "signed-integer"}, "AIFF: 24 bit", "s24le", 24},
        {"aiff_s32", "aiff", {"-b", "32", "-e", "signed-integer"}, "AIFF: 32 bit", "s32le", 24},
        {"aifc_s16",
         "aif",
         {"-t", "aifc", "-b", "16", "-e", "signed-integer"},
         "AIFF: 16 bit",
         "s16le",
         16},
        {"aifc_f32",
         "aif",
         {"-t", "aifc", "-b", "32", "-e", "floating-point"},
         "AIFF: 32 bit float",
         "f32le",
         24},
        {"au_s8", "au", {"-b", "8", "-e", "signed-integer"}, "AU: 8 bit", "u8", 8},
        {"au_s16",
         "snd",
         {"-t", "au", "-b", "16", "-e", "signed-integer"},
         "AU: 16 bit",
         "s16le",
         16},
        {"au_s24", "au", {"-b", "24", "-e", "signed-integer"}, "AU: 24 bit", "s24le", 24},
        {"au_s32", "au", {"-b", "32", "-e", "signed-integer"}, "AU: 32 bit", "s32le", 24},
        {"au_f32", "au", {"-b", "32", "-e", "floating-point"}, "AU: 32 bit float", "f32le", 24},
        // CAF is not among the major types the format text names.
        {"caf_s8", "caf", {"-b", "8", "-e", "signed-integer"}, " 8 bit", "u8", 8},
        {"caf_s16", "caf", {"-b", "16", "-e", "signed-integer"}, " 16 bit", "s16le", 16},
        {"caf_s24", "caf", {"-b", "24", "-e", "signed-integer"}, " 24 bit", "s24le", 24},
        {"caf_s32", "caf", {"-b", "32", "-e", "signed-integer"}, " 32 bit", "s32le", 24},
        {"caf_f32", "caf", {"-b", "32", "-e", "floating-point"}, " 32 bit float", "f32le", 24},
        {"voc_u8", "voc", {"-b", "8", "-e", "unsigned-integer"}, "VOC files. 8 bit", "u8", 8},
        {"voc_s16", "voc", {"-b", "16", "-e", "signed-integer"}, "VOC files. 16 bit", "s16le", 16},
    };
    std::vector<Source> out;
    // For example "aiff_s16_stereo.aiff". The damage test reads files by these exact names.
    for (const auto& k : kinds)
        for (int channels : {1, 2})
            out.push_back({k.stem + (channels == 1 ? "_mono." : "_stereo.") + k.ext, "sox", k.sox,
                           channels, k.format, k.raw, k.bits});
    // ffmpeg's own writers: little-endian CAF, big-endian 24-bit AIFF.
    out.push_back({"ff_caf_s16le.caf",
                   "ffmpeg",
                   {"-c:a", "pcm_s16le", "-f", "caf"},
                   2,
                   " 16 bit",
                   "s16le",
                   16});
    // ffmpeg writes the AIFF samples big-endian. raw stays "s24le" because it is the form the
    // decodes are compared in, not the file's layout.
    out.push_back({"ff_aiff_s24.aiff",
                   "ffmpeg",
                   {"-c:a", "pcm_s24be", "-f", "aiff"},
                   1,
                   "AIFF: 24 bit",
                   "s24le",
                   24});
    out.push_back({"ff_au_s16.au",
                   "ffmpeg",
                   {"-c:a", "pcm_s16be", "-f", "au"},
                   2,
                   "AU: 16 bit",
                   "s16le",
                   16});
    // ffmpeg's VOC files come in several blocks.
    out.push_back({"voc_ff_s16.voc",
                   "ffmpeg",
                   {"-c:a", "pcm_s16le", "-f", "voc"},
                   2,
                   "VOC files. 16 bit",
                   "s16le",
                   16});
    out.push_back({"voc_ff_u8.voc",
                   "ffmpeg",
                   {"-c:a", "pcm_u8", "-f", "voc"},
                   1,
                   "VOC files. 8 bit",
                   "u8",
                   8});
    return out;
}

// The 41 files are made once for the whole suite in the static dir and are only read after that;
// each test gets its own home_ for outputs and scratch files.
class SndCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // dir is created here and deleted in TearDownTestSuite, so it lives through every test of
        // the suite.
        dir = new TempDir;
        const auto all = sources();
        // Each call makes only its own file, so the calls can run side by side.
        parallelFor(all.size(), [&](size_t i) {
            const Source& s = all[i];
            // 8000 Hz keeps the VOC rate exact; the lengths differ so durations are told apart.
            const std::string rate = s.name.rfind("voc", 0) == 0 ? "8000" : "44100";
            // Lengths cycle through seven values by index, from 1.2 s to 3.0 s in 0.3 s steps. For
            // example, i = 9 gives 9 % 7 = 2, so 1.8 s. Every file is longer than 1 s, which the
            // info test relies on.
            const std::string seconds = std::to_string(1.2 + 0.3 * static_cast<double>(i % 7));
            std::vector<std::string> argv;
            if (s.tool == "sox") {
                // Repeatable noise: what follows sox's VOC block is part of the file.
                argv = {"sox", "-R", "-n", "-r", rate, "-c", std::to_string(s.channels)};
                argv.insert(argv.end(), s.encoding.begin(), s.encoding.end());
                argv.insert(argv.end(),
                            {dir->file(s.name), "synth", seconds, "sine", "440", "sine", "1500",
                             "gain", "-2", ":", "synth", "0.4", "whitenoise", "gain", "-6"});
            } else {
                argv = {"ffmpeg",
                        "-v",
                        "error",
                        "-nostdin",
                        "-f",
                        "lavfi",
                        "-i",
                        "aevalsrc=0.6*sin(2*PI*440*t)+0.2*random(0)|0.5*sin(2*PI*990*t):s=" + rate +
                            ":d=" + seconds,
                        "-ac",
                        std::to_string(s.channels)};
                argv.insert(argv.end(), s.encoding.begin(), s.encoding.end());
                argv.push_back(dir->file(s.name));
            }
            const auto r = run(argv);
            // EXPECT rather than ASSERT: ASSERT would only return from this lambda, and EXPECT
            // lets the other files still be made while the failure is recorded.
            EXPECT_EQ(r.exitCode, 0) << s.name << ": " << r.err;
        });
    }
    static void TearDownTestSuite() { delete dir; }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

// The file name without its last extension, for example "aiff_s16_stereo.aiff" becomes
// "aiff_s16_stereo"; the convert outputs are named by it.
std::string stem(const std::string& name) { return fs::path(name).stem().string(); }

TEST_F(SndCli, InfoShowsTheFormatTextAndFfprobesLength) {
    const auto all = sources();
    // One info call over all 41 files. The loop below indexes the results by source order, so info
    // must list the files in argument order.
    std::vector<std::string> args{"info", "--json"};
    for (const auto& s : all) args.push_back(dir->file(s.name));
    const auto r = cli(home_, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto info = parseInfoJson(r.out);
    ASSERT_EQ(info.size(), all.size());
    std::vector<double> lengths(all.size());
    parallelFor(all.size(), [&](size_t i) {
        const auto p = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "csv=p=0", dir->file(all[i].name)});
        // atof gives 0 for empty or unreadable output, which the check that lengths[i] exceeds 1.0
        // then catches.
        lengths[i] = std::atof(p.out.c_str());
    });
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        auto o = info[i];
        ASSERT_EQ(o["valid"], "true");
        // The parsed values keep their JSON text, so a string value still has its quotes.
        EXPECT_EQ(o["format"], "\"" + all[i].format + "\"");
        EXPECT_EQ(o["channels"], std::to_string(all[i].channels));
        EXPECT_GT(lengths[i], 1.0);
        // A whole second of slack, so a duration listed in whole seconds passes. For example, a
        // 2.7 s file listed as 3 differs by 0.3.
        EXPECT_LE(std::fabs(std::stod(o["duration"]) - lengths[i]), 1.0);
    }
}

TEST_F(SndCli, ConvertsToWavAndFlacAtTheSourcesWidthAsFfmpegDecodesIt) {
    const auto all = sources();
    TempDir wavHome, flacHome;
    fs::create_directories(wavHome.file("out"));
    fs::create_directories(flacHome.file("out"));
    std::vector<std::string> wavArgs{"convert",           "-q",    "-f",      "wav", "-o",
                                     wavHome.file("out"), "--set", "wavbps=0"};
    std::vector<std::string> flacArgs{"convert", "-q", "-f", "flac", "-o", flacHome.file("out")};
    for (const auto& s : all) {
        wavArgs.push_back(dir->file(s.name));
        flacArgs.push_back(dir->file(s.name));
    }
    CommandResult wav, flac;
    // The FLAC conversion runs on another thread while the WAV conversion runs here. Each has its
    // own home, and join comes before either result is read.
    std::thread other([&] { flac = cli(flacHome, flacArgs); });
    wav = cli(wavHome, wavArgs);
    other.join();
    ASSERT_EQ(wav.exitCode, 0) << wav.out << wav.err;
    ASSERT_EQ(flac.exitCode, 0) << flac.out << flac.err;

    // For each source, either flacPcm is filled or source32 and flac32 are. The check loop picks
    // its branch by whether flacPcm is empty.
    std::vector<std::vector<uint8_t>> sourcePcm(all.size()), source32(all.size()),
        flacPcm(all.size()), flac32(all.size());
    parallelFor(all.size(), [&](size_t i) {
        const Source& s = all[i];
        const std::string flacOut = flacHome.file("out/" + stem(s.name) + ".flac");
        sourcePcm[i] = ffmpegDecode(dir->file(s.name), s.raw);
        // Sources of 16 bits or less, and true 24-bit sources, fit FLAC's width and are compared
        // exactly at s.raw. The 32-bit integer and float sources take the other branch.
        if (s.bits < 24 || s.raw == "s24le") {
            flacPcm[i] = ffmpegDecode(flacOut, s.raw);
        } else {
            // Wider sources are kept at 24 bits in FLAC: compare in 32-bit steps.
            source32[i] = ffmpegDecode(dir->file(s.name), "s32le");
            flac32[i] = ffmpegDecode(flacOut, "s32le");
        }
    });
    // The FLAC path of each source, built in source order for the metaflac loop at the end.
    const auto flacFacts = [&] {
        std::vector<std::string> paths;
        for (const auto& s : all) paths.push_back(flacHome.file("out/" + stem(s.name) + ".flac"));
        return paths;
    }();
    for (size_t i = 0; i < all.size(); ++i) {
        const Source& s = all[i];
        SCOPED_TRACE(s.name);
        const auto data = waveData(wavHome.file("out/" + stem(s.name) + ".wav"));
        ASSERT_FALSE(sourcePcm[i].empty());
        // The size is checked on its own first, so a length difference is reported apart from a
        // content difference.
        EXPECT_EQ(data.size(), sourcePcm[i].size());
        EXPECT_TRUE(data == sourcePcm[i]) << "the WAV differs from ffmpeg's decode";
        if (!flacPcm[i].empty()) {
            EXPECT_EQ(flacPcm[i].size(), sourcePcm[i].size());
            EXPECT_TRUE(flacPcm[i] == sourcePcm[i]) << "the FLAC differs from ffmpeg's decode";
        } else {
            ASSERT_EQ(flac32[i].size(), source32[i].size());
            int64_t worst = 0;
            // Steps one 4-byte sample at a time; the two buffers were asserted to be the same
            // length just above.
            for (size_t at = 0; at + 4 <= flac32[i].size(); at += 4) {
                // Reads a little-endian int32 and widens it to int64, so the difference of two
                // extremes, such as INT32_MAX minus INT32_MIN, cannot overflow.
                auto value = [](const std::vector<uint8_t>& b, size_t p) {
                    return static_cast<int64_t>(
                        static_cast<int32_t>(b[p] | b[p + 1] << 8 | b[p + 2] << 16 |
                                             static_cast<uint32_t>(b[p + 3]) << 24));
                };
                worst = std::max<int64_t>(
                    worst, std::llabs(value(flac32[i], at) - value(source32[i], at)));
            }
            // 256 is one step of a 24-bit value seen at 32-bit scale. For example, a source sample
            // 0x12345678 kept as 0x12345600 differs by 0x78 = 120, which is within bounds.
            EXPECT_LE(worst, 256) << "more than one 24-bit step from the source";
        }
    }
    // The FLAC files hold the width asked for, as flac itself reports.
    for (size_t i = 0; i < all.size(); ++i) {
        // metaflac prints the bits per sample followed by a newline; the expected value is 8, 16
        // or 24 from the Source row.
        const auto r = run({"metaflac", "--show-bps", flacFacts[i]});
        EXPECT_EQ(r.out, std::to_string(all[i].bits) + "\n") << all[i].name;
    }
}

TEST_F(SndCli, DamagedFilesAreRefusedAndLeaveNoOutput) {
    fs::create_directories(home_.file("out"));
    const auto good = readFile(dir->file("aiff_s16_stereo.aiff"));
    const auto caf = readFile(dir->file("caf_s24_mono.caf"));
    // An AIFF FORM header that claims four bytes, followed by text and no chunks. "sizeof text -
    // 1" drops only the final NUL and keeps the embedded NULs, which a constructor taking a bare
    // const char* would stop at.
    const char text[] = "FORM\0\0\0\4AIFF and nothing else";
    writeFile(home_.file("text.aiff"), std::string(text, sizeof text - 1));
    // A valid AIFF cut to its first 40 bytes, so the header starts well but the file ends inside
    // it.
    writeFile(home_.file("head.aiff"), std::vector<uint8_t>(good.begin(), good.begin() + 40));
    writeFile(home_.file("head.caf"), std::vector<uint8_t>(caf.begin(), caf.begin() + 20));
    // The AU magic, followed by four 0xff bytes and text.
    writeFile(home_.file("noise.au"), std::string(".snd\xff\xff\xff\xff garbage"));
    writeFile(home_.file("empty.voc"), std::string());
    const std::vector<std::string> names{"text.aiff", "head.aiff", "head.caf", "noise.au",
                                         "empty.voc"};
    std::vector<std::string> args{"info", "--json"};
    for (const auto& n : names) args.push_back(home_.file(n));
    const auto info = cli(home_, args);
    // info may report the files as invalid with exit 1, but anything higher fails the test.
    EXPECT_LE(info.exitCode, 1) << info.err;
    const auto facts = parseInfoJson(info.out);
    ASSERT_EQ(facts.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto f = facts[i];
        EXPECT_EQ(f["valid"], "false");
        const auto r =
            cli(home_, {"convert", "-f", "flac", "-o", home_.file("out"), home_.file(names[i])});
        // Each damaged source fails its convert run on its own with exit 1 and leaves no FLAC
        // behind.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_FALSE(fs::exists(home_.file("out/" + stem(names[i]) + ".flac")));
    }
}

}  // namespace
}  // namespace sonomorph
