// Files as people own them: tags other tools read, damaged files that still play, and
// codec libraries that talk. Each fixture is small and made here.
#include <filesystem>

#include "clikit.h"
#include "support/id3v2_build.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
using namespace std::string_literals;
namespace fs = std::filesystem;

class RealWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const std::string wav = dir->file("tone.wav");
        ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                       "440", "gain", "-6"})
                      .exitCode,
                  0);
        ASSERT_EQ(run({"lame", "--quiet", "-b", "128", wav, dir->file("tone.mp3")}).exitCode, 0);
    }
    static void TearDownTestSuite() { delete dir; }

    /// A copy of the plain MP3 with `tag` in front.
    std::string taggedMp3(const std::string& name, const std::string& tag) const {
        const auto audio = readFile(dir->file("tone.mp3"));
        std::vector<uint8_t> bytes(tag.begin(), tag.end());
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        writeFile(home_.file(name), bytes);
        return home_.file(name);
    }

    std::map<std::string, std::string> info(const std::string& path) const {
        const auto objects = parseInfoJson(cli(home_, {"info", "--json", path}).out);
        return objects.size() == 1 ? objects[0] : std::map<std::string, std::string>();
    }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

std::string deflated(const std::string& data) {
    // zlib's stored (uncompressed) block form: valid for any inflater, no library needed.
    std::string out = "\x78\x01"s;
    out += '\x01';
    const auto n = static_cast<uint16_t>(data.size());
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += data;
    uint32_t a = 1, b = 0;  // Adler-32
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
}

// What other tag readers show for tags that several taggers write.
TEST_F(RealWorld, Id3v2TagsReadAsOtherToolsReadThem) {
    using namespace test::id3;
    struct Case {
        const char* name;
        std::string tag;
        std::string title, genre;
    };
    const Case cases[] = {
        {"genre_reference", tag(3, 0, frame3("TCON", latin1("(13)"))), "", "Pop"},
        {"genre_number_v24", tag(4, 0, frame4("TCON", latin1("13"))), "", "Pop"},
        {"genre_refined", tag(3, 0, frame3("TCON", latin1("(13)Pop"))), "", "Pop"},
        {"genre_with_parentheses", tag(3, 0, frame3("TCON", latin1("Rock (live)"))), "",
         "Rock (live)"},
        {"genres_v24_list", tag(4, 0, frame4("TCON", "\3Jazz\0Rock"s)), "", "Jazz"},
        {"titles_v24_list", tag(4, 0, frame4("TIT2", "\3First\0Second"s)), "First", ""},
        {"compressed_v23", tag(3, 0, frame3("TIT2", be32(7) + deflated(latin1("Zipped")), 0x80)),
         "Zipped", ""},
        {"compressed_v24",
         tag(4, 0, frame4("TIT2", syncsafe(7) + deflated(latin1("Zipped")), 0x09)), "Zipped", ""},
        {"data_length_v24", tag(4, 0, frame4("TIT2", syncsafe(6) + latin1("Sized"), 0x01)), "Sized",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = info(taggedMp3(std::string(c.name) + ".mp3", c.tag));
        EXPECT_EQ(o["valid"], "true");
        EXPECT_EQ(o["duration"], "1");
        EXPECT_EQ(o["tag.title"], c.title);
        EXPECT_EQ(o["tag.genre"], c.genre);
    }
}

// The ffmpeg command's ADPCM WAV states a byte rate by which a 1 s file would last about
// 3 s; its fact chunk counts the samples.
TEST_F(RealWorld, CompressedWavListsTheFactDurationAndConvertsLikeFfmpeg) {
    const std::string source = home_.file("ima.wav");
    ASSERT_EQ(
        run({"ffmpeg", "-v", "error", "-i", dir->file("tone.wav"), "-c:a", "adpcm_ima_wav", source})
            .exitCode,
        0);
    auto o = info(source);
    EXPECT_EQ(o["valid"], "true");
    EXPECT_EQ(o["duration"], "1");

    fs::create_directories(home_.file("out"));
    const auto r = cli(home_, {"convert", "-q", "-f", "wav", "-o", home_.file("out"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto ours = waveData(home_.file("out/ima.wav"));
    const auto theirs = ffmpegDecode(source, "s16le");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

/// The metadata blocks of a FLAC file: offset of each header, type, stated length.
struct FlacBlock {
    size_t offset;
    int type;
    uint32_t length;
};
std::vector<FlacBlock> flacBlocks(const std::vector<uint8_t>& bytes) {
    std::vector<FlacBlock> blocks;
    for (size_t pos = 4; pos + 4 <= bytes.size();) {
        const uint32_t length = bytes[pos + 1] << 16 | bytes[pos + 2] << 8 | bytes[pos + 3];
        blocks.push_back({pos, bytes[pos] & 0x7F, length});
        if (bytes[pos] & 0x80) break;
        pos += 4 + length;
    }
    return blocks;
}

// Taggers have written FLAC files whose block lengths do not match the blocks: the
// comments and the audio are still found, and the audio converts unchanged.
TEST_F(RealWorld, FlacWithWrongBlockLengthsListsItsTagsAndConvertsItsAudio) {
    const std::string good = home_.file("good.flac");
    ASSERT_EQ(run({"flac", "-s", "--padding=200", "-T", "TITLE=Hello", "-T", "ARTIST=Someone", "-o",
                   good, dir->file("tone.wav")})
                  .exitCode,
              0);
    // A 1x1 PNG for the PICTURE block.
    writeFile(
        home_.file("pixel.png"),
        std::vector<uint8_t>{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                             0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                             0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00,
                             0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00,
                             0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49,
                             0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82});
    ASSERT_EQ(run({"metaflac", "--import-picture-from=" + home_.file("pixel.png"), good}).exitCode,
              0);
    const auto original = readFile(good);
    const auto blocks = flacBlocks(original);
    ASSERT_EQ(blocks.size(), 5u);  // STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PICTURE, PADDING
    const auto reference = ffmpegDecode(good, "s16le");
    ASSERT_FALSE(reference.empty());

    struct Case {
        const char* name;
        int type;               // the block whose length is wrong
        int delta;              // added to its length
        bool truncate = false;  // cut the file after the metadata: no audio at all
    };
    const Case cases[] = {
        {"comment_too_long", 4, 10},      {"comment_far_too_long", 4, 300},
        {"comment_too_short", 4, -10},    {"comment_length_zero", 4, -73},
        {"picture_too_short", 6, -20},    {"picture_too_long", 6, 40},
        {"padding_too_long", 1, 60},      {"padding_too_short", 1, -50},
        {"no_audio_behind", 4, 10, true},
    };
    fs::create_directories(home_.file("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = original;
        const auto block = *std::find_if(blocks.begin(), blocks.end(),
                                         [&](const FlacBlock& b) { return b.type == c.type; });
        const uint32_t length = static_cast<uint32_t>(static_cast<int>(block.length) + c.delta);
        bytes[block.offset + 1] = static_cast<uint8_t>(length >> 16);
        bytes[block.offset + 2] = static_cast<uint8_t>(length >> 8);
        bytes[block.offset + 3] = static_cast<uint8_t>(length);
        if (c.truncate) bytes.resize(blocks.back().offset + 4 + blocks.back().length);
        const std::string source = home_.file(std::string(c.name) + ".flac");
        writeFile(source, bytes);

        auto o = info(source);
        if (c.truncate) {
            EXPECT_EQ(o["valid"], "false");
            continue;
        }
        EXPECT_EQ(o["valid"], "true");
        EXPECT_EQ(o["duration"], "1");
        EXPECT_EQ(o["tag.title"], "Hello");
        EXPECT_EQ(o["tag.artist"], "Someone");
        const auto r = cli(home_, {"convert", "-q", "-f", "wav", "-o", home_.file("out"), source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(waveData(home_.file("out/" + std::string(c.name) + ".wav")) == reference);
    }
    // Where the reference decoder finds all the audio of a damaged file, so do we.
    const auto theirs = run({"flac", "-s", "-d", "-F", "-f", "-o", home_.file("ref.wav"),
                             home_.file("padding_too_short.flac")});
    EXPECT_EQ(theirs.exitCode, 0) << theirs.err;
    EXPECT_TRUE(waveData(home_.file("ref.wav")) ==
                waveData(home_.file("out/padding_too_short.wav")));
}

// Internet radio saved to disk: one Vorbis stream per song, one after another.
TEST_F(RealWorld, ChainedOggVorbisListsTheWholeLengthAndConvertsEveryStream) {
    std::vector<uint8_t> chained;
    for (const auto& [seconds, title] : {std::pair{"2", "First song"}, {"1", "Second song"}}) {
        const std::string wav = home_.file(std::string(seconds) + ".wav");
        const std::string ogg = home_.file(std::string(seconds) + ".ogg");
        ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", seconds,
                       "sine", "300"})
                      .exitCode,
                  0);
        ASSERT_EQ(run({"oggenc", "-Q", "-t", title, "-o", ogg, wav}).exitCode, 0);
        const auto bytes = readFile(ogg);
        chained.insert(chained.end(), bytes.begin(), bytes.end());
    }
    const std::string source = home_.file("radio.ogg");
    writeFile(source, chained);
    // The reference decoder plays every stream of the chain (raw 16-bit little-endian).
    ASSERT_EQ(run({"oggdec", "-Q", "-R", "-o", home_.file("radio.raw"), source}).exitCode, 0);
    const auto expected = readFile(home_.file("radio.raw"));
    ASSERT_FALSE(expected.empty());

    auto o = info(source);
    EXPECT_EQ(o["valid"], "true");
    EXPECT_EQ(o["duration"], "3");
    EXPECT_EQ(o["tag.title"], "First song");

    fs::create_directories(home_.file("out"));
    const auto r = cli(home_, {"convert", "-q", "-f", "wav", "-o", home_.file("out"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto ours = waveData(home_.file("out/radio.wav"));
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected);
}

// A loud 24-bit stereo file at Insane would decode differently in players that keep
// 32-bit prediction sums: it is written at Extra High.
TEST_F(RealWorld, LoudStereo24BitApeAtInsaneIsSavedWhereEveryDecoderAgrees) {
    const std::string source = home_.file("loud24.wav");
    ASSERT_EQ(run({"sox", "-n",   "-r",   "48000", "-c",   "2",     "-b", "24", source, "synth",
                   "0.5", "sine", "3000", "sine",  "5700", "remix", "1",  "2",  "gain", "-0.1"})
                  .exitCode,
              0);
    fs::create_directories(home_.file("out"));
    const auto r = cli(home_, {"convert", "-f", "ape", "--set", "apecompression=5", "-o",
                               home_.file("out"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Done!"), std::string::npos) << r.out;
    const std::string output = home_.file("out/loud24.ape");
    EXPECT_EQ(probe(output)["codec_name"], "ape");
    EXPECT_TRUE(ffmpegDecode(output, "s24le") == waveData(source));
    auto o = info(output);
    EXPECT_EQ(o["format"], "\"APE : Extra High\"");
}

// A damaged MP3 makes FFmpeg's decoder complain; those lines are for diagnosis only.
TEST_F(RealWorld, LibraryLogLinesShowOnlyWithVerbose) {
    auto bytes = readFile(dir->file("tone.mp3"));
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000 && i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    writeFile(home_.file("damaged.mp3"), bytes);
    fs::create_directories(home_.file("out"));

    const std::vector<std::string> convert{"convert",
                                           "-q",
                                           "-f",
                                           "wav",
                                           "--overwrite",
                                           "replace",
                                           "-o",
                                           home_.file("out"),
                                           home_.file("damaged.mp3")};
    // The damage itself is reported in our words: the entry ends damaged.
    auto r = cli(home_, convert);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("decoding error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" @ 0x"), std::string::npos) << r.err;
    EXPECT_EQ(cli(home_, {"info", home_.file("damaged.mp3")}).err, "");

    auto verbose = convert;
    verbose.insert(verbose.begin(), "-v");
    r = cli(home_, verbose);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[mp3"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sonomorph
