// Opus through sonomorph-cli: tagged FLAC sources of 44.1 kHz stereo and 48 kHz mono
// (made by sox and flac) to Opus, checked by opusinfo, ffmpeg's decode and levels, and
// mutagen; and the names -f takes for every output format.
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Runs a tool that makes test media; a failure ends the test.
void mustRun(const std::vector<std::string>& argv) {
    // Throwing ends the calling test as well, which a failed ASSERT inside a helper would not do,
    // since that only returns from the helper.
    const auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// Divides the byte count by 2 bytes per sample times the channel count: 192000 bytes of mono give
// 96000 frames.
int64_t decodedFrames(const std::string& path, int channels) {
    return static_cast<int64_t>(ffmpegDecode(path, "s16le").size()) / (2 * channels);
}

// frames is the source's length in samples at rate; it goes to sox as a sample count with an "s"
// suffix.
struct Source {
    std::string name;
    int rate, channels, frames;
    std::vector<std::string> tones;  // sox synth's tones, then further effects
};

TEST(OpusCli, TaggedSourcesBecomeValidGaplessOpusWithTheirLevelsTagsAndPicture) {
    TempDir home;
    // With two tones and remix 1v0.5 2v0.2, the left side is 440 Hz at half level and the right
    // side is 1000 Hz at a fifth.
    const std::vector<Source> sources{
        // A tone of its own and level on each side, so a swap or a lost channel shows.
        {"stereo44",
         44100,
         2,
         44100 * 2 + 777,
         {"sine", "440", "sine", "1000", "remix", "1v0.5", "2v0.2"}},
        {"mono48", 48000, 1, 48000 * 2 + 123, {"sine", "330", "gain", "-6"}},
    };
    // Non-ASCII text in several scripts tests that tags survive the conversion unchanged.
    const TagValues tags{{"title", "Ça plane – 東京"},
                         {"artist", "Motörhead"},
                         {"album", "Ünïcode"},
                         {"track", "7"},
                         {"year", "2004"},
                         {"genre", "Rock"}};
    const std::string cover = home.file("cover.png");
    // One 16×16 red frame is written as a PNG to embed as the cover.
    mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=red:s=16x16",
             "-frames:v", "1", cover});
    std::vector<std::string> args{"convert", "-q", "--verify",      "-f",
                                  "opus",    "-o", home.file("out")};
    for (const auto& s : sources) {
        const std::string wav = home.file(s.name + ".wav");
        // The rate and channels on the null input too, so sox does not convert.
        std::vector<std::string> sox{"sox",
                                     "-r",
                                     std::to_string(s.rate),
                                     "-c",
                                     std::to_string(s.channels),
                                     "-n",
                                     "-b",
                                     "16",
                                     wav,
                                     "synth",
                                     std::to_string(s.frames) + "s"};
        // The tone and effect words follow the length, e.g. "synth 96123s sine 330 gain -6".
        sox.insert(sox.end(), s.tones.begin(), s.tones.end());
        mustRun(sox);
        std::vector<std::string> flac{"flac", "-s", "-o", home.file(s.name + ".flac")};
        // flac's -T writes a Vorbis comment. The keys track and year become TRACKNUMBER and DATE,
        // e.g. -TTRACKNUMBER=7, and the other keys pass unchanged.
        for (const auto& [key, value] : tags)
            flac.push_back("-T" +
                           std::string(key == "track"  ? "TRACKNUMBER"
                                       : key == "year" ? "DATE"
                                                       : key) +
                           "=" + value);
        flac.push_back(wav);
        mustRun(flac);
        // metaflac embeds the PNG in each FLAC, so each output must carry it on.
        mustRun({"metaflac", "--import-picture-from=" + cover, home.file(s.name + ".flac")});
        args.push_back(home.file(s.name + ".flac"));
    }
    const auto r = cli(home, args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    std::vector<std::string> outputs;
    for (const auto& s : sources) outputs.push_back(home.file("out/" + s.name + ".opus"));
    const auto read = mutagenRead(outputs);
    const auto pictures = picturesOf(outputs);
    // The cover file itself is read for its hash, to compare with the picture found in each
    // output.
    const auto coverSeen = picturesOf({cover}).at(0).at(0);
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        SCOPED_TRACE(s.name);
        const auto info = run({"opusinfo", outputs[i]});
        EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
        // A warning on either stream fails the check.
        EXPECT_EQ((info.out + info.err).find("WARNING"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Channels: " + std::to_string(s.channels)), std::string::npos);
        // Gapless: the source's length at 48 kHz, to the sample.
        const double expected = static_cast<double>(s.frames) * 48000 / s.rate;
        // stereo44: 88977 × 48000 / 44100 ≈ 96845.71, so 96845 or 96846 frames pass; mono48 needs
        // 96123 ± 1.
        EXPECT_NEAR(static_cast<double>(decodedFrames(outputs[i], s.channels)), expected, 1.0);
        // The RMS of each channel of the output must be within 0.5 of the WAV source's, which
        // catches a swapped or silent channel.
        const auto want = channelRms(home.file(s.name + ".wav"));
        const auto got = channelRms(outputs[i]);
        ASSERT_EQ(want.size(), static_cast<size_t>(s.channels));
        ASSERT_EQ(got.size(), want.size());
        for (size_t c = 0; c < want.size(); ++c)
            EXPECT_NEAR(got[c], want[c], 0.5) << "channel " << c + 1;
        TagValues seen = read[i];
        seen.erase("metadata_block_picture");  // checked below as a picture
        EXPECT_EQ(seen, tags);
        ASSERT_EQ(pictures[i].size(), 1u);
        EXPECT_EQ(pictures[i][0].sha, coverSeen.sha);
        EXPECT_EQ(pictures[i][0].mime, "image/png");
    }
}

TEST(OpusCli, FormatNamesIgnoreCaseAndTakeTheUsualAliases) {
    TempDir home;
    const std::string wav = home.file("s.wav");
    mustRun({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine", "440"});
    // Each -f name maps to the extension the dry run must show. Case is ignored, and vorbis, oga,
    // wave, mac and aac are aliases.
    const std::map<std::string, std::string> names{
        {"mp3", "mp3"}, {"MP3", "mp3"},   {"wma", "wma"},   {"ogg", "ogg"},   {"Vorbis", "ogg"},
        {"oga", "ogg"}, {"WAV", "wav"},   {"wave", "wav"},  {"amr", "amr"},   {"FLAC", "flac"},
        {"ape", "ape"}, {"APE", "ape"},   {"mac", "ape"},   {"m4a", "m4a"},   {"aac", "m4a"},
        {"AAC", "m4a"}, {"opus", "opus"}, {"OPUS", "opus"}, {"Opus", "opus"},
    };
    for (const auto& [name, extension] : names) {
        SCOPED_TRACE(name);
        const auto r = cli(home, {"convert", "--dry-run", "-f", name, "-o", home.file("out"), wav});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(home.file("out/s." + extension)), std::string::npos) << r.out;
    }
    // Near misses and the empty string must exit with 2, name the bad value and list every
    // accepted format in this order.
    for (const std::string bad : {"vorbis2", "flacc", "", "op", "mp4"}) {
        SCOPED_TRACE(bad);
        const auto r = cli(home, {"convert", "--dry-run", "-f", bad, "-o", home.file("out"), wav});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("unknown format '" + bad + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("mp3|wma|ogg|wav|amr|flac|ape|m4a|opus"), std::string::npos);
    }
}

}  // namespace
}  // namespace sonomorph
