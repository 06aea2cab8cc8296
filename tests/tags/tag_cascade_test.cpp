/*
 * Checks how one frame of tags is chosen when an MP3 holds any mix of ID3v1, ID3v2 and APE tags. A
 * parameterised case builds each of the eight mixes with mutagen, then getCascadeTags and
 * TTagSet::getTags must take the whole frame from APE if present, else ID3v2, else ID3v1, with no
 * field merged from a lower tag. TTagSet::getID3Tags and TMPEGaudio::getID3Tags apply the same
 * order to the two ID3 tags only. Further cases cover a missing file, ID3v1's numeric track and
 * genre, and shared sample files.
 */
#include "tags/tag_cascade.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/mp3/mp3_info.h"
#include "support/tag_media.h"
#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"
#include "tags/tag_set.h"

namespace sonomorph {

// Readable failure messages for frames.
void PrintTo(const TagFrame& t, std::ostream* os) {
    *os << "{" << t.title << "|" << t.artist << "|" << t.album << "|" << t.track << "|" << t.year
        << "|" << t.genre << "}";
}

namespace {

using test::TempDir;

// Distinct values per tag kind; the ID3v2 tag leaves its album empty on purpose.
const TagFrame kFromID3v1{"One title", "One artist", "One album", "3", "2001", "Jazz"};
// The track stays "4/9" in the frame rather than being split into number and total.
const TagFrame kFromID3v2{"Two títle", "Two artist", "", "4/9", "2002", "Two genre"};
const TagFrame kFromAPE{"Three title", "Three artist", "Three album", "5/9", "2003", "Three genre"};

// Which of the three tags a case's file receives; name becomes the case's suffix through the
// generator's naming lambda.
struct Presence {
    const char* name;
    bool id3v1, id3v2, ape;
};

class Cascade : public testing::TestWithParam<Presence> {};

TEST_P(Cascade, LastPresentTagWinsWhole) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = test::makeMp3(dir, "a.mp3", 44100, 1, {"-b", "32"}, 0.3);
    // The script saves ID3v2.3 first with v1=0 so that save adds no ID3v1 tag, then the APEv2 tag,
    // and appends the raw ID3v1 block last so it ends the file.
    test::python(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TRCK, TDRC, TCON, MakeID3v1, TALB
from mutagen.apev2 import APEv2
path, v1, v2, ape = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1", sys.argv[4] == "1"
if v2:
    t = ID3()
    t.add(TIT2(encoding=1, text=["Two títle"])); t.add(TPE1(encoding=1, text=["Two artist"]))
    t.add(TRCK(encoding=1, text=["4/9"])); t.add(TDRC(encoding=1, text=["2002"]))
    t.add(TCON(encoding=1, text=["Two genre"]))
    t.save(path, v1=0, v2_version=3)
if ape:
    a = APEv2()
    for k, v in [("Title", "Three title"), ("Artist", "Three artist"), ("Album", "Three album"),
                 ("Track", "5/9"), ("Year", "2003"), ("Genre", "Three genre")]:
        a[k] = v
    a.save(path)
if v1:
    f = {"TIT2": TIT2(text=["One title"]), "TPE1": TPE1(text=["One artist"]),
         "TALB": TALB(text=["One album"]), "TRCK": TRCK(text=["3"]),
         "TDRC": TDRC(text=["2001"]), "TCON": TCON(text=["Jazz"])}
    open(path, "ab").write(MakeID3v1(f))
)",
                 {path, c.id3v1 ? "1" : "0", c.id3v2 ? "1" : "0", c.ape ? "1" : "0"});

    TID3v1 v1;
    TID3v2 v2;
    TAPETag ape;
    // Each reader succeeds whether or not its tag is there; exists then tells which tags were
    // found.
    ASSERT_TRUE(v1.readFromFile(path));
    ASSERT_TRUE(v2.readFromFile(path));
    ASSERT_TRUE(ape.readFromFile(path));
    EXPECT_EQ(v1.exists, c.id3v1);
    EXPECT_EQ(v2.exists, c.id3v2);
    EXPECT_EQ(ape.exists, c.ape);

    // Every field starts as "stale" so any field the cascade fails to overwrite, including to
    // empty in the None case, shows in the comparison.
    TagFrame all{"stale", "stale", "stale", "stale", "stale", "stale"};
    getCascadeTags(&v1, &v2, &ape, all);
    // Precedence traced for ID3v1AndAPE: c.ape is true, so the expectation is the APE frame even
    // though ID3v1 sits last in the file.
    const TagFrame expectedAll = c.ape     ? kFromAPE
                                 : c.id3v2 ? kFromID3v2
                                 : c.id3v1 ? kFromID3v1
                                           : TagFrame{};
    EXPECT_EQ(all, expectedAll);

    // The same trio read together by an analyser's tag set; its ID3-only cascade leaves a
    // frame alone when neither ID3 tag is there, whatever the APE tag holds.
    TTagSet set;
    ASSERT_TRUE(set.readTags(path));
    TagFrame viaSet{"stale", "stale", "stale", "stale", "stale", "stale"};
    set.getTags(viaSet);
    EXPECT_EQ(viaSet, expectedAll);
    const TagFrame stale{"stale", "stale", "stale", "stale", "stale", "stale"};
    TagFrame id3 = stale;
    set.getID3Tags(id3);
    // With neither ID3 tag present, as in the APE case, getID3Tags leaves the frame's stale values
    // untouched.
    EXPECT_EQ(id3, c.id3v2 ? kFromID3v2 : c.id3v1 ? kFromID3v1 : stale);

    // MP3 sources consult ID3v1 and ID3v2 only.
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(path));
    ASSERT_NE(mpeg.fileSize, 0);
    TagFrame mp3;
    mpeg.getID3Tags(mp3);
    // mp3 starts default-constructed, so a file with no ID3 tag must leave it equal to an empty
    // frame.
    EXPECT_EQ(mp3, c.id3v2 ? kFromID3v2 : c.id3v1 ? kFromID3v1 : TagFrame{});
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Cascade,
    testing::Values(Presence{"None", false, false, false}, Presence{"ID3v1", true, false, false},
                    Presence{"ID3v2", false, true, false}, Presence{"APE", false, false, true},
                    Presence{"ID3v1AndID3v2", true, true, false},
                    Presence{"ID3v1AndAPE", true, false, true},
                    Presence{"ID3v2AndAPE", false, true, true}, Presence{"All", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The AAC analyser takes this as an unreadable file.
TEST(Cascade, ATagSetTellsAFileItCannotRead) {
    TempDir dir;
    TTagSet set;
    // A missing file makes readTags return false with no tag marked as present.
    EXPECT_FALSE(set.readTags(dir.file("missing.mp3")));
    EXPECT_FALSE(set.id3v1.exists || set.id3v2.exists || set.apeTag.exists);
}

TEST(Cascade, ID3v1NumbersBecomeText) {
    TID3v1 v1;
    v1.exists = true;
    // Track 0 must become empty text, and genre id 200 must give no genre name.
    v1.track = 0;
    v1.genreID = 200;
    TagFrame t;
    // Null ID3v2 and APE pointers leave ID3v1 as the only candidate.
    getCascadeTags(&v1, nullptr, nullptr, t);
    EXPECT_EQ(t.track, "");
    EXPECT_EQ(t.genre, "");
    v1.track = 12;
    v1.genreID = 147;
    // The second call on the same frame must replace the empty track and genre with "12" and
    // "Synthpop".
    getCascadeTags(&v1, nullptr, nullptr, t);
    EXPECT_EQ(t.track, "12");
    EXPECT_EQ(t.genre, "Synthpop");
}

TEST(Cascade, SharedFilesWithSeveralTags) {
    struct Case {
        const char* file;
        TagFrame mp3;  // what an MP3 source reports
        std::string apeArtist;
    };
    const Case cases[] = {
        // The ID3v2 tag wins whole: its missing album is not taken from ID3v1.
        {"mp3/id3v1v2-combined.mp3",
         {"cosmic american", "Anais Mitchell", "", "3/11", "2004", ""},
         ""},
        // An ID3v2 tag of replay-gain frames only still wins over the ID3v1 tag.
        {"mp3/v2-v1.mp3", {}, ""},
        {"mp3/full_test.mp3", {"", "Foo artist", "", "", "", ""}, "Baz artist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TMPEGaudio mpeg;
        ASSERT_TRUE(mpeg.readFromFile(test::testdata(c.file)));
        ASSERT_TRUE(mpeg.id3v1.exists);
        ASSERT_TRUE(mpeg.id3v2.exists);
        TagFrame t;
        mpeg.getID3Tags(t);
        EXPECT_EQ(t, c.mp3);
        // Only the case with an APE artist runs the full cascade, where APE's "Baz artist" must
        // win over ID3's "Foo artist".
        if (!c.apeArtist.empty()) {
            TAPETag ape;
            ASSERT_TRUE(ape.readFromFile(test::testdata(c.file)));
            getCascadeTags(&mpeg.id3v1, &mpeg.id3v2, &ape, t);
            EXPECT_EQ(t.artist, c.apeArtist);
        }
    }
}

}  // namespace
}  // namespace sonomorph
