/*
 * Tests reading and writing FLAC metadata through TFLACfile, saveFLACTags and getFLACTags against
 * files made or checked with the flac, metaflac and mutagen tools. Helpers encode generated PCM to
 * FLAC, decode its audio, list its block layout and padding, and rebuild a file with chosen
 * metadata blocks. They do this by walking the block headers that follow the 42 bytes of marker
 * and STREAMINFO. Reading tests cover shared test files, comments from other writers, unknown
 * block types and damaged block lengths. Writing tests check that the audio stays identical and
 * that padding is reused in place where it fits, else the file is rewritten with 4096 bytes of
 * fresh padding. Failed writes must leave every file as it was.
 */
#include "formats/flac/flac_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pcmgen.h"
#include "support/tag_media.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// --- Making and inspecting FLAC files with tools other than ours ---------------------------

std::string makeFlac(const TempDir& dir, const std::string& name,
                     std::vector<std::string> options = {"--no-padding", "--no-seektable"}) {
    // 16-bit stereo samples from makeSamples(16, 2, 12000) are written as a 44100 Hz WAV and
    // encoded with the flac tool. The default options leave no padding or seek table, so only the
    // comment block follows STREAMINFO. Passing {} keeps the tool's own padding.
    test::writeFile(
        dir.file(name + ".wav"),
        test::wavFile(test::packPcm(test::makeSamples(16, 2, 12000), 16), 16, 2, 44100));
    std::vector<std::string> cmd{"flac", "-s", "-f", "-o", dir.file(name + ".flac")};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(dir.file(name + ".wav"));
    EXPECT_EQ(test::run(cmd).exitCode, 0);
    return dir.file(name + ".flac");
}

std::vector<uint8_t> decodedAudio(const std::string& path) {
    // Raw little-endian signed PCM on stdout lets two files' audio be compared byte for byte,
    // whatever their metadata.
    const auto r = test::run(
        {"flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

bool verifies(const std::string& path) {
    return test::run({"flac", "-t", "-s", path}).exitCode == 0;
}

// Block names after STREAMINFO as metaflac lists them, e.g. "VORBIS_COMMENT PADDING".
std::string layout(const std::string& path) {
    // Picks the NAME from each "type: N (NAME)" line metaflac prints, skips STREAMINFO and joins
    // the rest with single spaces.
    const auto r = test::run({"metaflac", "--list", path});
    std::string out;
    const std::regex type("type: [0-9]+ \\(([A-Z_]+)\\)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), type), end; it != end; ++it)
        if ((*it)[1] != "STREAMINFO") out += (out.empty() ? "" : " ") + (*it)[1].str();
    return out;
}

int64_t lastPaddingLength(const std::string& path) {
    // Takes the last "length:" among the listed PADDING blocks, or -1 when there is none.
    const auto r = test::run({"metaflac", "--list", "--block-type=PADDING", path});
    std::string last;
    const std::regex length("length: ([0-9]+)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), length), end; it != end; ++it)
        last = (*it)[1];
    return last.empty() ? -1 : std::stoll(last);
}

// The comments as mutagen reads them, one "name=value" a line, in file order.
std::string mutagenComments(const std::string& path) {
    // Iterating the tags as pairs keeps repeated names and their order, so the result shows
    // exactly what was written.
    const auto r = test::python(
        "import sys, mutagen.flac\n"
        "f = mutagen.flac.FLAC(sys.argv[1])\n"
        "sys.stdout.buffer.write(''.join(k + '=' + v + '\\n' for k, v in f.tags).encode())\n",
        {path});
    return r.out;
}

// A FLAC file rebuilt with the metadata blocks given, around another file's audio.
struct Block {
    int type;
    std::vector<uint8_t> data;
};

// Starts at offset 42, where the block after STREAMINFO begins. Each header is one byte of
// last-flag (0x80) and type (low 7 bits), then a 24-bit big-endian length. Returns the body of the
// first type 4 block, or empty when STREAMINFO is last or no such block exists.
std::vector<uint8_t> commentBlockOf(const std::vector<uint8_t>& file) {
    size_t pos = 42;
    // Byte 4 is STREAMINFO's header; its last flag tells whether any block follows.
    bool last = file[4] & 0x80;
    while (!last) {
        const int type = file[pos] & 0x7F;
        last = file[pos] & 0x80;
        const size_t length =
            size_t{file[pos + 1]} << 16 | size_t{file[pos + 2]} << 8 | file[pos + 3];
        if (type == 4)
            return {file.begin() + static_cast<long>(pos) + 4,
                    file.begin() + static_cast<long>(pos + 4 + length)};
        pos += 4 + length;
    }
    return {};
}

// Skips every metadata block the same way and returns the offset just past the last, where the
// audio frames begin.
size_t audioOffsetOf(const std::vector<uint8_t>& file) {
    size_t pos = 42;
    bool last = file[4] & 0x80;
    while (!last) {
        last = file[pos] & 0x80;
        pos += 4 + (size_t{file[pos + 1]} << 16 | size_t{file[pos + 2]} << 8 | file[pos + 3]);
    }
    return pos;
}

// Keeps the 42 bytes of marker and STREAMINFO and writes the given blocks in order, then appends
// the original audio. For example, {VC, PAD100} with a 40-byte comment gives headers at 42 and 86
// and audio from 190.
void rebuild(const std::string& path, const std::vector<Block>& blocks) {
    const auto file = test::readFile(path);
    std::vector<uint8_t> out(file.begin(), file.begin() + 42);
    // STREAMINFO's last flag must be set exactly when no block follows, or readers would look for
    // a header in the audio.
    out[4] = blocks.empty() ? 0x80 : 0x00;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        // Only the final block carries the last flag, so a reader stops there and finds the audio
        // next.
        out.push_back(static_cast<uint8_t>(b.type | (i + 1 == blocks.size() ? 0x80 : 0)));
        out.push_back(static_cast<uint8_t>(b.data.size() >> 16));
        out.push_back(static_cast<uint8_t>(b.data.size() >> 8));
        out.push_back(static_cast<uint8_t>(b.data.size()));
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    out.insert(out.end(), file.begin() + static_cast<long>(audioOffsetOf(file)), file.end());
    test::writeFile(path, out);
}

// A PADDING block is type 1 with n zero bytes. The APPLICATION block is type 2 with a four-byte id
// followed by data.
Block padding(size_t n) { return {1, std::vector<uint8_t>(n, 0)}; }
Block application() { return {2, {'t', 'e', 's', 't', 1, 2, 3, 4, 5}}; }

// Non-ASCII values and a track with a total, so the written comments exercise UTF-8 and a slash in
// a value.
const TagFrame kTags{"Été — 夏の歌", "Ærø & Co", "Ψυχή", "7/12", "2024", "Chanson"};

// The comment list saveFLACTags must write, in this fixed order. The track keeps its "/12" total,
// and any change in the writer's field order fails the mutagen comparison.
std::string expectedComments(const TagFrame& t) {
    return "TRACKNUMBER=" + t.track + "\nARTIST=" + t.artist + "\nALBUM=" + t.album +
           "\nTITLE=" + t.title + "\nDATE=" + t.year + "\nGENRE=" + t.genre + "\n";
}

// --- Reading ------------------------------------------------------------------------------

TEST(FLACfileRead, StreamInfoAndDerivedFacts) {
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(test::testdata("flac/sinewave.flac")));
    EXPECT_TRUE(f.isValid());
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.samples, 156556u);
    // Duration is samples over rate: 156556 / 44100 = 3.550 seconds.
    EXPECT_NEAR(f.duration(), 3.55, 0.001);
    EXPECT_EQ(f.bitRate, 145);
    EXPECT_EQ(f.fileSize,
              static_cast<int64_t>(fs::file_size(test::testdata("flac/sinewave.flac"))));
    // Audio begins with a frame sync code.
    const auto bytes = test::readFile(test::testdata("flac/sinewave.flac"));
    ASSERT_LT(f.audioOffset + 1, static_cast<int64_t>(bytes.size()));
    // A FLAC frame begins with the 14-bit sync code, so byte 0 is 0xFF and byte 1 is 0xF8 or 0xF9.
    // The mask 0xFE ignores the blocking-strategy bit.
    EXPECT_EQ(bytes[f.audioOffset], 0xFF);
    EXPECT_EQ(bytes[f.audioOffset + 1] & 0xFE, 0xF8);
}

TEST(FLACfileRead, CommentsWrittenByOtherTools) {
    TempDir dir;
    const auto path = makeFlac(dir, "tagged");
    // Two TITLE entries, names in mixed case and names beyond the usual six are written.
    ASSERT_EQ(test::run({"metaflac", "--set-tag=title=Première", "--set-tag=TITLE=Seconde",
                         "--set-tag=Artist=Ørsted", "--set-tag=ALBUMARTIST=Various",
                         "--set-tag=LYRICS=la la", "--set-tag=TRACKNUMBER=3", path})
                  .exitCode,
              0);
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(path));
    EXPECT_TRUE(f.hasTags);
    EXPECT_NE(f.vendor.find("libFLAC"), std::string::npos);
    EXPECT_EQ(f.field("TITLE"), "Première");  // the first one wins, names in any case
    EXPECT_EQ(f.field("ARTIST"), "Ørsted");
    EXPECT_EQ(f.field("LYRICS"), "la la");
    EXPECT_EQ(f.field("TRACKNUMBER"), "3");
    using Pair = std::pair<std::string, std::string>;
    // The repeated TITLE and ALBUMARTIST go to extraFields in file order, while LYRICS and
    // TRACKNUMBER are reached through field().
    EXPECT_EQ(f.extraFields, (std::vector<Pair>{{"TITLE", "Seconde"}, {"ALBUMARTIST", "Various"}}));

    // mutagen's writing, non-ASCII included.
    test::python(
        "import sys, mutagen.flac\n"
        "f = mutagen.flac.FLAC(sys.argv[1])\n"
        "f.delete()\n"
        "f['TITLE'] = '日本語のタイトル'\n"
        "f['GENRE'] = 'Électro'\n"
        "f['DESCRIPTION'] = 'ünïcödé'\n"
        "f.save()\n",
        {path});
    // Reading into the same object must replace everything, so the earlier ARTIST and extraFields
    // are gone after mutagen deletes and resaves the tags.
    ASSERT_TRUE(f.readFromFile(path));
    EXPECT_EQ(f.field("TITLE"), "日本語のタイトル");
    EXPECT_EQ(f.field("GENRE"), "Électro");
    EXPECT_EQ(f.field("DESCRIPTION"), "ünïcödé");
    EXPECT_EQ(f.field("ARTIST"), "");
    EXPECT_TRUE(f.extraFields.empty());
}

struct SharedFacts {
    std::string file;
    bool valid;
    std::string artist;
};

class FLACfileShared : public testing::TestWithParam<SharedFacts> {};

// Each shared file either reads with the stated first ARTIST or is refused, and isValid must agree
// with readFromFile's result.
TEST_P(FLACfileShared, ReadAsStatedOrRefused) {
    const auto& s = GetParam();
    TFLACfile f;
    EXPECT_EQ(f.readFromFile(test::testdata("flac/" + s.file)), s.valid);
    EXPECT_EQ(f.isValid(), s.valid);
    if (s.valid) {
        EXPECT_EQ(f.field("ARTIST"), s.artist);
    }
}

INSTANTIATE_TEST_SUITE_P(Testdata, FLACfileShared,
                         testing::Values(SharedFacts{"full.flac", true, "the artist"},
                                         SharedFacts{"sample.flac", true, "Test Artist"},
                                         SharedFacts{"multiple-vc.flac", true, "Artist 1"},
                                         SharedFacts{"flac_with_id3v2.flac", true, "Foo artist"},
                                         SharedFacts{"zero-sized-padding.flac", true, ""},
                                         SharedFacts{"picture.flac", true, "Led Zeppelin"},
                                         SharedFacts{"52-overwritten-metadata.flac", true,
                                                     "Giora Feidman"},
                                         SharedFacts{"bad-streaminfo.flac", false, ""},
                                         SharedFacts{"ooming-header.flac", false, ""}),
                         [](const auto& info) {
                             // Parameter names may hold only letters, digits and '_', so every
                             // other character of the file name becomes '_'.
                             return std::regex_replace(info.param.file, std::regex("[^A-Za-z0-9]"),
                                                       "_");
                         });

TEST(FLACfileRead, SharedFilesKeepEveryCommentSomewhere) {
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(test::testdata("flac/sample.flac")));
    EXPECT_EQ(f.field("TITLE"), "Test Title");
    EXPECT_EQ(f.field("TRACKNUMBER"), "03");
    EXPECT_EQ(f.field("DESCRIPTION"), "Test Comment");
    EXPECT_EQ(f.field("COMPOSER"), "Test Composer");
    ASSERT_TRUE(f.readFromFile(test::testdata("flac/multiple-vc.flac")));
    // The file holds two comment blocks: extraComments must be set, and the second block's ARTIST
    // goes to extraFields.
    EXPECT_TRUE(f.extraComments);
    EXPECT_EQ(f.extraFields,
              (std::vector<std::pair<std::string, std::string>>{{"ARTIST", "Artist 2"}}));
    ASSERT_TRUE(f.readFromFile(test::testdata("flac/flac_with_id3v2.flac")));
    // A file with an ID3v2 tag in front still reads, with the tag's size recorded.
    EXPECT_GT(f.id3v2Size, 0);
}

TEST(FLACfileRead, UnknownBlockTypeMakesTheFileInvalid) {
    TempDir dir;
    const auto path = makeFlac(dir, "odd");
    const auto comment = commentBlockOf(test::readFile(path));
    // Type 7 is a reserved FLAC block type. Reading must fail, and saving must then refuse and
    // leave the bytes as they were, even after a field is set.
    rebuild(path, {{4, comment}, {7, {1, 2, 3}}});
    const auto before = test::readFile(path);
    TFLACfile f;
    EXPECT_FALSE(f.readFromFile(path));
    EXPECT_FALSE(f.isValid());
    f.field("TITLE") = "never written";
    EXPECT_FALSE(f.saveToFile(path));
    EXPECT_EQ(test::readFile(path), before);
}

// A stated block length that does not fit the block is mended from the block's content
// or the first audio frame; such a file is read but never written to.
TEST(FLACfileRead, WrongBlockLengthsAreMendedForReadingOnly) {
    TempDir dir;
    const auto path = makeFlac(dir, "mended");
    const auto comment = commentBlockOf(test::readFile(path));
    ASSERT_FALSE(comment.empty());
    // The layout is STREAMINFO, comment, then 100 bytes of padding, so the comment header sits at
    // 42 and the padding header at 42 + 4 + comment size.
    rebuild(path, {{4, comment}, padding(100)});
    const auto good = test::readFile(path);
    const size_t audio = audioOffsetOf(good);
    const size_t commentHeader = 42;
    const size_t paddingHeader = commentHeader + 4 + comment.size();

    struct Case {
        const char* name;
        size_t header;  // the block header whose length is changed
        int delta;
    };
    // Each case alters one stated length: the comment 7 longer or shorter, the padding 9 longer or
    // 30 shorter, or the padding cut to 0. The true audio offset and comment size must still be
    // found.
    const Case cases[] = {
        {"comment_long", commentHeader, 7},    {"comment_short", commentHeader, -7},
        {"padding_long", paddingHeader, 9},    {"padding_short", paddingHeader, -30},
        {"padding_zero", paddingHeader, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        // The 24-bit length is read big-endian, shifted by delta and written back; -100 on the
        // 100-byte padding gives 0.
        const uint32_t length =
            (bytes[c.header + 1] << 16 | bytes[c.header + 2] << 8 | bytes[c.header + 3]) + c.delta;
        bytes[c.header + 1] = static_cast<uint8_t>(length >> 16);
        bytes[c.header + 2] = static_cast<uint8_t>(length >> 8);
        bytes[c.header + 3] = static_cast<uint8_t>(length);
        test::writeFile(path, bytes);
        TFLACfile f;
        ASSERT_TRUE(f.readFromFile(path));
        EXPECT_TRUE(f.repaired);
        EXPECT_EQ(f.audioOffset, static_cast<int64_t>(audio));
        EXPECT_EQ(f.commentSize, static_cast<int64_t>(comment.size()));
        EXPECT_FALSE(f.vendor.empty());
        f.field("TITLE") = "never written";
        EXPECT_FALSE(f.saveToFile(path));
        // A refused save must leave the damaged bytes exactly as written, not a mended copy.
        EXPECT_EQ(test::readFile(path), bytes);
    }
    // The undamaged file is read as it stands.
    test::writeFile(path, good);
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(path));
    EXPECT_FALSE(f.repaired);
    EXPECT_EQ(f.audioOffset, static_cast<int64_t>(audio));
}

// A file whose bytes after STREAMINFO are zeros (a download space was made for but never
// filled) reads as a run of four-byte blocks that each need a repair. Each repair once
// copied and searched the rest of the file: minutes for this half megabyte. The audio
// is still found when it follows the zeros.
TEST(FLACfileRead, ZeroedMetadataAreaIsSearchedOnce) {
    TempDir dir;
    const auto path = makeFlac(dir, "zeroed");
    const auto good = test::readFile(path);
    const size_t zeros = 512 * 1024;
    std::vector<uint8_t> bytes(good.begin(), good.begin() + 42);
    // With STREAMINFO not last, the zeros read as headers of type 0 with length 0.
    bytes[4] = 0x00;  // STREAMINFO is not the last block
    bytes.resize(bytes.size() + zeros);
    test::writeFile(path, bytes);
    TFLACfile f;
    // Zeros with no audio after them must fail to read.
    EXPECT_FALSE(f.readFromFile(path));

    bytes.insert(bytes.end(), good.begin() + static_cast<long>(audioOffsetOf(good)), good.end());
    test::writeFile(path, bytes);
    ASSERT_TRUE(f.readFromFile(path));
    EXPECT_TRUE(f.repaired);
    // Appended after the zeros, the audio must be found at 42 + 524288.
    EXPECT_EQ(f.audioOffset, static_cast<int64_t>(42 + zeros));
}

// --- Writing ------------------------------------------------------------------------------

struct WriteCase {
    std::string name;
    std::string source;               // "made" for a file made here, else a shared test file
    std::vector<std::string> blocks;  // layout to build: "VC", "PAD<n>", "APP"; empty: as made
    // Block names metaflac lists after the save, STREAMINFO excluded.
    std::string layoutAfter;
    bool inPlace;       // the file keeps its size
    bool freshPadding;  // a rewrite puts 4096 bytes of padding last
};

class FLACfileWrite : public testing::TestWithParam<WriteCase> {};

// Builds the source layout and records the decoded audio and bytes. After saving kTags, it checks
// that the flac tool still verifies the file, the audio is identical, and the layout and padding
// match the case. Both mutagen and getFLACTags must read the six values back.
TEST_P(FLACfileWrite, KeepsTheAudioAndReadsBackEverywhere) {
    const auto& c = GetParam();
    TempDir dir;
    std::string path;
    if (c.source == "made") {
        path = makeFlac(dir, "song");
        const auto comment = commentBlockOf(test::readFile(path));
        std::vector<Block> blocks;
        for (const auto& b : c.blocks) {
            if (b == "VC") blocks.push_back({4, comment});
            if (b == "APP") blocks.push_back(application());
            // The "PAD" prefix test is rfind at position 0. The rest is the size, so PAD8192 gives
            // 8192 zero bytes.
            if (b.rfind("PAD", 0) == 0) blocks.push_back(padding(std::stoul(b.substr(3))));
        }
        if (!blocks.empty()) rebuild(path, blocks);
    } else {
        path = dir.file("song.flac");
        fs::copy_file(test::testdata("flac/" + c.source), path);
    }
    ASSERT_TRUE(verifies(path));
    const auto audio = decodedAudio(path);
    const auto before = test::readFile(path);
    TFLACfile original;
    ASSERT_TRUE(original.readFromFile(path));

    ASSERT_TRUE(saveFLACTags(path, kTags));

    EXPECT_TRUE(verifies(path));
    EXPECT_EQ(decodedAudio(path), audio);
    EXPECT_EQ(layout(path), c.layoutAfter);
    if (c.inPlace) {
        EXPECT_EQ(fs::file_size(path), before.size());
    }
    if (c.freshPadding) {
        EXPECT_EQ(lastPaddingLength(path), 4096);
    }
    EXPECT_EQ(mutagenComments(path), expectedComments(kTags));
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(path));
    TagFrame back;
    getFLACTags(f, back);
    EXPECT_EQ(back, kTags);
    // An ID3v2 tag in front of the stream stays as it was.
    EXPECT_EQ(f.id3v2Size, original.id3v2Size);
    const auto after = test::readFile(path);
    // The first id3v2Size bytes must be unchanged; with no ID3v2 tag the size is 0 and nothing is
    // compared.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + original.id3v2Size, after.begin()));
}

// Rows marked in place have padding large enough for the new comments. The 20-byte padding and the
// rows without padding are rewritten with 4096 bytes. The expected layouts put the comment block
// after APPLICATION and PICTURE blocks, with a single padding block last.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FLACfileWrite,
    testing::Values(
        // As our writer leaves it: only the vendor's comment block, no padding.
        WriteCase{"writer_output", "made", {}, "VORBIS_COMMENT PADDING", false, true},
        WriteCase{"padding_after_comment",
                  "made",
                  {"VC", "PAD8192"},
                  "VORBIS_COMMENT PADDING",
                  true,
                  false},
        WriteCase{"padding_before_comment",
                  "made",
                  {"PAD3000", "APP", "VC"},
                  "APPLICATION VORBIS_COMMENT PADDING",
                  true,
                  false},
        WriteCase{"two_paddings",
                  "made",
                  {"VC", "PAD3000", "APP", "PAD100"},
                  "APPLICATION VORBIS_COMMENT PADDING",
                  true,
                  false},
        WriteCase{"padding_too_small",
                  "made",
                  {"APP", "VC", "PAD20"},
                  "APPLICATION VORBIS_COMMENT PADDING",
                  false,
                  true},
        WriteCase{
            "two_comment_blocks", "multiple-vc.flac", {}, "VORBIS_COMMENT PADDING", true, false},
        WriteCase{
            "id3v2_in_front", "flac_with_id3v2.flac", {}, "VORBIS_COMMENT PADDING", true, false},
        // Pictures and padding but no comment block.
        WriteCase{"pictures_no_comments",
                  "image.flac",
                  {},
                  "PICTURE PICTURE VORBIS_COMMENT PADDING",
                  false,
                  true}),
    [](const auto& info) { return info.param.name; });

// The first save rewrites the file with 4096 bytes of padding. Growing TITLE by 4095 bytes still
// fits in place, leaving 1 byte. Growing it by 4096 would leave a zero-length padding block, so a
// rewrite is expected: the file grows by 4096 and its padding is 4096 again.
TEST(FLACfileWrite, PaddingThatWouldBecomeEmptyForcesARewrite) {
    TempDir dir;
    const auto path = makeFlac(dir, "fit");
    TFLACfile f;
    f.field("TITLE") = "start";
    ASSERT_TRUE(f.saveToFile(path));  // rewrite: 4096 bytes of padding after the comments
    ASSERT_EQ(lastPaddingLength(path), 4096);
    const auto size = fs::file_size(path);
    fs::copy_file(path, dir.file("copy.flac"));

    // 4095 more bytes still leave one byte of padding: in place.
    f.field("TITLE") = "start" + std::string(4095, 'x');
    ASSERT_TRUE(f.saveToFile(path));
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(lastPaddingLength(path), 1);
    EXPECT_TRUE(verifies(path));

    // Exactly the padding's size more would leave none: rewritten with fresh padding.
    f.field("TITLE") = "start" + std::string(4096, 'x');
    // Saving to the untouched copy measures the growth from the 4096-byte padding, not from the 1
    // byte now left in path.
    ASSERT_TRUE(f.saveToFile(dir.file("copy.flac")));
    EXPECT_EQ(fs::file_size(dir.file("copy.flac")), size + 4096);
    EXPECT_EQ(lastPaddingLength(dir.file("copy.flac")), 4096);
    EXPECT_TRUE(verifies(dir.file("copy.flac")));
    EXPECT_EQ(decodedAudio(dir.file("copy.flac")), decodedAudio(path));
}

// TYPE is expected to be the twentieth known name and PERFORMER the twenty-first. With basic set,
// only names up to TYPE are written and extraFields are left out. Without it, PERFORMER and MOOD2
// are written, but the extra with a blank name never is.
TEST(FLACfileWrite, BasicWritesOnlyTheFirstTwentyNamesAndNoExtras) {
    TempDir dir;
    const auto path = makeFlac(dir, "basic");
    for (bool basic : {true, false}) {
        TFLACfile f;
        f.field("TITLE") = "t";
        f.field("TYPE") = "twentieth";
        f.field("PERFORMER") = "twenty-first";
        f.extraFields = {{"MOOD2", "extra"}, {" ", "blank name"}};
        ASSERT_TRUE(f.saveToFile(path, basic));
        EXPECT_EQ(mutagenComments(path), basic ? "TITLE=t\nTYPE=twentieth\n"
                                               : "TITLE=t\nTYPE=twentieth\nPERFORMER=twenty-first\n"
                                                 "MOOD2=extra\n");
        EXPECT_TRUE(f.hasTags);
    }
    // A fresh object with no fields writes an empty comment list and must clear hasTags.
    TFLACfile f;
    ASSERT_TRUE(f.saveToFile(path));
    EXPECT_FALSE(f.hasTags);  // written, but no comment
    EXPECT_EQ(mutagenComments(path), "");
}

// Files and folder are made read-only. Both the in-place write (roomy) and the rewrite (tight)
// must fail with the bytes unchanged and no name containing '~' left in the folder.
TEST(FLACfileWrite, ReadOnlyFolderOrVanishedFileLeavesEverythingAsItWas) {
    TempDir dir;
    const auto roomy = makeFlac(dir, "roomy", {});  // padding after the comments: in place
    const auto tight = makeFlac(dir, "tight");      // no padding: a rewrite
    const auto roomyBefore = test::readFile(roomy);
    const auto tightBefore = test::readFile(tight);
    chmod(roomy.c_str(), 0444);
    chmod(tight.c_str(), 0444);
    chmod(dir.path().c_str(), 0555);
    {
        // Both saves run inside this Unprivileged scope.
        test::Unprivileged unprivileged;
        TFLACfile f;
        EXPECT_TRUE(f.readFromFile(roomy));  // reading still works
        EXPECT_FALSE(saveFLACTags(roomy, kTags));
        EXPECT_FALSE(saveFLACTags(tight, kTags));
    }
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(test::readFile(roomy), roomyBefore);
    EXPECT_EQ(test::readFile(tight), tightBefore);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();

    // Saving to a path that does not exist must fail without creating the file.
    EXPECT_FALSE(saveFLACTags(dir.file("vanished.flac"), kTags));
    EXPECT_FALSE(fs::exists(dir.file("vanished.flac")));
}

// Without a comment block, commentIndex is 0 and getFLACTags must leave the caller's six values
// untouched. Once metaflac adds a block holding only TITLE, all six are replaced and the missing
// ones become empty.
TEST(FLACfileTags, RoutingLeavesTheRecordWithoutACommentBlock) {
    TempDir dir;
    const auto path = makeFlac(dir, "bare");
    ASSERT_EQ(test::run({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", path}).exitCode, 0);
    TFLACfile f;
    ASSERT_TRUE(f.readFromFile(path));
    EXPECT_EQ(f.commentIndex, 0);
    TagFrame tags{"keep", "these", "six", "1", "2", "3"};
    const TagFrame before = tags;
    getFLACTags(f, tags);
    EXPECT_EQ(tags, before);

    // A comment block that lacks a value still replaces all six.
    ASSERT_EQ(test::run({"metaflac", "--set-tag=TITLE=only", path}).exitCode, 0);
    ASSERT_TRUE(f.readFromFile(path));
    getFLACTags(f, tags);
    EXPECT_EQ(tags, (TagFrame{"only", "", "", "", "", ""}));
}

}  // namespace
}  // namespace sonomorph
