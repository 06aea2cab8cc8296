// sonomorph-cli with the readers over the stream decoding library besides MP3: WavPack
// and TTA decoded bit for bit as ffmpeg decodes them, Opus, Speex and ADX sample for
// sample, APE and Opus tags carried into the output, audio CD tracks read from a disc
// image, OptimFROG listed but not converted, and broken files of each kind refused.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Sources made at test time: a tone and a noise burst, so lossless coders get work.
struct MadeSource {
    std::string name;  // file name, with the extension that picks the reader
    // The width of the WAV the file is encoded from, and the width its output is compared at.
    int bits;
    int channels;
    std::vector<std::string> encoder;  // command; "{in}" and "{out}" are replaced
    std::string formatPrefix;          // format text before the bit rate
};

// Built once as a function-local static. It holds 12 rows: for each width and channel count, a
// WavPack file from ffmpeg, one from wavpack, and a TTA file from ffmpeg. The tests index info and
// probe results by this fixed order.
const std::vector<MadeSource>& losslessSources() {
    static const std::vector<MadeSource> rows = [] {
        std::vector<MadeSource> out;
        for (int bits : {16, 24})
            for (int channels : {1, 2}) {
                const std::string tag =
                    std::to_string(bits) + (channels == 1 ? "_mono" : "_stereo");
                // ffmpeg picks the output format from the extension of {out}.
                out.push_back({"ffmpeg_" + tag + ".wv",
                               bits,
                               channels,
                               {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"},
                               "WavPack "});
                out.push_back({"wavpack_" + tag + ".wv",
                               bits,
                               channels,
                               {"wavpack", "-q", "-h", "{in}", "-o", "{out}"},
                               "WavPack "});
                out.push_back({"ffmpegtta_" + tag + ".tta",
                               bits,
                               channels,
                               {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"},
                               "TrueAudio "});
            }
        return out;
    }();
    return rows;
}

// For example, (24, 2) gives "src_24_2.wav". SetUpTestSuite and the tests both build the source
// name this way.
std::string sourceWav(int bits, int channels) {
    return "src_" + std::to_string(bits) + "_" + std::to_string(channels) + ".wav";
}

class StreamFamilyCli : public ::testing::Test {
  protected:
    // Two stages: the four source WAVs come first, then the encoders that read them. The second
    // parallelFor starts only after the first has returned.
    static void SetUpTestSuite() {
        dir = new TempDir;
        std::vector<std::pair<int, int>> kinds{{16, 1}, {16, 2}, {24, 1}, {24, 2}};
        parallelFor(kinds.size(), [&](size_t i) {
            const auto [bits, channels] = kinds[i];
            const auto r = run(
                toneAndNoiseCommand(dir->file(sourceWav(bits, channels)), channels, bits, "1.3"));
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        const auto& rows = losslessSources();
        parallelFor(rows.size(), [&](size_t i) {
            const auto r = run(substituted(rows[i].encoder,
                                           dir->file(sourceWav(rows[i].bits, rows[i].channels)),
                                           dir->file(rows[i].name)));
            EXPECT_EQ(r.exitCode, 0) << rows[i].name << r.err;
        });
    }
    static void TearDownTestSuite() { delete dir; }

    // args is taken by value so "convert" can be put in front.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }
    // out("") is the out folder itself, used as the output folder for whole runs.
    std::string out(const std::string& name) const { return home_.file("out/" + name); }
    std::string outWav(const std::string& source) const {
        return out(fs::path(source).stem().string() + ".wav");
    }
    static std::string made(const std::string& name) { return dir->file(name); }
    // Each test has a fresh home_, so its out folder is made here, after the suite's shared files
    // already exist.
    void SetUp() override { fs::create_directories(home_.file("out")); }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

TEST_F(StreamFamilyCli, LosslessFilesListLikeFfprobeAndConvertBitExact) {
    const auto& rows = losslessSources();
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(made(row.name));
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), rows.size());
    auto facts = probeMany(paths);

    // One conversion per width, because wavbps is set per run: "wavbps=2" for the 16-bit sources
    // and "wavbps=3" for the 24-bit ones.
    for (int bits : {16, 24}) {
        std::vector<std::string> sources;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].bits == bits) sources.push_back(paths[i]);
        std::vector<std::string> convertArgs{"-q",
                                             "-f",
                                             "wav",
                                             "--set",
                                             bits == 16 ? "wavbps=2" : "wavbps=3",
                                             "-o",
                                             out(std::to_string(bits))};
        fs::create_directories(out(std::to_string(bits)));
        convertArgs.insert(convertArgs.end(), sources.begin(), sources.end());
        const auto r = convert(convertArgs);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    // A short Python script runs ffprobe on each path and prints one duration per line, in path
    // order.
    const auto durations = python(
        "import sys, subprocess\n"
        "for p in sys.argv[1:]:\n"
        "    print(subprocess.run(['ffprobe', '-v', 'error', '-show_entries', "
        "'format=duration', '-of', 'csv=p=0', p], capture_output=True, "
        "text=True).stdout.strip())\n",
        paths);
    ASSERT_EQ(durations.exitCode, 0) << durations.err;
    std::istringstream in(durations.out);
    for (size_t i = 0; i < rows.size(); ++i) {
        const MadeSource& row = rows[i];
        SCOPED_TRACE(row.name);
        // seconds starts at 0, so a failed read leaves 0. A 1.3 s file then differs by 1.3, which
        // fails the check against the listed duration.
        double seconds = 0;
        in >> seconds;
        auto o = info[i];
        ASSERT_EQ(o["valid"], "true");
        const std::string format = o["format"];
        // rfind(..., 0) == 0 is a prefix test: the format must start with a quote and the row's
        // prefix.
        ASSERT_EQ(format.rfind("\"" + row.formatPrefix, 0), 0u) << format;
        // The last six characters are " Kb/s" and the closing quote.
        EXPECT_EQ(format.substr(format.size() - 6), " Kb/s\"") << format;
        // The number right after the quote and prefix; stoi stops at the space before "Kb/s". For
        // example, "\"WavPack 812 Kb/s\"" gives 812.
        const int kbps = std::stoi(format.substr(row.formatPrefix.size() + 1));
        // The whole file over its length: at least the compressed noise, at most PCM.
        EXPECT_GT(kbps, 100);
        // The bound is raw PCM at 44100 Hz. For example, 24-bit stereo gives 44100 × 24 × 2 / 1000
        // = 2116, and 16-bit mono gives 705 in integer arithmetic.
        EXPECT_LT(kbps, 44100 * row.bits * row.channels / 1000);
        EXPECT_LE(std::abs(std::stod(o["duration"]) - seconds), 1.0);
        EXPECT_EQ(o["channels"], std::to_string(row.channels));
        EXPECT_EQ(o["samplerate"], facts[i]["rate"]);
        // Float samples carry 16 and 24 bits exactly.
        EXPECT_EQ(o["bits"], "32");

        const std::string wav =
            out(std::to_string(row.bits) + "/" + fs::path(row.name).stem().string() + ".wav");
        const auto data = waveData(wav);
        // ffmpeg's decode of the compressed file, at the width of the row.
        const auto decoded = ffmpegDecode(paths[i], row.bits == 16 ? "s16le" : "s24le");
        ASSERT_FALSE(decoded.empty());
        // The source WAV decoded at the same width. The conversion must equal it exactly, whatever
        // ffmpeg makes of the compressed file.
        const auto source = ffmpegDecode(made(sourceWav(row.bits, row.channels)),
                                         row.bits == 16 ? "s16le" : "s24le");
        EXPECT_TRUE(data == source) << "not lossless";
        // FFmpeg 5.1 refuses parts of some 24-bit files of `wavpack -h` ("k ... is too
        // large"), which libwavpack decodes; there the source is the only true decode.
        const bool ffmpegFault = row.formatPrefix == "WavPack " && decoded != source;
        if (!ffmpegFault) {
            EXPECT_EQ(data.size(), decoded.size());
            EXPECT_TRUE(data == decoded) << "the PCM differs from ffmpeg's decode";
        }
    }
}

TEST_F(StreamFamilyCli, ApeTagsOfWavPackAndTtaReachTheOutput) {
    const TagValues values{{"title", "Ça plane – 東京"},
                           {"artist", "Motörhead"},
                           {"album", "Ünïcode"},
                           {"track", "7"},
                           {"year", "2011"},
                           {"genre", "Jazz"}};
    std::vector<std::pair<std::string, std::vector<TagLayer>>> jobs;
    std::vector<std::string> sources;
    for (const char* name :
         {"ffmpeg_16_stereo.wv", "wavpack_24_mono.wv", "ffmpegtta_16_mono.tta"}) {
        const std::string copy = home_.file(std::string("tagged_") + name);
        fs::copy_file(made(name), copy);
        // Each copy gets one APE tag layer holding all six values.
        jobs.push_back({copy, {{"ape", values}}});
        sources.push_back(copy);
    }
    mutagenWrite(jobs);
    std::vector<std::string> args{"-q", "-f", "flac", "-o", out("")};
    args.insert(args.end(), sources.begin(), sources.end());
    const auto r = convert(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> outputs;
    for (const auto& s : sources) outputs.push_back(out(fs::path(s).stem().string() + ".flac"));
    const auto tags = mutagenRead(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i]);
        // at() throws when a key is missing, which gtest reports as a failure of this test.
        for (const auto& [key, value] : values) EXPECT_EQ(tags[i].at(key), value) << key;
    }
}

TEST_F(StreamFamilyCli, HybridWavPackUsesItsCorrectionFileWhenPresent) {
    const std::string wv = home_.file("hybrid.wv");
    // -c writes the correction file hybrid.wvc beside hybrid.wv, which the next line checks.
    const auto enc = run({"wavpack", "-q", "-b2", "-c", made(sourceWav(16, 2)), "-o", wv});
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    ASSERT_TRUE(fs::exists(home_.file("hybrid.wvc")));

    // With the correction file beside it: the original PCM, which FFmpeg cannot give.
    auto r = convert({"-q", "-f", "wav", "-o", out(""), wv});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto original = ffmpegDecode(made(sourceWav(16, 2)), "s16le");
    EXPECT_TRUE(waveData(out("hybrid.wav")) == original);
    const auto lossy = ffmpegDecode(wv, "s16le");
    ASSERT_EQ(lossy.size(), original.size());
    EXPECT_FALSE(lossy == original) << "the file is not lossy on its own";

    // Without it: the lossy stream, as ffmpeg decodes it.
    fs::remove(home_.file("hybrid.wvc"));
    // The previous output is removed so that the check below reads the file written by the second
    // run.
    fs::remove(out("hybrid.wav"));
    r = convert({"-q", "-f", "wav", "-o", out(""), wv});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(waveData(out("hybrid.wav")) == lossy);
}

TEST_F(StreamFamilyCli, LossyFilesMatchFfmpegsDecodeAndOpusTagsCarryOver) {
    struct Lossy {
        std::string name;
        std::vector<std::string> command;  // "{in}" is a 16-bit WAV source
        std::string format;
        int frame;  // samples per codec frame
    };
    const std::string wav48 = home_.file("src48.wav");
    const std::string wav16k = home_.file("src16k.wav");
    // The stereo source resampled to 48 kHz for Opus.
    ASSERT_EQ(run({"sox", made(sourceWav(16, 2)), "-r", "48000", wav48}).exitCode, 0);
    // The mono source at 16 kHz, used for mono Opus, wideband Speex and mono ADX.
    ASSERT_EQ(run({"sox", made(sourceWav(16, 1)), "-r", "16000", wav16k}).exitCode, 0);
    const std::vector<Lossy> rows{
        {"stereo.opus",
         {"opusenc", "--quiet", "--title", "Ça plane", "--artist", "Motörhead", "--album",
          "Ünïcode", "--tracknumber", "4", "--date", "2009", "--genre", "Rock", wav48},
         "Ogg Opus ",
         960},
        {"mono.opus", {"opusenc", "--quiet", "--bitrate", "24", wav16k}, "Ogg Opus ", 960},
        {"wide.spx", {"speexenc", "-w", wav16k}, "Speex ", 320},
        {"stereo_adx.adx", {"ffmpeg", "-v", "error", "-i", made(sourceWav(16, 2))}, "ADX ", 32},
        {"mono_adx.adx", {"ffmpeg", "-v", "error", "-i", wav16k}, "ADX ", 32},
    };
    std::vector<std::string> paths;
    for (const auto& row : rows) {
        paths.push_back(home_.file(row.name));
        auto cmd = row.command;
        // Each command gets its output path as the last argument.
        cmd.push_back(paths.back());
        const auto r = run(cmd);
        ASSERT_EQ(r.exitCode, 0) << row.name << r.err;
    }
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), rows.size());

    std::vector<std::string> convertArgs{"-q", "-f", "wav", "-o", out("")};
    convertArgs.insert(convertArgs.end(), paths.begin(), paths.end());
    auto r = convert(convertArgs);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto decoded = decodeMany(paths, "s16le");
    auto facts = probeMany(paths);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        auto o = info[i];
        EXPECT_EQ(o["valid"], "true");
        EXPECT_EQ(o["format"], "\"" + rows[i].format + "\"");
        EXPECT_EQ(o["samplerate"], facts[i]["rate"]);
        EXPECT_EQ(o["channels"], facts[i]["channels"]);
        const auto data = waveData(outWav(rows[i].name));
        const auto& want = decoded[i];
        ASSERT_FALSE(want.empty());
        // One codec frame in bytes at 16 bits. For example, stereo Opus gives 960 × 2 × 2 = 3840,
        // and the two lengths may differ by no more than that.
        const long frameBytes = static_cast<long>(rows[i].frame) * std::stoi(o["channels"]) * 2;
        EXPECT_LE(std::labs(static_cast<long>(data.size()) - static_cast<long>(want.size())),
                  frameBytes);
        // Same pre-skip and the same decoder: the samples line up from the first one.
        const size_t common = std::min(data.size(), want.size());
        EXPECT_TRUE(
            std::equal(data.begin(), data.begin() + static_cast<long>(common), want.begin()))
            << "the samples differ from ffmpeg's decode";
    }

    // The Opus comments reach a tagged output.
    r = convert({"-q", "-f", "flac", "-o", out(""), paths[0]});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto tags = mutagenRead({out("stereo.flac")})[0];
    EXPECT_EQ(tags.at("title"), "Ça plane");
    EXPECT_EQ(tags.at("artist"), "Motörhead");
    EXPECT_EQ(tags.at("album"), "Ünïcode");
    EXPECT_EQ(tags.at("track"), "4");
    EXPECT_EQ(tags.at("year"), "2009");
    EXPECT_EQ(tags.at("genre"), "Rock");
}

// A three-track disc image (.bin with a .cue sheet) and the 44-byte records of its
// tracks, opened as the drive through libcdio.
TEST_F(StreamFamilyCli, CdTracksListAndReadTheirExactPcmFromTheDrive) {
    // Raw audio bytes per CD sector, at 75 sectors per second: 44100 / 75 = 588 stereo 16-bit
    // frames, and 588 × 4 = 2352 bytes.
    constexpr size_t kSector = 2352;
    const std::array<double, 3> seconds{2.0, 1.5, 3.2};
    std::vector<std::vector<uint8_t>> tracks;
    std::vector<uint8_t> disc;
    std::vector<size_t> starts;
    for (size_t t = 0; t < seconds.size(); ++t) {
        const std::string raw = home_.file("t" + std::to_string(t) + ".raw");
        const auto r = run({"sox",
                            "-n",
                            "-r",
                            "44100",
                            "-c",
                            "2",
                            "-b",
                            "16",
                            "-e",
                            "signed-integer",
                            "-t",
                            "raw",
                            raw,
                            "synth",
                            std::to_string(seconds[t]),
                            "sine",
                            std::to_string(300 + 200 * t),
                            "sine",
                            std::to_string(1700 - 300 * t),
                            "gain",
                            "-4"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto pcm = readFile(raw);
        // Pads with zeros to whole sectors. 2.0 s is 352800 bytes, exactly 150 sectors. 1.5 s is
        // 264600 bytes, 112.5 sectors, so it becomes 113 sectors with 1176 zero bytes added.
        pcm.resize((pcm.size() + kSector - 1) / kSector * kSector, 0);  // whole sectors
        // Start sectors: 0 for the first track and 150 for the second.
        starts.push_back(disc.size() / kSector);
        disc.insert(disc.end(), pcm.begin(), pcm.end());
        tracks.push_back(std::move(pcm));
    }
    writeFile(home_.file("disc.bin"), disc);
    std::string cue = "FILE \"disc.bin\" BINARY\n";
    // Converts a sector count to mm:ss:ff at 75 frames per second and 4500 per minute. For
    // example, 150 gives "00:02:00".
    auto msf = [](size_t s) {
        char text[64];
        std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", s / 4500, s / 75 % 60, s % 75);
        return std::string(text);
    };
    std::vector<std::string> records;
    for (size_t t = 0; t < tracks.size(); ++t) {
        // "TRACK 0" plus one digit holds for these three tracks only.
        cue +=
            "  TRACK 0" + std::to_string(t + 1) + " AUDIO\n    INDEX 01 " + msf(starts[t]) + "\n";
        std::vector<uint8_t> rec(44, 0);
        // Writes v little-endian into the given number of bytes at that offset of the record.
        auto put = [&](size_t at, uint32_t v, int bytes) {
            for (int b = 0; b < bytes; ++b) rec[at + b] = static_cast<uint8_t>(v >> (8 * b));
        };
        std::memcpy(rec.data(), "RIFF", 4);
        put(4, 36, 4);
        std::memcpy(rec.data() + 8, "CDDAfmt ", 8);
        put(16, 24, 4);
        put(20, 1, 2);
        // The track number, counting from 1.
        put(22, static_cast<uint32_t>(t + 1), 2);
        put(24, 0x1234ABCD, 4);
        // The track's start sector on the disc, then its length in sectors, both matching the cue
        // sheet.
        put(28, static_cast<uint32_t>(starts[t]), 4);
        put(32, static_cast<uint32_t>(tracks[t].size() / kSector), 4);
        records.push_back(home_.file("Track0" + std::to_string(t + 1) + ".cda"));
        writeFile(records.back(), rec);
    }
    writeFile(home_.file("disc.cue"), cue);

    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), records.begin(), records.end());
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), records.size());
    std::vector<std::string> convertArgs{
        "-q", "-f", "wav", "--set", "cddrive=" + home_.file("disc.cue"), "-o", out("")};
    convertArgs.insert(convertArgs.end(), records.begin(), records.end());
    const auto r = convert(convertArgs);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(records[t]);
        auto o = info[t];
        EXPECT_EQ(o["valid"], "true");
        EXPECT_EQ(o["format"], "\"Audio CD Track\"");
        const double length = static_cast<double>(tracks[t].size() / kSector) / 75;
        // Durations are listed in whole seconds. 150 sectors give 2.0 s, so "2". 113 sectors give
        // about 1.507 s, so "2". 240 sectors give 3.2 s, so "3".
        EXPECT_EQ(o["duration"], std::to_string(std::lround(std::nearbyint(length))));
        EXPECT_EQ(o["channels"], "2");
        EXPECT_EQ(o["samplerate"], "44100");
        // The output must equal the padded track, trailing zeros included.
        EXPECT_TRUE(waveData(outWav(records[t])) == tracks[t]) << "not the track's PCM";
    }

    // Without a drive that holds the disc, the track lists but cannot convert.
    fs::create_directories(out("none"));
    // none.cue does not exist, so there is no disc behind the drive.
    const auto missing = convert(
        {"-f", "wav", "--set", "cddrive=" + home_.file("none.cue"), "-o", out("none"), records[0]});
    EXPECT_EQ(missing.exitCode, 1) << missing.out << missing.err;
    EXPECT_NE(missing.out.find("Failed!"), std::string::npos) << missing.out;
}

TEST_F(StreamFamilyCli, RealFilesOfOtherToolsListWithTheirFactsAndTags) {
    const std::vector<std::string> paths{
        testdata("opus/test-1-mono.opus"), testdata("opus/full.opus"),
        testdata("wv/silence-44-s.wv"),    testdata("wv/no_length.wv"),
        testdata("tta/tagged.tta"),        testdata("spx/speex-with-comments.spx")};
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    // Results are read by index, in the order of paths.
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), paths.size());
    // The rate of the decoded stream, not the input rate of the Opus head (44100).
    EXPECT_EQ(info[0]["samplerate"], "48000");
    EXPECT_EQ(info[0]["channels"], "1");
    EXPECT_EQ(info[0]["duration"], "1");
    EXPECT_EQ(info[1]["tag.title"], "full");
    EXPECT_EQ(info[1]["tag.artist"], "the artist");
    EXPECT_EQ(info[1]["tag.track"], "2");
    // mutagen: 3.68 s; the APE tag's title and genre (its date is a "DATE" item, not the
    // "Year" the cascade reads).
    EXPECT_EQ(info[2]["format"], "\"WavPack 76 Kb/s\"");
    EXPECT_EQ(info[2]["duration"], "4");
    EXPECT_EQ(info[2]["tag.title"], "Silence");
    EXPECT_EQ(info[2]["tag.year"], "");
    EXPECT_EQ(info[2]["tag.genre"], "Silence");
    // Written without its length: the decoder counts it (TagLib: 3705 ms), whole seconds
    // cut as the stream's own durations are.
    EXPECT_EQ(info[3]["duration"], "3");
    EXPECT_EQ(info[4]["duration"], "4");
    EXPECT_EQ(info[4]["tag.title"], "TestTitle");
    // Speex comments are not carried (no tag source for Speex).
    EXPECT_EQ(info[5]["format"], "\"Speex \"");
    EXPECT_EQ(info[5]["tag.title"], "");
}

TEST_F(StreamFamilyCli, OptimFrogListsFromItsHeaderButDoesNotConvert) {
    const std::vector<std::string> paths{testdata("ofr/empty.ofr"),
                                         testdata("ofr/silence-2s-44100-16.ofr")};
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), 2u);
    // mutagen: 3.68 s and 2.0 s; the bit rate is the whole file over its length.
    EXPECT_EQ(info[0]["valid"], "true");
    EXPECT_EQ(info[0]["format"], "\"OptimFrog 0 Kb/s\"");
    EXPECT_EQ(info[0]["duration"], "4");
    EXPECT_EQ(info[1]["format"], "\"OptimFrog 33 Kb/s\"");
    EXPECT_EQ(info[1]["duration"], "2");

    // The second file, whose length is listed above, still fails to convert.
    const auto r = convert({"-f", "wav", "-o", out(""), paths[1]});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Failed!"), std::string::npos) << r.out;
    // The status stays "Failed!"; the reason follows on stderr.
    EXPECT_NE(r.err.find("silence-2s-44100-16.ofr: OptimFROG files cannot be converted: no free "
                         "OptimFROG decoder exists"),
              std::string::npos)
        << r.err;
    // The failed conversion writes nothing.
    EXPECT_TRUE(fs::is_empty(out("")));
}

TEST_F(StreamFamilyCli, MoreThanTwoChannels) {
    const std::string wav = home_.file("six.wav");
    ASSERT_EQ(
        run({"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", wav, "synth", "0.5", "sine", "500"})
            .exitCode,
        0);
    const std::string wv = home_.file("six.wv");
    const std::string opus = home_.file("six.opus");
    ASSERT_EQ(run({"wavpack", "-q", wav, "-o", wv}).exitCode, 0);
    ASSERT_EQ(run({"opusenc", "--quiet", wav, opus}).exitCode, 0);
    auto info = parseInfoJson(cli(home_, {"info", "--json", wv, opus}).out);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0]["valid"], "true");
    EXPECT_EQ(info[0]["channels"], "6");
    EXPECT_EQ(info[0]["format"].rfind("\"WavPack", 0), 0u) << info[0]["format"];
    EXPECT_EQ(info[1]["valid"], "true");
    EXPECT_EQ(info[1]["channels"], "6");
    // WAV holds them all (the outputs that hold two are the surround test's).
    for (const std::string& source : {wv, opus}) {
        // The folder is named by the source's extension without its dot ("wv" or "opus"), so the
        // two six.wav outputs do not overwrite each other.
        const std::string folder = out(fs::path(source).extension().string().substr(1));
        const auto r = convert({"-f", "wav", "-o", folder, source});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(probe(folder + "/six.wav").at("channels"), "6") << source;
    }
}

TEST_F(StreamFamilyCli, DamagedAndTruncatedFilesFailCleanly) {
    // Per member: the first half of a good file, and a good header over garbage.
    std::vector<std::string> good{made("ffmpeg_16_stereo.wv"),
                                  made("ffmpegtta_16_stereo.tta"),
                                  testdata("opus/test-2-stereo.opus"),
                                  testdata("spx/empty.spx"),
                                  testdata("adx/ffmpeg-adx-44100-stereo.adx"),
                                  testdata("ofr/silence-2s-44100-16.ofr")};
    std::vector<std::string> broken;
    for (const auto& path : good) {
        const auto bytes = readFile(path);
        const std::string stem = fs::path(path).stem().string();
        const std::string ext = fs::path(path).extension().string();
        broken.push_back(home_.file("cut_" + stem + ext));
        // The first half of the file; for an odd size, the lower half.
        writeFile(broken.back(),
                  std::vector<uint8_t>(bytes.begin(),
                                       bytes.begin() + static_cast<long>(bytes.size() / 2)));
        auto garbled = bytes;
        // Bytes from offset 64 on are replaced with a pattern computed from the index, so the
        // header survives and each run writes the same garbage.
        for (size_t i = 64; i < garbled.size(); ++i)
            garbled[i] = static_cast<uint8_t>(i * 7919 >> 3);
        broken.push_back(home_.file("garbled_" + stem + ext));
        writeFile(broken.back(), garbled);
    }
    broken.push_back(testdata("wv/infloop.wv"));
    broken.push_back(testdata("wv/win-executable.wv"));
    broken.push_back(testdata("opus/Opus.opus"));
    const std::string shortRecord = home_.file("short.cda");
    // A 16-byte record where real ones are 44. The explicit length keeps the embedded NULs.
    writeFile(shortRecord, std::string("RIFF\x24\0\0\0CDDAfmt ", 16));
    broken.push_back(shortRecord);

    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), broken.begin(), broken.end());
    const auto info = cli(home_, args);
    // info may report the files as invalid with exit 1, but anything higher fails the test.
    EXPECT_LE(info.exitCode, 1) << info.err;
    for (const auto& path : broken) {
        SCOPED_TRACE(path);
        // Each broken file gets its own folder, named by its file name, so each emptiness check
        // sees only that file's output.
        const std::string folder = out(fs::path(path).filename().string());
        fs::create_directories(folder);
        const auto r = convert({"-f", "wav", "-o", folder, path});
        // A damaged stream may still give what could be decoded; a crash never.
        EXPECT_LE(r.exitCode, 1) << r.out << r.err;
        // What could be decoded of a damaged source is kept; a failed one leaves nothing.
        if (r.out.find("Done, source damaged") != std::string::npos) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_FALSE(fs::is_empty(folder)) << r.out;
        } else if (r.exitCode == 1) {
            EXPECT_TRUE(fs::is_empty(folder)) << r.out;
        }
    }
}

}  // namespace
}  // namespace sonomorph
