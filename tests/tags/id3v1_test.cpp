/*
 * Tests the ID3v1 reader and its Lyrics3 v2 support. Tags and blocks are built by hand or by
 * mutagen's MakeID3v1, appended after filler audio, and read back. The version cases show how
 * bytes 125 and 126 choose between a track number and a 30-byte comment. Other tests compare the
 * genre table with mutagen's, show that Lyrics3 fields replace the short ID3v1 fields and change
 * size totals, and show which unreadable files return false and which untagged files only clear
 * the fields.
 */
#include "tags/id3v1.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "support/tag_media.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Pads with NULs, as fixed ID3v1 fields are stored, or cuts text longer than size.
std::string field(std::string text, size_t size) {
    text.resize(size, '\0');
    return text;
}

// An ID3v1 tag as mutagen builds it from ID3v2 frames given as "ID=text" arguments.
std::string mutagenID3v1(const std::vector<std::string>& frames) {
    // The tag comes back as hex so its bytes pass through standard output unchanged. The loop
    // turns each pair of digits back into one byte.
    const auto r = test::python(R"(
import sys, mutagen.id3 as m
frames = {}
for arg in sys.argv[1:]:
    key, text = arg.split("=", 1)
    if key == "COMM":
        frames[key] = m.COMM(encoding=3, lang="eng", desc="", text=[text])
    else:
        frames[key] = getattr(m, key)(encoding=3, text=[text])
sys.stdout.write(m.MakeID3v1(frames).hex())
)",
                                frames);
    std::string tag;
    for (size_t i = 0; i + 1 < r.out.size(); i += 2) {
        tag += static_cast<char>(std::stoi(r.out.substr(i, 2), nullptr, 16));
    }
    return tag;
}

// A Lyrics3 version 2 block from (identifier, data) fields, footer included.
std::string lyrics3(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string block = "LYRICSBEGIN";
    for (const auto& [id, data] : fields) {
        char length[6];
        // Each field is its three-letter id, its data length as five digits, then the data.
        std::snprintf(length, sizeof length, "%05zu", data.size());
        block += id + length + data;
    }
    char size[7];
    // The six-digit size counts everything from "LYRICSBEGIN" through the last field. It excludes
    // itself and "LYRICS200", the 15 bytes the tests add back.
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return block + size + "LYRICS200";
}

const std::string kAudio(3000, '\x55');

// Bytes 125 and 126 decide between ID3v1.0 and ID3v1.1.
struct VersionCase {
    const char* name;
    char b125;
    char b126;
    uint8_t version;
    uint8_t track;
    std::string comment;
};

class ID3v1Version : public testing::TestWithParam<VersionCase> {};

TEST_P(ID3v1Version, CommentAndTrackFollowTheVersionBytes) {
    const auto& c = GetParam();
    TempDir dir;
    // The layout is 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128: "TAG", title, artist, album,
    // year, 28 comment bytes, the two version bytes, and the genre.
    std::string tag = "TAG" + field("Title", 30) + field("Artist", 30) + field("Album", 30) +
                      "1999" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ12" + c.b125 + c.b126 + '\x11';
    ASSERT_EQ(tag.size(), 128u);
    test::writeFile(dir.file("a.mp3"), kAudio + tag);

    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(dir.file("a.mp3")));
    EXPECT_TRUE(v1.exists);
    EXPECT_EQ(v1.versionID, c.version);
    EXPECT_EQ(v1.track, c.track);
    EXPECT_EQ(v1.trackText(), c.track ? std::to_string(c.track) : "");
    EXPECT_EQ(v1.comment, c.comment);
    EXPECT_EQ(v1.title, "Title");
    EXPECT_EQ(v1.year, "1999");
    // Genre byte 0x11 is the one written at the end of every tag in this suite.
    EXPECT_EQ(v1.genreName(), "Rock");
    EXPECT_EQ(v1.totalTagSize(), 128);
}

const std::string kComment28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12";

// A NUL followed by a nonzero byte gives version 1.1 with that track. Two NULs give 1.0 with no
// track. A space before a digit also counts as 1.1, and the track is the digit's byte value ('5'
// is 53). Any other pair stays in a 30-byte comment.
INSTANTIATE_TEST_SUITE_P(Bytes, ID3v1Version,
                         testing::Values(VersionCase{"ZeroThenTrack", '\0', '\7', 2, 7, kComment28},
                                         VersionCase{"ZeroZero", '\0', '\0', 1, 0, kComment28},
                                         VersionCase{"SpaceThenDigit", ' ', '5', 2, 53, kComment28},
                                         VersionCase{"SpaceSpace", ' ', ' ', 1, 0, kComment28},
                                         VersionCase{"TextThrough30", 'x', 'y', 1, 0,
                                                     kComment28 + "xy"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ID3v1Genres, MatchTheStandardListWithTheProgramsOwnSpellings) {
    // mutagen modernised a few names; everything else must agree with its list.
    const auto r =
        test::python("import mutagen._constants as c\nprint('\\n'.join(c.GENRES[:148]))", {});
    std::vector<std::string> theirs;
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\n', start);
        theirs.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(theirs.size(), 148u);
    // The indexes where the program's spellings differ from mutagen's list. Every other index must
    // match.
    const std::map<size_t, std::string> ours{
        {40, "AlternRock"}, {59, "Gangsta"},    {67, "Psychadelic"}, {84, "Fast Fusion"},
        {85, "Bebob"},      {123, "A capella"}, {133, "Negerpunk"}};
    for (size_t i = 0; i < 148; ++i) {
        const auto own = ours.find(i);
        EXPECT_EQ(kID3v1Genres[i], own != ours.end() ? own->second : theirs[i]) << "genre " << i;
    }
    EXPECT_EQ(kID3v1Genres[62], "Pop/Funk");
    EXPECT_EQ(kID3v1Genres[78], "Rock & Roll");
    EXPECT_EQ(kID3v1Genres[147], "Synthpop");
}

TEST(ID3v1, GenreNumbersOutsideTheTableGiveNoName) {
    TID3v1 v1;
    for (int id : {147, 148, 200, 255}) {
        v1.genreID = static_cast<uint8_t>(id);
        // 147 is the last valid index, so it still has a name. 148 and above give "".
        EXPECT_EQ(v1.genreName(), id < 148 ? std::string(kID3v1Genres[id]) : "") << id;
    }
}

// Text in mutagen's tag is Latin-1, so "Räksmörgås" coming back equal shows it was turned into
// this UTF-8 source text.
TEST(ID3v1, ReadsWhatMutagenWritesIncludingLatin1Text) {
    TempDir dir;
    const std::string tag = mutagenID3v1({"TIT2=Räksmörgås", "TPE1=Ärtist", "TALB=Album",
                                          "TDRC=2004", "TRCK=12", "TCON=Jazz", "COMM=Note"});
    ASSERT_EQ(tag.size(), 128u);
    test::writeFile(dir.file("a.mp3"), kAudio + tag);

    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(dir.file("a.mp3")));
    EXPECT_TRUE(v1.exists);
    EXPECT_EQ(v1.title, "Räksmörgås");
    EXPECT_EQ(v1.artist, "Ärtist");
    EXPECT_EQ(v1.album, "Album");
    EXPECT_EQ(v1.year, "2004");
    EXPECT_EQ(v1.track, 12);
    EXPECT_EQ(v1.genreName(), "Jazz");
    EXPECT_EQ(v1.comment, "Note");
    EXPECT_FALSE(v1.hasLyrics3);
}

TEST(ID3v1, Lyrics3BlockSuppliesLongFieldsAndCounts) {
    TempDir dir;
    const std::string longTitle(60, 'T');
    const std::string tag = mutagenID3v1({"TIT2=" + longTitle, "TPE1=Short", "TALB=From v1"});
    const std::string block = lyrics3({{"IND", "11"},
                                       {"ETT", longTitle},
                                       {"EAR", "  An artist whose name is longer than thirty  "},
                                       {"AUT", "Writer"},
                                       {"INF", "Lyrics comment"},
                                       {"LYR", "one\rtwo\r\nthree\nfour"},
                                       {"IMG", " raw "}});
    test::writeFile(dir.file("with_v1.mp3"), kAudio + block + tag);
    test::writeFile(dir.file("without_v1.mp3"), kAudio + block);

    for (const bool withV1 : {true, false}) {
        SCOPED_TRACE(withV1 ? "with ID3v1" : "without ID3v1");
        TID3v1 v1;
        ASSERT_TRUE(v1.readFromFile(dir.file(withV1 ? "with_v1.mp3" : "without_v1.mp3")));
        EXPECT_EQ(v1.exists, withV1);
        EXPECT_TRUE(v1.hasLyrics3);
        // lyrics3Size leaves out the 15 trailing bytes (six size digits and "LYRICS200"), which
        // lyrics3TotalSize adds back.
        const int32_t blockSize = static_cast<int32_t>(block.size()) - 15;
        EXPECT_EQ(v1.lyrics3Size, blockSize);
        EXPECT_EQ(v1.lyrics3TotalSize(), blockSize + 15);
        EXPECT_EQ(v1.totalTagSize(), blockSize + 15 + (withV1 ? 128 : 0));
        EXPECT_EQ(v1.title, longTitle);
        EXPECT_EQ(v1.artist, "An artist whose name is longer than thirty");
        // The album has no Lyrics3 field, so it exists only when the ID3v1 tag is there.
        EXPECT_EQ(v1.album, withV1 ? "From v1" : "");
        EXPECT_EQ(v1.comment, "Lyrics comment");
        EXPECT_EQ(v1.lyrics3Author, "Writer");
        // A lone CR becomes CRLF, while CRLF and a lone LF stay as they are.
        EXPECT_EQ(v1.lyrics3Text, "one\r\ntwo\r\nthree\nfour");
        EXPECT_EQ(v1.lyrics3Image, " raw ");
    }
}

TEST(ID3v1, Lyrics3FooterPointingElsewhereIsIgnored) {
    TempDir dir;
    const std::string tag = mutagenID3v1({"TIT2=Plain"});
    std::string block = lyrics3({{"ETT", "Never used"}});
    // The six size digits sit 15 bytes from the block's end. A size of 5 points into the middle of
    // the block, where no "LYRICSBEGIN" is found.
    block.replace(block.size() - 15, 6, "000005");  // size no longer reaches LYRICSBEGIN
    test::writeFile(dir.file("a.mp3"), kAudio + block + tag);

    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(dir.file("a.mp3")));
    EXPECT_FALSE(v1.hasLyrics3);
    EXPECT_EQ(v1.lyrics3Size, 0);
    EXPECT_EQ(v1.totalTagSize(), 128);
    EXPECT_EQ(v1.title, "Plain");
}

TEST(ID3v1, FilesWithoutTagOrThatCannotBeReadAreToldApart) {
    TempDir dir;
    test::writeFile(dir.file("plain.mp3"), kAudio);
    // Only three bytes, "TAG", so there is no room for a 128-byte tag and nothing to read.
    test::writeFile(dir.file("tiny.mp3"), std::string("TAG"));
    TID3v1 v1;
    v1.title = "stale";
    // Reading a file without a tag still succeeds and clears stale fields.
    EXPECT_TRUE(v1.readFromFile(dir.file("plain.mp3")));
    EXPECT_FALSE(v1.exists);
    EXPECT_EQ(v1.title, "");
    EXPECT_EQ(v1.totalTagSize(), 0);
    EXPECT_TRUE(v1.readFromFile(dir.file("tiny.mp3")));
    EXPECT_FALSE(v1.exists);

    v1.title = "stale";
    EXPECT_FALSE(v1.readFromFile(dir.file("missing.mp3")));
    EXPECT_FALSE(v1.readFromFile(dir.path().string()));  // a folder
    EXPECT_FALSE(v1.exists);
    EXPECT_EQ(v1.title, "");
    // Failed reads reset the fields too, and genreID goes back to 255.
    EXPECT_EQ(v1.genreID, 255);
}

// Facts the files' own projects state about them.
struct SharedCase {
    const char* file;
    uint8_t version;
    std::string title, artist, album, year, genre, comment;
    uint8_t track;
};

class ID3v1Shared : public testing::TestWithParam<SharedCase> {};

TEST_P(ID3v1Shared, ReadsTheStatedValues) {
    const auto& c = GetParam();
    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(test::testdata(c.file)));
    ASSERT_TRUE(v1.exists);
    EXPECT_EQ(v1.versionID, c.version);
    EXPECT_EQ(v1.track, c.track);
    // Cases with an empty title only check version, track and comment, leaving the text fields of
    // these encodings unchecked.
    if (!c.title.empty()) {
        EXPECT_EQ(v1.title, c.title);
        EXPECT_EQ(v1.artist, c.artist);
        EXPECT_EQ(v1.album, c.album);
        EXPECT_EQ(v1.year, c.year);
        EXPECT_EQ(v1.genreName(), c.genre);
    }
    if (!c.comment.empty()) {
        EXPECT_EQ(v1.comment, c.comment);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Testdata, ID3v1Shared,
    testing::Values(SharedCase{"mp3/v1.mp3", 1, "Track Title", "Artist Name", "Album Name", "2009",
                               "Ambient", "This is a comment", 0},
                    SharedCase{"mp3/v1.1.mp3", 2, "Track Title", "Artist Name", "Album Name",
                               "2009", "Ambient", "This is a comment", 16},
                    SharedCase{"mp3/sample.id3v11.mp3", 2, "Test Title", "Test Artist",
                               "Test Album", "2000", "Jazz", "Test Comment", 3},
                    SharedCase{"mp3/v1-iso-8859-1.mp3", 1, "räksmörgås", "räksmörgås", "räksmörgås",
                               "2003", "Blues", "räksmörgås", 0},
                    SharedCase{"mp3/v1-utf8.mp3", 1, "räksmörgås", "räksmörgås", "räksmörgås",
                               "2003", "Blues", "räksmörgås", 0},
                    SharedCase{"mp3/sample_ms932_v1.mp3", 1, "", "", "", "", "", "", 0},
                    SharedCase{"mp3/sample_utf8_v1.mp3", 1, "", "", "", "", "", "", 0},
                    SharedCase{"mp3/sample_ms932_v1.1.mp3", 2, "", "", "", "", "", "", 1},
                    SharedCase{"mp3/sample_usascii_v1.1.mp3", 2, "", "", "", "", "", "", 1}),
    [](const auto& info) {
        std::string name = info.param.file;
        // Parameter names may hold only letters, digits and underscores, so every other character
        // of the path becomes '_'.
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(ID3v1, LongTitleOfARealLyrics3Block) {
    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(test::testdata("mp3/APEv2+Lyrics3v2.mp3")));
    EXPECT_TRUE(v1.exists);
    EXPECT_TRUE(v1.hasLyrics3);
    EXPECT_EQ(v1.title, "Secret Laboratory (Rootah Version)");
    // The total is the Lyrics3 block, its 15-byte trailer, and the 128-byte ID3v1 tag.
    EXPECT_EQ(v1.totalTagSize(), v1.lyrics3Size + 15 + 128);
}

}  // namespace
}  // namespace sonomorph
