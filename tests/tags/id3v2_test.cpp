/*
 * Checks how TID3v2::readFromFile turns ID3v2 bytes into fields, using tags built in memory with
 * the id3v2_build helpers, tags written by mutagen, and shared sample files. Each test writes a
 * tag followed by kAudio into a TempDir, reads it into a fresh TID3v2 and compares the decoded
 * fields, often through Fields and expectFields. The parameterised ID3v2Read cases cover frame
 * decoding: encodings, fallback frames, compression, unsynchronisation, extended headers and
 * truncated frames. Further tests cover genre references, header-only facts (presence, version,
 * size), round trips of tags mutagen writes, and every shared file compared against mutagen as an
 * oracle.
 */
#include "tags/id3v2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/id3v2_build.h"
#include "support/tag_media.h"

namespace sonomorph {
namespace {

using namespace std::string_literals;
using namespace test::id3;
using test::TempDir;

// Writes each UTF-16 code unit as two bytes, high byte first when bigEndian, and adds no byte
// order mark; callers prepend kLE or kBE themselves. For example, U+041F gives 0x04 0x1F
// big-endian and 0x1F 0x04 little-endian. A character beyond U+FFFF already arrives as two code
// units in a u"" literal, so its surrogate pair is written unchanged.
std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// These are the UTF-16 byte order marks that frame data places after encoding byte 1: kLE marks
// little-endian text and kBE big-endian text.
const std::string kLE = "\xFF\xFE";
const std::string kBE = "\xFE\xFF";
// These bytes follow every tag, so the tag never ends the file and a reader that overruns the tag
// would see non-zero data.
const std::string kAudio = std::string(2000, '\x42');

// The fields a read gives, all compared at once.
struct Fields {
    // trackString holds the TRCK text as read, while track holds its parsed number; the two can
    // disagree, as when "x" or "70000" leaves track at 0.
    std::string title, artist, album, trackString;
    uint16_t track = 0;
    std::string year, genre, comment, link;
};

// The values are listed in the same order as the members of Fields, because the braces initialise
// the aggregate by position.
Fields fieldsOf(const TID3v2& t) {
    return {t.title, t.artist, t.album, t.trackString, t.track, t.year, t.genre, t.comment, t.link};
}

// Each field is compared on its own, so a failure names the field that differs instead of
// reporting a whole-struct mismatch.
void expectFields(const Fields& actual, const Fields& expected) {
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.artist, expected.artist);
    EXPECT_EQ(actual.album, expected.album);
    EXPECT_EQ(actual.trackString, expected.trackString);
    EXPECT_EQ(actual.track, expected.track);
    EXPECT_EQ(actual.year, expected.year);
    EXPECT_EQ(actual.genre, expected.genre);
    EXPECT_EQ(actual.comment, expected.comment);
    EXPECT_EQ(actual.link, expected.link);
}

// tag holds the complete tag bytes with the header included, and name becomes the test-name suffix
// through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct ReadCase {
    const char* name;
    std::string tag;
    Fields expected;
};

class ID3v2Read : public testing::TestWithParam<ReadCase> {};

TEST_P(ID3v2Read, DecodesTheFrames) {
    const auto& c = GetParam();
    TempDir dir;
    test::writeFile(dir.file("a.mp3"), c.tag + kAudio);
    TID3v2 t;
    ASSERT_TRUE(t.readFromFile(dir.file("a.mp3")));
    EXPECT_TRUE(t.exists);
    // The reported size must equal the full built tag, header included, and must not count any of
    // the kAudio bytes that follow it.
    EXPECT_EQ(t.size, static_cast<int32_t>(c.tag.size()));
    expectFields(fieldsOf(t), c.expected);
}

// At 600 characters this title is longer than the 500 bytes the reader keeps of a frame. With the
// encoding byte counted among those 500 bytes, 499 characters remain, which is what both the plain
// and the compressed long-frame cases expect.
const std::string kLongLatin1(600, 'a');

// Produces zlib-format compressed data for the compressed-frame cases, and returns an empty string
// if compress fails.
std::string deflated(const std::string& data) {
    // compressBound gives the worst-case output size; compress then lowers size to the bytes it
    // actually wrote, and the resize trims to that length.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK)
        return {};
    out.resize(size);
    return out;
}
// Concatenates n copies of s; any n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Expected fields are listed as title, artist, album, trackString, track, year, genre, comment,
// link. Worked examples: "70000" does not fit in uint16_t (maximum 65535), so track stays 0 while
// trackString keeps the text. In the UTF-8 long frame, the encoding byte plus 600 text bytes are
// cut to 500, leaving 499 text bytes, which hold 249 two-byte "é" and half of another; that half
// is dropped. FrameLongerThanTheTag keeps 12 bytes: a 10-byte frame header, the encoding byte and
// "C".
INSTANTIATE_TEST_SUITE_P(
    Frames, ID3v2Read,
    testing::Values(
        ReadCase{
            "Latin1Fields",
            tag(3, 0,
                frame3("TIT2", latin1("R\xE4ksm\xF6rg\xE5s")) + frame3("TPE1", latin1(" Artist ")) +
                    frame3("TALB", latin1("Album")) + frame3("TRCK", latin1("5/12")) +
                    frame3("TYER", latin1("1999")) + frame3("TCON", latin1("(17)Rock")) +
                    frame3("COMM", "\0eng"s + "desc\0"s + "the comment"),
                100),
            {"Räksmörgås", "Artist", "Album", "5/12", 5, "1999", "Rock", "the comment", ""}},
        ReadCase{"GenreWord",
                 tag(3, 0, frame3("TCON", latin1("Jazz"))),
                 {"", "", "", "", 0, "", "Jazz", "", ""}},
        ReadCase{"TrackNotANumber",
                 tag(3, 0, frame3("TRCK", latin1("x")) + frame3("TIT2", latin1("T"))),
                 {"T", "", "", "x", 0, "", "", "", ""}},
        ReadCase{"TrackTooLarge",
                 tag(3, 0, frame3("TRCK", latin1("70000"))),
                 {"", "", "", "70000", 0, "", "", "", ""}},
        ReadCase{"YearFromRecordingTime",
                 tag(4, 0, frame4("TDRC", latin1("2004-05-06"))),
                 {"", "", "", "", 0, "2004", "", "", ""}},
        ReadCase{"YearFrameWins",
                 tag(3, 0, frame3("TDRC", latin1("2004-05-06")) + frame3("TYER", latin1("1999"))),
                 {"", "", "", "", 0, "1999", "", "", ""}},
        ReadCase{"FallbackFrames",
                 tag(3, 0,
                     frame3("TIT1", latin1("Group")) + frame3("TOPE", latin1("Original")) +
                         frame3("TOAL", latin1("Old album"))),
                 {"Group", "Original", "Old album", "", 0, "", "", "", ""}},
        ReadCase{"MainFramesBeforeFallbacks",
                 tag(3, 0, frame3("TIT1", latin1("Group")) + frame3("TIT2", latin1("Title"))),
                 {"Title", "", "", "", 0, "", "", "", ""}},
        ReadCase{"LaterFrameReplacesEarlier",
                 tag(3, 0, frame3("TIT2", latin1("First")) + frame3("TIT2", latin1("Second"))),
                 {"Second", "", "", "", 0, "", "", "", ""}},
        // U+00FF and U+01FF have 0xFF as their low byte: they are text, not marks.
        ReadCase{"Utf16LittleEndianMark",
                 tag(3, 0,
                     frame3("TIT2",
                            "\1"s + kLE + utf16(u"\u00FF\u01FF \u041F\u0451\u0442\u0440", false))),
                 {"\u00FF\u01FF Пётр", "", "", "", 0, "", "", "", ""}},
        ReadCase{
            "Utf16BigEndianMark",
            tag(3, 0,
                frame3("TPE1", "\1"s + kBE + utf16(u"\u041F\u0451\u0442\u0440", true) + "\0\0"s)),
            {"", "Пётр", "", "", 0, "", "", "", ""}},
        ReadCase{"Utf16BigEndianWithoutMark",
                 tag(4, 0, frame4("TALB", "\2"s + utf16(u"\u65E5\u672C\u8A9E", true))),
                 {"", "", "日本語", "", 0, "", "", "", ""}},
        ReadCase{"Utf16SurrogatePair",
                 tag(4, 0, frame4("TIT2", "\1"s + kLE + utf16(u"\U0001F3B5 Song", false))),
                 {"🎵 Song", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Utf8",
                 tag(4, 0, frame4("TIT2", "\3Ελληνικά"s)),
                 {"Ελληνικά", "", "", "", 0, "", "", "", ""}},
        ReadCase{"SeparatedValuesGiveTheFirst",
                 tag(4, 0,
                     frame4("TPE1", "\3One\0Two"s) +
                         frame4("TALB", "\1"s + kLE + utf16(u"A", false) + "\0\0"s + kLE +
                                            utf16(u"B", false))),
                 {"", "One", "A", "", 0, "", "", "", ""}},
        ReadCase{"LongFrameKeepsFirst500Bytes",
                 tag(3, 0, frame3("TIT2", latin1(kLongLatin1)) + frame3("TPE1", latin1("Next"))),
                 {std::string(499, 'a'), "Next", "", "", 0, "", "", "", ""}},
        ReadCase{"LongUtf8FrameKeepsWholeCharacters",
                 tag(4, 0, frame4("TIT2", "\3"s + repeat("é", 300)) + frame4("TPE1", "\3Next"s)),
                 {repeat("é", 249), "Next", "", "", 0, "", "", "", ""}},
        // Frames of 128 bytes and more need the syncsafe size to find the next one.
        ReadCase{
            "Version24SyncsafeFrameSize",
            tag(4, 0,
                frame4("TIT2", latin1(std::string(200, 'b'))) + frame4("TPE1", latin1("After"))),
            {std::string(200, 'b'), "After", "", "", 0, "", "", "", ""}},
        ReadCase{"Version23Compressed",
                 tag(3, 0,
                     frame3("TIT2", be32(9) + deflated(latin1("Squeezed")), 0x80) +
                         frame3("TPE1", be32(7) + "\x81"s + deflated(latin1("Group")), 0xA0) +
                         frame3("TALB", latin1("Plain"))),
                 {"Squeezed", "Group", "Plain", "", 0, "", "", "", ""}},
        // Compression in 2.4 comes with a data length indicator; one may stand alone.
        ReadCase{"Version24CompressedAndDataLength",
                 tag(4, 0,
                     frame4("TIT2", syncsafe(9) + deflated(latin1("Squeezed")), 0x09) +
                         frame4("TPE1", syncsafe(6) + latin1("Sized") + "junk"s, 0x01) +
                         frame4("TALB", syncsafe(600) + deflated(latin1(kLongLatin1)), 0x09)),
                 {"Squeezed", "Sized", std::string(499, 'a'), "", 0, "", "", "", ""}},
        ReadCase{"Version24CompressedUnsynchronised",
                 tag(4, 0,
                     frame4("TIT2", syncsafe(4) + unsynchronise(deflated(latin1("\xFF\xFF\xE0"))),
                            0x0B)),
                 {"\u00FF\u00FF\u00E0", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Version23CompressedAndEncryptedSkipped",
                 tag(3, 0,
                     frame3("TIT2", be32(10) + "x\x9c garbage"s, 0x80) +
                         frame3("TPE1", "\x01secret"s, 0x40) + frame3("TALB", latin1("Plain"))),
                 {"", "", "Plain", "", 0, "", "", "", ""}},
        ReadCase{"Version24CompressedAndEncryptedSkipped",
                 tag(4, 0,
                     frame4("TIT2", syncsafe(10) + "x\x9c garbage"s, 0x09) +
                         frame4("TPE1", "\x01secret"s, 0x04) + frame4("TRCK", latin1("02/10"))),
                 {"", "", "", "02/10", 2, "", "", "", ""}},
        ReadCase{"GroupingIdentifier",
                 tag(3, 0, frame3("TIT2", "\x81"s + latin1("Grouped"), 0x20)),
                 {"Grouped", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Version24GroupingIdentifier",
                 tag(4, 0, frame4("TIT2", "\x81"s + latin1("Grouped"), 0x40)),
                 {"Grouped", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Version24FrameUnsynchronised",
                 tag(4, 0,
                     frame4("TIT2", syncsafe(3) + unsynchronise(latin1("\xFF\xE0")), 0x03) +
                         frame4("TPE1", latin1("After"))),
                 {"\u00FF\u00E0", "After", "", "", 0, "", "", "", ""}},
        ReadCase{"Version24WholeTagUnsynchronised",
                 tag(4, 0x80,
                     frame4("TIT2", unsynchronise(latin1("\xFF\xE0"))) +
                         frame4("TPE1", latin1("After"))),
                 {"\u00FF\u00E0", "After", "", "", 0, "", "", "", ""}},
        ReadCase{"Version23WholeTagUnsynchronised",
                 tag(3, 0x80,
                     unsynchronise(frame3("TIT2", latin1("\xFF\xE0\xFF")) +
                                   frame3("TPE1", latin1(std::string(255, '\xFF'))) +
                                   frame3("TALB", latin1("After")))),
                 {"\u00FF\u00E0\u00FF", repeat("\u00FF", 255), "After", "", 0, "", "", "", ""}},
        ReadCase{"Version23ExtendedHeader",
                 tag(3, 0x40, be32(6) + std::string(6, '\0') + frame3("TIT2", latin1("Extended"))),
                 {"Extended", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Version24ExtendedHeader",
                 tag(4, 0x40, syncsafe(6) + "\x01\x00"s + frame4("TIT2", latin1("Extended"))),
                 {"Extended", "", "", "", 0, "", "", "", ""}},
        ReadCase{"ExtendedFlagWithoutHeader",
                 tag(4, 0x40, frame4("TIT2", latin1("Direct"))),
                 {"Direct", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Version22",
                 tag(2, 0,
                     frame2("TT2", latin1("Old")) + frame2("TP1", latin1("Artist")) +
                         frame2("TAL", latin1("Album")) + frame2("TRK", latin1("3/11")) +
                         frame2("TYE", latin1("1990")) + frame2("TCO", latin1("(8)Jazz")) +
                         frame2("COM", "\0eng\0Note"s)),
                 {"Old", "Artist", "Album", "3/11", 3, "1990", "Jazz", "Note", ""}},
        ReadCase{"Version22Compressed", tag(2, 0x40, frame2("TT2", latin1("Hidden"))), {}},
        ReadCase{"CommentAndLinkInUtf16",
                 tag(3, 0,
                     frame3("COMM", "\1eng"s + kLE + utf16(u"d", false) + "\0\0"s + kLE +
                                        utf16(u"Kommentar \u00E4", false)) +
                         frame3("WXXX", "\1"s + kLE + utf16(u"site", false) + "\0\0"s +
                                            "http://example.org/")),
                 {"", "", "", "", 0, "", "", "Kommentar ä", "http://example.org/"}},
        ReadCase{"FrameLongerThanTheTag",
                 tag(3, 0, frame3("TIT2", latin1("Cut")).substr(0, 12)),
                 {"C", "", "", "", 0, "", "", "", ""}},
        ReadCase{"Utf8FrameInVersion23",
                 tag(3, 0, frame3("TIT2", "\3Ünïcode"s)),
                 {"Ünïcode", "", "", "", 0, "", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Genres as taggers write them: references to the ID3v1 table, refinements, words
// with parentheses and version 2.4 lists.
TEST(ID3v2, GenreReferencesResolveThroughTheGenreTable) {
    // data is the raw TCON frame data, encoding byte included, and version chooses the v2.3 or
    // v2.4 frame layout.
    struct Case {
        uint8_t version;
        std::string data;  // TCON frame data
        std::string genre;
    };
    // Worked readings: "(17)(13)" resolves only its first reference, giving Rock; "(200)" has no
    // table entry and gives an empty genre; a doubled "((" keeps a literal parenthesis; "1999"
    // stays as text. For v2.4 lists only the first value counts, and it is itself resolved, so
    // "13\0Jazz" gives Pop.
    const Case cases[] = {
        {3, latin1("(13)"), "Pop"},
        {3, latin1("13"), "Pop"},
        {3, latin1("(13)Pop"), "Pop"},
        {3, latin1("(4)Eurodisco"), "Eurodisco"},
        {3, latin1("Rock (live)"), "Rock (live)"},
        {3, latin1("(live) Rock"), "(live) Rock"},
        {3, latin1("((Hidden) Track"), "(Hidden) Track"},
        {3, latin1("(17)(13)"), "Rock"},
        {3, latin1("(RX)"), "Remix"},
        {3, latin1("(CR)"), "Cover"},
        {3, latin1("(200)"), ""},
        {3, latin1("1999"), "1999"},  // no reference: plain text
        {4, "\3Rock\0Pop"s, "Rock"},
        {4, latin1("13\0Jazz"s), "Pop"},
        {4, "\1"s + kLE + utf16(u"Jazz", false) + "\0\0"s + kLE + utf16(u"Pop", false), "Jazz"},
    };
    // One TempDir serves every case; each iteration overwrites the same file before reading it
    // again.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // v2.3 and v2.4 frames differ in how their size bytes are built, so the builder must match
        // the tag version or the reader would mislocate the frame.
        const std::string frame = c.version == 4 ? frame4("TCON", c.data) : frame3("TCON", c.data);
        test::writeFile(dir.file("a.mp3"), tag(c.version, 0, frame) + kAudio);
        TID3v2 t;
        ASSERT_TRUE(t.readFromFile(dir.file("a.mp3")));
        EXPECT_EQ(t.genre, c.genre);
    }
}

TEST(ID3v2, HeaderAloneDecidesPresenceVersionAndSize) {
    TempDir dir;
    // result is the return value of readFromFile, while exists, version, size and title are the
    // state the object is left in afterwards.
    struct Case {
        const char* name;
        std::string bytes;
        bool result, exists;
        uint8_t version;
        int32_t size;
        std::string title;
    };
    // The 50 zero bytes act as padding after the frame, and the 10-byte tag header is added on top
    // when computing the expected size.
    const std::string body = frame3("TIT2", latin1("Kept")) + std::string(50, '\0');
    // Worked sizes: "footer" gives 35, made of a 10-byte header, a 15-byte frame (10 header bytes,
    // the encoding byte and "Kept") and a 10-byte footer. "version5" records a size of 10 + 20 but
    // reads no title. A declared size past the end of the file still counts as a tag but leaves
    // size 0 and no frames, while four bytes of "ID3" make the read fail.
    const Case cases[] = {
        {"plain", tag(3, 0, body) + kAudio, true, true, 3, static_cast<int32_t>(10 + body.size()),
         "Kept"},
        {"footer",
         tag(4, 0x10, frame4("TIT2", latin1("Kept"))) + "3DI\4\0\x10"s + syncsafe(15) + kAudio,
         true, true, 4, 35, "Kept"},
        {"version5", "ID3\5\0\0"s + syncsafe(20) + std::string(20, '\0') + kAudio, true, true, 5,
         30, ""},
        {"larger than file", "ID3\3\0\0"s + syncsafe(100000) + body, true, true, 3, 0, ""},
        {"no tag", kAudio, true, false, 0, 0, ""},
        {"short", "ID3\3"s, false, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.file("a.mp3"), c.bytes);
        TID3v2 t;
        // The stale title checks that a read resets fields: every case expects "Kept" or an empty
        // title, including the failing "short" case.
        t.title = "stale";
        EXPECT_EQ(t.readFromFile(dir.file("a.mp3")), c.result);
        EXPECT_EQ(t.exists, c.exists);
        EXPECT_EQ(t.versionID, c.version);
        EXPECT_EQ(t.size, c.size);
        EXPECT_EQ(t.title, c.title);
    }
    TID3v2 t;
    // A path that does not exist makes readFromFile return false rather than throw.
    EXPECT_FALSE(t.readFromFile(dir.file("missing.mp3")));
}

// Tags written by mutagen in each version and text encoding read back unchanged.
struct MutagenCase {
    // version is passed to mutagen as v2_version (3 or 4), and encoding is mutagen's text encoding
    // number from 0 to 3 applied to every frame.
    const char* name;
    int version;
    int encoding;
    std::string title, artist, album;
};

class ID3v2Mutagen : public testing::TestWithParam<MutagenCase> {};

// The script saves with v1=0, so the file gains only an ID3v2 tag in front of kAudio and nothing
// after it that the reader could pick up.
TEST_P(ID3v2Mutagen, ReadsWhatMutagenWrites) {
    const auto& c = GetParam();
    TempDir dir;
    test::writeFile(dir.file("a.mp3"), kAudio);
    test::python(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, COMM
path, version, enc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t = ID3()
t.add(TIT2(encoding=enc, text=[sys.argv[4]]))
t.add(TPE1(encoding=enc, text=[sys.argv[5]]))
t.add(TALB(encoding=enc, text=[sys.argv[6]]))
t.add(TRCK(encoding=enc, text=["5/12"]))
t.add(TDRC(encoding=enc, text=["2004-05-06"]))
t.add(TCON(encoding=enc, text=["Jazz"]))
t.add(COMM(encoding=enc, lang="eng", desc="", text=[sys.argv[4]]))
t.save(path, v1=0, v2_version=version)
)",
                 {dir.file("a.mp3"), std::to_string(c.version), std::to_string(c.encoding), c.title,
                  c.artist, c.album});
    TID3v2 t;
    ASSERT_TRUE(t.readFromFile(dir.file("a.mp3")));
    EXPECT_EQ(t.versionID, c.version);
    // The comment is expected to equal the title because the script puts argv[4] into both TIT2
    // and COMM. The year comes from the "2004-05-06" date and track 5 from "5/12".
    expectFields(fieldsOf(t), {c.title, c.artist, c.album, "5/12", 5, "2004", "Jazz", c.title, ""});
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ID3v2Mutagen,
    testing::Values(MutagenCase{"V23Latin1", 3, 0, "Räksmörgås", "Ärtist", "Album"},
                    MutagenCase{"V23Utf16", 3, 1, "Пётр Ильич", "日本語の歌", "🎵 Album"},
                    MutagenCase{"V24Latin1", 4, 0, "Café", "Artist", "Album"},
                    MutagenCase{"V24Utf16", 4, 1, "Ελληνικά", "Ärtist", "Album"},
                    MutagenCase{"V24Utf16BigEndian", 4, 2, "Пётр", "日本語", "🎵"},
                    MutagenCase{"V24Utf8", 4, 3, "Ünïcödé ☃", "日本語", "Ελληνικά"}),
    [](const auto& info) { return std::string(info.param.name); });

// Facts the shared files' projects state, and what mutagen reads from the rest.
TEST(ID3v2, SharedFilesGiveTheirStatedValues) {
    // An empty optional means the file's value is not checked for that field.
    struct Case {
        const char* file;
        std::optional<std::string> title, artist, album, trackString, year;
    };
    const Case cases[] = {
        {"id3/id3v23_unsynch.id3", {}, "Nina Simone", {}, {}, {}},
        {"id3/id3v24_extended_header.id3", "One Second of Silence", {}, {}, {}, {}},
        {"id3/unsynch24.id3", "Hi", {}, {}, {}, {}},
        {"mp3/v2.4-unsync.mp3", "Title", "Artist", "Album", {}, "2009"},
        // The compressed title is inflated; the frame after it is still read.
        {"mp3/v2.4-compressed-frame.mp3", "Compressed TIT2 Frame", {}, {}, "02/10", {}},
        {"mp3/id3v22-test.mp3", {}, "Anais Mitchell", {}, "3/11", {}},
        {"mp3/v2.3-utf16le.mp3", "Track Title", {}, {}, {}, {}},
        {"mp3/v2.4-ape.mp3", "Track Title", {}, {}, {}, {}},
        // mutagen leaves out frames with a group byte; the bytes say this.
        {"mp3/v2.3-group-id.mp3", "Track Title", "Artist Name", "Album Name", "02/10", "2009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TID3v2 t;
        ASSERT_TRUE(t.readFromFile(test::testdata(c.file)));
        EXPECT_TRUE(t.exists);
        // value_or(t.title) compares the field with itself when no value is stated, so only stated
        // facts can fail.
        EXPECT_EQ(t.title, c.title.value_or(t.title));
        EXPECT_EQ(t.artist, c.artist.value_or(t.artist));
        EXPECT_EQ(t.album, c.album.value_or(t.album));
        EXPECT_EQ(t.trackString, c.trackString.value_or(t.trackString));
        EXPECT_EQ(t.year, c.year.value_or(t.year));
    }
    // A bogus extended-header flag must not hide the frames.
    TID3v2 t;
    // Only non-emptiness is checked here, with no exact values.
    ASSERT_TRUE(t.readFromFile(test::testdata("id3/issue_21.id3")));
    EXPECT_FALSE(t.title.empty());
    EXPECT_FALSE(t.album.empty());
}

// For each frame list the script takes the first frame whose first text is still non-empty after
// stripping characters 0 to 32, then tries the next ID; the v2.2 IDs come last. Files mutagen
// cannot parse, or whose minor version is not 2, 3 or 4, print nothing.
TEST(ID3v2, ReadsTheSharedFilesAsMutagenDoes) {
    // Title, artist, album and track of every tagged file, against mutagen's reading.
    // Left to the stated facts above: files with compressed frames (mutagen inflates
    // them, this reader skips them) and with group bytes (mutagen drops those frames).
    const auto r = test::python(R"(
import sys, glob, os
from mutagen.id3 import ID3
def first(tags, *ids):
    for i in ids:
        f = tags.get(i)
        if f is not None and f.text and str(f.text[0]).strip("".join(map(chr, range(33)))):
            return str(f.text[0]).strip("".join(map(chr, range(33))))
    return ""
for folder in sys.argv[1:]:
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        if "compressed" in path or "group-id" in path:
            continue
        try:
            t = ID3(path, translate=False, load_v1=False)
        except Exception:
            continue
        if t.version[1] not in (2, 3, 4):
            continue
        out = [path, first(t, "TIT2", "TIT1", "TT2", "TT1"), first(t, "TPE1", "TOPE", "TP1", "TOA"),
               first(t, "TALB", "TOAL", "TAL", "TOT"), first(t, "TRCK", "TRK")]
        print("\x1f".join(out))
)",
                                {test::testdata("mp3"), test::testdata("id3")});
    // Counts the lines actually compared, so the final check can tell an empty oracle output from
    // a passing one.
    size_t compared = 0;
    // print ends every line with '\n', so the last find lands on the final newline and start then
    // reaches r.out.size(), ending the loop.
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> parts;
        // Splits on the 0x1F separator the script joins with; when find returns npos, substr takes
        // the rest of the line and the loop stops, so four separators yield five parts.
        for (size_t p = 0;;) {
            const size_t q = line.find('\x1f', p);
            parts.push_back(line.substr(p, q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        // A line that does not have exactly five parts stops the test, because indexing parts
        // below would otherwise read past the vector.
        ASSERT_EQ(parts.size(), 5u) << line;
        SCOPED_TRACE(parts[0]);
        TID3v2 t;
        // parts[0] is the path as the script printed it, which is why the script receives absolute
        // folders from test::testdata.
        ASSERT_TRUE(t.readFromFile(parts[0]));
        EXPECT_EQ(t.title, parts[1]);
        EXPECT_EQ(t.artist, parts[2]);
        EXPECT_EQ(t.album, parts[3]);
        EXPECT_EQ(t.trackString, parts[4]);
        ++compared;
    }
    // If python or mutagen printed no lines, the loop would compare nothing and pass, so at least
    // eleven files must have been checked.
    EXPECT_GT(compared, 10u);  // the oracle did read the files
}

}  // namespace
}  // namespace sonomorph
