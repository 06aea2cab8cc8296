// Surround sources through sonomorph-cli: a 5.1 FLAC made by sox (one tone per channel)
// to every output that holds six channels, checked by ffprobe's layout, ffmpeg's decode
// (bit-exact for the lossless ones, each channel's tone in its place for all), flac -t,
// opusinfo and astats; the outputs that hold two refuse it unless it is mixed; a
// 4-channel WavPack made by wavpack lists and converts.
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// The tone of each channel in the WAVE order of 5.1: L R C LFE Ls Rs. The LFE's is low
// enough for the lossy codecs, which keep only the bass of that channel.
const std::vector<double> kTones{300, 500, 700, 60, 1100, 1300};

void mustRun(const std::vector<std::string>& argv) {
    const auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

std::string makeSource(const TempDir& dir, const std::string& name, int channels,
                       const std::vector<double>& tones, int seconds = 3) {
    const std::string path = dir.file(name);
    std::vector<std::string> sox{"sox",
                                 "-n",
                                 "-r",
                                 "48000",
                                 "-b",
                                 "16",
                                 "-c",
                                 std::to_string(channels),
                                 path,
                                 "synth",
                                 std::to_string(seconds)};
    for (double t : tones) sox.insert(sox.end(), {"sine", std::to_string(t)});
    sox.insert(sox.end(), {"gain", "-3"});
    mustRun(sox);
    return path;
}

// Goertzel power of `tone` in one channel of interleaved float samples at 48 kHz.
double power(const std::vector<float>& pcm, int channels, int channel, double tone) {
    const double w = 2 * M_PI * tone / 48000;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    // Half a second after the first tenth, past any encoder's start-up.
    const size_t first = 4800, count = 24000;
    for (size_t i = first; i < first + count; ++i) {
        const size_t at = i * static_cast<size_t>(channels) + static_cast<size_t>(channel);
        if (at >= pcm.size()) break;
        const double s = pcm[at] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// For each channel of a decoded file, the tone of kTones that dominates it.
std::vector<double> dominantTones(const std::string& path, int channels) {
    const auto bytes = ffmpegDecode(path, "f32le");
    std::vector<float> pcm(bytes.size() / 4);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 4);
    std::vector<double> found;
    for (int ch = 0; ch < channels; ++ch) {
        double best = 0, bestPower = -1;
        for (double tone : kTones)
            if (const double p = power(pcm, channels, ch, tone); p > bestPower)
                best = tone, bestPower = p;
        found.push_back(best);
    }
    return found;
}

std::string layoutOf(const std::string& path) {
    std::string layout = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=channel_layout", "-of", "csv=p=0", path})
                             .out;
    while (!layout.empty() && std::isspace(static_cast<unsigned char>(layout.back())))
        layout.pop_back();
    return layout;
}

struct KeptCase {
    const char* format;
    const char* codec;  // as ffprobe names it
    bool lossless;
};

TEST(SurroundCli, FivePointOneKeepsEveryChannelInItsPlaceInEachOutputThatHoldsIt) {
    TempDir home, dir;
    const std::string source = makeSource(dir, "six.flac", 6, kTones);
    const auto sourcePcm = ffmpegDecode(source, "s16le");
    ASSERT_FALSE(sourcePcm.empty());
    ASSERT_EQ(dominantTones(source, 6), kTones) << "the source itself";
    const KeptCase cases[] = {{"flac", "flac", true},
                              {"wav", "pcm_s16le", true},
                              {"ogg", "vorbis", false},
                              {"opus", "opus", false},
                              {"m4a", "aac", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Each output is read back by our own readers as well (surround M4A by the FFmpeg
        // fallback, since the MP4 reader takes two channels at most).
        const std::vector<std::string> args{"convert", "--verify",      "-q",  "-f", c.format,
                                            "-o",      dir.file("out"), source};
        const auto r = cli(home, args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string output = dir.file(std::string("out/six.") + c.format);
        const auto facts = probe(output);
        EXPECT_EQ(facts.at("codec_name"), c.codec);
        EXPECT_EQ(facts.at("channels"), "6");
        const std::string layout = layoutOf(output);
        EXPECT_TRUE(layout == "5.1" || layout == "5.1(side)") << layout;
        EXPECT_EQ(dominantTones(output, 6), kTones);
        if (c.lossless) {
            EXPECT_TRUE(ffmpegDecode(output, "s16le") == sourcePcm) << "bit-exact";
        }
    }
    const auto t = run({"flac", "-t", "-s", dir.file("out/six.flac")});
    EXPECT_EQ(t.exitCode, 0) << t.err;
    // WAVE_FORMAT_EXTENSIBLE, its mask naming the side surrounds of FLAC's 5.1.
    const auto wav = readFile(dir.file("out/six.wav"));
    ASSERT_GE(wav.size(), 68u);
    EXPECT_EQ(wav[20] | wav[21] << 8, 0xFFFE);
    EXPECT_EQ(wav[40] | wav[41] << 8, 0x060F);
}

TEST(SurroundCli, FivePointOneOpusIsValidAsLongAsItsSourceAndKeepsEachChannelsLevel) {
    TempDir home, dir;
    // Levels apart on every channel, so a swapped or lost channel moves one.
    const std::string wav = dir.file("levels.wav");
    mustRun({"sox",   "-n",     "-r",     "48000", "-b",    "16",   "-c",   "6",
             wav,     "synth",  "3",      "sine",  "300",   "sine", "500",  "sine",
             "700",   "sine",   "60",     "sine",  "1100",  "sine", "1300", "remix",
             "1v0.5", "2v0.25", "3v0.35", "4v0.6", "5v0.2", "6v0.4"});
    const std::string source = dir.file("levels.flac");
    mustRun({"flac", "-s", "-o", source, wav});
    const auto r = cli(home, {"convert", "-q", "-f", "opus", "-o", dir.file("out"), source});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string opus = dir.file("out/levels.opus");

    const auto info = run({"opusinfo", opus});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("Channel Mapping Family: 1"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;

    const auto frames = [](const std::string& path) {
        return static_cast<int64_t>(ffmpegDecode(path, "s16le").size()) / 12;
    };
    EXPECT_NEAR(static_cast<double>(frames(opus)), static_cast<double>(frames(source)), 1.0);

    const auto ours = channelRms(opus);
    const auto theirs = channelRms(source);
    ASSERT_EQ(ours.size(), 6u);
    ASSERT_EQ(theirs.size(), 6u);
    for (size_t c = 0; c < 6; ++c) EXPECT_NEAR(ours[c], theirs[c], 0.5) << "channel " << c;
}

struct MadeSource {
    const char* name;
    std::vector<std::string> make;  // the command that makes it from "in.wav" ("@" is it)
    const char* layout;             // what ffprobe reports for our WAV of it
};

TEST(SurroundCli, SurroundMadeByOtherEncodersArrivesInTheWaveOrderOfItsSpeakers) {
    TempDir home, dir;
    // sox's 5.1 WAV names rear surrounds (mask 0x3F).
    const std::string wav = makeSource(dir, "in.wav", 6, kTones, 2);
    const MadeSource sources[] = {
        {"vorbis.ogg", {"oggenc", "-Q", "-o", "@", wav}, "5.1"},
        {"opusenc.opus", {"opusenc", "--quiet", wav, "@"}, "5.1"},
        {"pack.wv", {"wavpack", "-q", "-y", wav, "-o", "@"}, "5.1"},
        {"rear.flac", {"flac", "-s", "-o", "@", wav}, "5.1"},
        // The layout in its "chan" chunk, read through libsndfile's channel map.
        {"apple.caf", {"ffmpeg", "-v", "error", "-i", wav, "-c:a", "pcm_s16be", "@"}, "5.1"},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        std::vector<std::string> make = source.make;
        for (auto& arg : make)
            if (arg == "@") arg = dir.file(source.name);
        mustRun(make);
        const auto r = cli(home, {"convert", "-q", "-f", "wav", "--set", "wavbps=5", "-o",
                                  dir.file("out"), dir.file(source.name)});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string name = source.name;
        const std::string output = dir.file("out/" + name.substr(0, name.find('.')) + ".wav");
        EXPECT_EQ(layoutOf(output), source.layout);
        EXPECT_EQ(dominantTones(output, 6), kTones);
    }
}

TEST(SurroundCli, ALayoutOutsideFlacsOwnOrderTravelsInTheChannelMaskComment) {
    TempDir home, dir;
    // 3.1 (L R C LFE, mask 0x000F): four channels, but not FLAC's quad.
    const std::string six = makeSource(dir, "six.wav", 6, kTones, 1);
    const std::string source = dir.file("three1.wav");
    mustRun({"ffmpeg", "-v", "error", "-i", six, "-af", "pan=3.1|FL=c0|FR=c1|FC=c2|LFE=c3", "-c:a",
             "pcm_s16le", source});
    ASSERT_EQ(layoutOf(source), "3.1");
    auto r = cli(
        home, {"convert", "-q", "-f", "flac", "--set", "tags=1", "-o", dir.file("flac"), source});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string flac = dir.file("flac/three1.flac");
    const auto comments = run({"metaflac", "--export-tags-to=-", flac});
    EXPECT_NE(comments.out.find("WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x000F"), std::string::npos)
        << comments.out;
    EXPECT_EQ(run({"flac", "-t", "-s", flac}).exitCode, 0);
    // flac itself reads the mask back.
    const std::string decoded = dir.file("decoded.wav");
    mustRun({"flac", "-s", "-d", "-o", decoded, flac});
    EXPECT_EQ(layoutOf(decoded), "3.1");
    EXPECT_TRUE(ffmpegDecode(decoded, "s16le") == ffmpegDecode(source, "s16le"));
    // And so do we.
    r = cli(home, {"convert", "-q", "-f", "wav", "-o", dir.file("wav"), flac});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(layoutOf(dir.file("wav/three1.wav")), "3.1");
    EXPECT_TRUE(ffmpegDecode(dir.file("wav/three1.wav"), "s16le") == ffmpegDecode(source, "s16le"));
}

struct TwoChannelCase {
    const char* format;
    bool downmix;
    const char* refusal;  // empty: converts to stereo
};

TEST(SurroundCli, OutputsThatHoldTwoRefuseSurroundUnlessItIsMixedAndAMixStaysAMix) {
    TempDir home, dir;
    const std::string source = makeSource(dir, "six.flac", 6, kTones, 1);
    const TwoChannelCase cases[] = {
        {"mp3", false,
         "six.flac has 6 channels; MP3 holds two: turn on 'Mix surround to stereo' or pick "
         "FLAC, WAV, Ogg, Opus or M4A"},
        {"wma", false,
         "six.flac has 6 channels; WMA holds two: turn on 'Mix surround to stereo' or pick "
         "FLAC, WAV, Ogg, Opus or M4A"},
        {"ape", false, "six.flac has 6 channels; APE holds two: turn on"},
        {"mp3", true, ""},
        // The mix was asked for: an output that could keep six channels gets two.
        {"flac", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.downmix ? " mixed" : ""));
        const std::string folder = dir.file(c.downmix ? "mixed" : "kept");
        const std::string set = c.downmix ? "downmix=1" : "downmix=0";
        const auto dry =
            cli(home, {"convert", "--dry-run", "-f", c.format, "--set", set, "-o", folder, source});
        const auto r = cli(home, {"convert", "-f", c.format, "--set", set, "-o", folder, source});
        const std::string output = folder + "/six." + c.format;
        if (*c.refusal) {
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_NE(dry.out.find(std::string("fails: ") + c.refusal), std::string::npos)
                << dry.out;
            EXPECT_FALSE(fs::exists(output));
        } else {
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(dry.out.find("fails"), std::string::npos) << dry.out;
            EXPECT_EQ(probe(output).at("channels"), "2");
        }
    }
}

TEST(SurroundCli, FourChannelWavPackListsAndConvertsBitExact) {
    TempDir home, dir;
    const std::string wav = makeSource(dir, "quad.wav", 4, {300, 500, 700, 1100}, 1);
    const std::string wv = dir.file("quad.wv");
    mustRun({"wavpack", "-q", "-y", wav, "-o", wv});
    const auto info = cli(home, {"info", wv});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("valid:       yes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("channels:    4"), std::string::npos) << info.out;
    const auto r = cli(home, {"convert", "-q", "-f", "flac", "-o", dir.file("out"), wv});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string flac = dir.file("out/quad.flac");
    EXPECT_EQ(probe(flac).at("channels"), "4");
    EXPECT_EQ(layoutOf(flac), "quad");
    EXPECT_TRUE(ffmpegDecode(flac, "s16le") == ffmpegDecode(wav, "s16le")) << "bit-exact";
}

}  // namespace
}  // namespace sonomorph
