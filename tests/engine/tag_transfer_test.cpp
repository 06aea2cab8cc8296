/*
 * Tests writing a title, artist, album, track, year and genre into finished outputs, together with
 * the helpers that decide whether and how an output gets tags: the parsing of track numbers, the
 * lookup of the output type by extension, and the config switches. The fixture builds an MP3 and
 * an APE source once per suite in a shared folder, and each test writes to its own copy in a
 * per-test folder. Written tags are read back through mutagen in Python and compared as text. The
 * audio is decoded with ffmpeg before and after to show that only the tags changed. Writes that
 * fail or are skipped must leave the file's bytes as they were.
 */
#include "engine/tag_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "formats/output_table.h"
#include "formats/reader.h"
#include "platform/config.h"
#include "support/tag_media.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Turns the file's bytes into a string, so whole files can be compared with EXPECT_EQ.
std::string bytesOf(const std::string& path) {
    const auto v = test::readFile(path);
    return {v.begin(), v.end()};
}

// The six values as mutagen reads them back, one "name=value" line each, in the tag
// format of the file: ID3v2 frames of an MP3, APE items otherwise. Absent values are
// left out.
std::string mutagenSix(const std::string& path) {
    // load_v1=False ignores any ID3v1 tag, and translate=False keeps the frames as stored instead
    // of converting them to v2.4, so TYER can still be found. The assert requires version 2.3.
    // Keys print in a fixed order, which the expected strings below follow.
    return test::python(R"(
import sys
path = sys.argv[1]
if path.lower().endswith(".mp3"):
    from mutagen.id3 import ID3
    t = ID3(path, load_v1=False, translate=False)
    assert t.version[:2] == (2, 3), t.version
    for key in ["TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON"]:
        if key in t:
            print(key + "=" + str(t[key].text[0]))
else:
    from mutagen.apev2 import APEv2
    t = APEv2(path)
    for key in ["Title", "Artist", "Album", "Track", "Year", "Genre"]:
        if key in t:
            print(key + "=" + str(t[key]))
)",
                        {path})
        .out;
}

// Sources made once for the whole suite; each test copies what it needs.
class TagTransfer : public testing::Test {
  protected:
    // Sources are built once because encoding an MP3 and copying test data is slow compared with a
    // per-test file copy.
    static void SetUpTestSuite() {
        media = std::make_unique<TempDir>();
        test::makeWav(*media, "tone.wav", 44100, 2, 0.5);
        test::makeMp3(*media, "tone.mp3", 44100, 2, {"-b", "96"}, 0.5);
        test::writeFile(media->file("tone.ape"), test::readFile(test::testdata("ape/full.ape")));
    }
    static void TearDownTestSuite() { media.reset(); }

    // A copy of a prepared source under a new name in this test's folder.
    std::string output(const std::string& source, const std::string& name) {
        // The copy keeps the shared sources unchanged, so every test starts from the same bytes.
        const std::string path = dir_.file(name);
        test::writeFile(path, test::readFile(media->file(source)));
        return path;
    }

    static std::unique_ptr<TempDir> media;
    TempDir dir_;
};

std::unique_ptr<TempDir> TagTransfer::media;

// Zero means no number. Digits with an optional "+" and leading zeros are accepted up to 65535; a
// slash, a minus, spaces, a value of zero or anything above 16 bits give 0.
TEST(TrackNumber, OnlyWholePositiveNumbersCount) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"7", 7},
        {"7/12", 0},
        {"", 0},
        {"0", 0},
        {"-3", 0},
        {"x", 0},
        {"+7", 7},
        {"007", 7},
        {" 7", 0},
        {"7 ", 0},
        {"65535", 65535},
        {"65536", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(tracknumber(text), number) << '"' << text << '"';
    }
}

TEST(OutputExtension, IsTakenFromTheFileNameInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music/song.mp3", ".mp3"},   {"/music/Song.MP3", ".mp3"},         {"/music/a.b/song", ""},
        {"song.tar.Ape", ".ape"},      {"/music/dir.mp3/song.dat", ".dat"}, {"noext", ""},
        {"/music/.hidden", ".hidden"},
    };
    // Only the last path component counts, so dots in folder names are ignored; a leading dot
    // still starts an extension.
    for (const auto& [path, ext] : cases) EXPECT_EQ(fileExtension(path), ext) << path;
}

// outputFormatOf returns null when no output type matches; ".hidden" has an extension but no type.
// The match ignores case, as "FlAc" shows.
TEST(OutputExtension, PicksTheOutputTypeWhoseTagsAFileGets) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music/song.mp3", "mp3"},      {"/music/Song.MP3", "mp3"},
        {"/music/a.b/song", ""},         {"song.tar.Ape", "ape"},
        {"/music/dir.mp3/song.dat", ""}, {"noext", ""},
        {"/music/.hidden", ""},          {"/music/dir.flac/Song.FlAc", "flac"},
    };
    for (const auto& [path, ext] : cases) {
        const OutputFormatClass* row = outputFormatOf(path);
        EXPECT_EQ(row ? std::string(row->extension) : std::string(), ext) << path;
    }
}

// Each output type with each kind of track text: MP3 files store the number (none when
// the text is not a plain positive number), APE files the text as it is.
struct TrackCase {
    const char* name;
    const char* source;
    const char* output;
    std::string track;
    std::string expected;
};

class TagTransferTrack : public TagTransfer, public testing::WithParamInterface<TrackCase> {};

TEST_P(TagTransferTrack, WritesTheSixValues) {
    const auto& c = GetParam();
    const std::string path = output(c.source, c.output);
    // Cyrillic, accented Latin and Japanese text check that non-ASCII text survives both tag
    // formats.
    const TagFrame tags{"Пётр Ильич", "Räksmörgås", "日本語", c.track, "2004", "Jazz"};
    ASSERT_TRUE(transfertags(path, tags));
    EXPECT_EQ(mutagenSix(path), c.expected);
}

// The prefixes and suffixes of mutagen's output, with the track line, when present, falling
// between them.
const std::string kMp3Start = "TIT2=Пётр Ильич\nTPE1=Räksmörgås\nTALB=日本語\n";
const std::string kMp3End = "TYER=2004\nTCON=Jazz\n";
const std::string kApeStart = "Title=Пётр Ильич\nArtist=Räksmörgås\nAlbum=日本語\n";
const std::string kApeEnd = "Year=2004\nGenre=Jazz\n";

// The MP3 cases follow tracknumber: only "7" yields a TRCK frame. APE keeps the text as given, so
// even empty text writes a "Track=" item. Upper-case file names are still tagged.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TagTransferTrack,
    testing::Values(
        TrackCase{"Mp3Seven", "tone.mp3", "out.mp3", "7", kMp3Start + "TRCK=7\n" + kMp3End},
        TrackCase{"Mp3SevenOfTwelve", "tone.mp3", "out.mp3", "7/12", kMp3Start + kMp3End},
        TrackCase{"Mp3Empty", "tone.mp3", "out.mp3", "", kMp3Start + kMp3End},
        TrackCase{"Mp3Zero", "tone.mp3", "out.mp3", "0", kMp3Start + kMp3End},
        TrackCase{"Mp3Negative", "tone.mp3", "out.mp3", "-3", kMp3Start + kMp3End},
        TrackCase{"Mp3NotANumber", "tone.mp3", "out.mp3", "x", kMp3Start + kMp3End},
        TrackCase{"Mp3UpperCaseName", "tone.mp3", "OUT.MP3", "7", kMp3Start + "TRCK=7\n" + kMp3End},
        TrackCase{"ApeSeven", "tone.ape", "out.ape", "7", kApeStart + "Track=7\n" + kApeEnd},
        TrackCase{"ApeSevenOfTwelve", "tone.ape", "out.ape", "7/12",
                  kApeStart + "Track=7/12\n" + kApeEnd},
        TrackCase{"ApeEmpty", "tone.ape", "out.ape", "", kApeStart + "Track=\n" + kApeEnd},
        TrackCase{"ApeNegative", "tone.ape", "out.APE", "-3", kApeStart + "Track=-3\n" + kApeEnd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTransfer, DecodedAudioIsTheSameAfterTheTransfer) {
    const TagFrame tags{"Title", "Artist", "Album", "3", "1999", "Rock"};
    for (const auto& [source, name] : {std::pair{"tone.mp3", "out.mp3"}, {"tone.ape", "out.ape"}}) {
        SCOPED_TRACE(name);
        const std::string path = output(source, name);
        const auto pcm = test::ffmpegDecode(path, "s16le");
        // An empty decode would make the comparison after the transfer meaningless.
        ASSERT_FALSE(pcm.empty());
        ASSERT_TRUE(transfertags(path, tags));
        // Differing bytes show that the tags were really written before the audio is compared.
        EXPECT_NE(bytesOf(path), bytesOf(media->file(source)));  // tags were written
        EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    }
}

// Each copy holds real MP3 data, but its name maps to no tag format. transfertags must report
// success and leave every byte as it was; "out.mp3.bak" counts as ".bak".
TEST_F(TagTransfer, OutputsWithoutATagFormatAreNotTouched) {
    const TagFrame tags{"Title", "Artist", "Album", "3", "1999", "Rock"};
    // MP3 data the user named with extensions of no tag format.
    for (const auto& [source, name] : {std::pair{"tone.mp3", "song.amr"},
                                       {"tone.mp3", "song.dat"},
                                       {"tone.mp3", "noextension"},
                                       {"tone.mp3", "out.mp3.bak"}}) {
        SCOPED_TRACE(name);
        const std::string path = output(source, name);
        const std::string before = bytesOf(path);
        EXPECT_TRUE(transfertags(path, tags));
        EXPECT_EQ(bytesOf(path), before);
    }
}

TEST(OutputTakesTags, TheTagsSwitchAndWavsOwnSwitchDecide) {
    struct Case {
        bool tags, wavtags;
        const char* path;
        bool expected;
    };
    // A WAV output takes tags only when both switches are on, whatever the case of its extension.
    // Any other type, including an unknown one, follows the tags switch alone.
    for (const Case& c : std::vector<Case>{{true, false, "a.wav", false},
                                           {true, true, "a.WAV", true},
                                           {false, true, "a.wav", false},
                                           {true, false, "a.flac", true},
                                           {false, false, "a.flac", false},
                                           {true, false, "a.unknown", true}}) {
        SCOPED_TRACE(c.path);
        TConfig config;
        config.tags = c.tags;
        config.wavtags = c.wavtags;
        EXPECT_EQ(outputtakestags(config, c.path), c.expected);
    }
}

TEST_F(TagTransfer, AFailedWriteReportsItAndLeavesTheOutput) {
    const TagFrame tags{"Title", "Artist", "Album", "3", "1999", "Rock"};
    // A missing output fails, and the writer must not create it.
    EXPECT_FALSE(transfertags(dir_.file("vanished.mp3"), tags));
    EXPECT_FALSE(transfertags(dir_.file("vanished.ape"), tags));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("vanished.mp3")));

    // A folder in which nothing may be created: both writers need a new file there.
    std::filesystem::create_directory(dir_.file("locked"));
    // The copies are made before the folder is locked, so the files exist and only creating new
    // ones there is refused.
    const std::string mp3 = output("tone.mp3", "locked/out.mp3");
    const std::string ape = output("tone.ape", "locked/out.ape");
    const std::string mp3Before = bytesOf(mp3), apeBefore = bytesOf(ape);
    ::chmod(dir_.file("locked").c_str(), 0555);
    {
        test::Unprivileged unprivileged;
        EXPECT_FALSE(transfertags(mp3, tags));
        EXPECT_FALSE(transfertags(ape, tags));
    }
    ::chmod(dir_.file("locked").c_str(), 0755);
    EXPECT_EQ(bytesOf(mp3), mp3Before);
    EXPECT_EQ(bytesOf(ape), apeBefore);
}

}  // namespace
}  // namespace sonomorph
