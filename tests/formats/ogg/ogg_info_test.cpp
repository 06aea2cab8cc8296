/*
 * Tests the Ogg tag reader TOggVorbis and the tag writer saveOggTags against files that external
 * tools make and check. The helpers build Vorbis files with oggenc, rewrite their comments with
 * vorbiscomment, decode them with oggdec and inspect them with ogginfo and Python's mutagen, so
 * the expected results come from programs other than the code under test. The reading tests check
 * how comments map to fields and what stream facts are reported for Vorbis, Opus and FLAC,
 * including an ID3v2 tag in front. The writing tests call saveOggTags and then check the audio,
 * the page layout, any ID3v2 prefix, and that refused or failing writes leave the bytes untouched.
 */
#include "formats/ogg/ogg_info.h"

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

// --- Files made and checked by other tools -------------------------------------------------

std::string makeVorbis(const TempDir& dir, const std::string& name, int channels = 2,
                       int frames = 22050, std::vector<std::string> comments = {}) {
    // Encodes 16-bit 44.1 kHz generated samples through a WAV written next to the target, e.g.
    // name "v" gives v.wav and v.ogg in the same folder. Each entry of `comments` becomes one -c
    // option, so the stream starts with exactly those comments. A failed encode is only recorded
    // with EXPECT, so the path is still returned and the caller fails later on the file.
    test::writeFile(dir.file(name + ".wav"),
                    test::wavFile(test::packPcm(test::makeSamples(16, channels, frames), 16), 16,
                                  channels, 44100));
    // Quality 5 is the setting whose announced nominal bitrate the stream-facts test expects.
    std::vector<std::string> cmd{"oggenc", "-Q", "-q", "5", "-o", dir.file(name + ".ogg")};
    for (const auto& c : comments) {
        cmd.push_back("-c");
        cmd.push_back(c);
    }
    cmd.push_back(dir.file(name + ".wav"));
    EXPECT_EQ(test::run(cmd).exitCode, 0);
    return dir.file(name + ".ogg");
}

// Replaces every comment with `comments` through the reference tool.
void vorbiscomment(const std::string& path, const std::vector<std::string>& comments) {
    std::vector<std::string> cmd{"vorbiscomment", "-w"};
    for (const auto& c : comments) {
        cmd.push_back("-t");
        cmd.push_back(c);
    }
    cmd.push_back(path);
    // ASSERT inside a void helper returns only from the helper, so the calling test goes on after
    // a failed rewrite, with the failure already recorded.
    const auto r = test::run(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::vector<uint8_t> decoded(const std::string& path) {
    // -R gives raw PCM with no WAV header and "-o -" sends it to standard output, so the decoded
    // bytes can be compared exactly before and after a tag write.
    const auto r = test::run({"oggdec", "-Q", "-R", "-o", "-", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

// ogginfo's complaints: bad CRCs, sequence gaps, holes, broken packets.
std::string ogginfoWarnings(const std::string& path) {
    const auto r = test::run({"ogginfo", path});
    std::string warnings;
    // Both streams are scanned because messages can arrive on either; an empty result means a
    // clean file, and the writing tests compare it with "".
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
            warnings += line + "\n";
    return warnings;
}

std::string mutagenComments(const std::string& path) {
    // Prints one NAME=value line per comment in the order the file stores them, encoded as UTF-8,
    // so the expected strings check order, key spelling and non-ASCII text together.
    const auto r = test::python(
        "import sys, mutagen.oggvorbis\n"
        "f = mutagen.oggvorbis.OggVorbis(sys.argv[1])\n"
        "sys.stdout.buffer.write(''.join(k + '=' + v + '\\n' for k, v in f.tags).encode())\n",
        {path});
    return r.out;
}

// The file with an ID3v2 tag of `size` bytes in front.
void prependId3v2(const std::string& path, uint32_t size) {
    // The size field counts only the bytes after the 10-byte header and is stored syncsafe, seven
    // bits per byte with the top bit clear. Example: size 1000 gives body 990 = 7*128 + 94, stored
    // as 0, 0, 7, 94. `size` must be at least 10.
    const uint32_t body = size - 10;
    std::vector<uint8_t> out{'I',
                             'D',
                             '3',
                             4,
                             0,
                             0,
                             static_cast<uint8_t>(body >> 21 & 0x7F),
                             static_cast<uint8_t>(body >> 14 & 0x7F),
                             static_cast<uint8_t>(body >> 7 & 0x7F),
                             static_cast<uint8_t>(body & 0x7F)};
    // Zero padding fills the tag out to exactly `size` bytes, so the Ogg data starts at offset
    // `size`.
    out.resize(size, 0);
    const auto file = test::readFile(path);
    out.insert(out.end(), file.begin(), file.end());
    test::writeFile(path, out);
}

// --- Reading ------------------------------------------------------------------------------

struct CommentCase {
    std::string name;
    std::vector<std::string> comments;
    // The expected fields after reading; track is the leading number of TRACKNUMBER, 0 when it is
    // absent or does not start with a digit.
    std::string title, artist, album;
    uint16_t track;
    std::string date, genre, comment;
};

class OggComments : public testing::TestWithParam<CommentCase> {};

TEST_P(OggComments, ReadAsTheyWereWrittenByTheReferenceTool) {
    const auto& c = GetParam();
    TempDir dir;
    // 4410 mono frames at 44100 Hz is 0.1 s, which is enough because only the comment header
    // matters here.
    const auto path = makeVorbis(dir, "c", 1, 4410);
    // Replaces the comments oggenc wrote, so only the case's own list is in the file.
    vorbiscomment(path, c.comments);
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(path));
    EXPECT_TRUE(ogg.hasComments);
    EXPECT_EQ(ogg.title, c.title);
    EXPECT_EQ(ogg.artist, c.artist);
    EXPECT_EQ(ogg.album, c.album);
    EXPECT_EQ(ogg.track, c.track);
    EXPECT_EQ(ogg.date, c.date);
    EXPECT_EQ(ogg.genre, c.genre);
    EXPECT_EQ(ogg.comment, c.comment);
    // The vendor string sits in the comment header but outside the list, so it keeps the encoder's
    // value after vorbiscomment -w.
    EXPECT_NE(ogg.vendor.find("libVorbis"), std::string::npos);
}

// Used by long_item_cut: "TITLE=x" plus 200 two-byte é is 407 bytes. Cut at 250, "TITLE=x" takes 7
// bytes and leaves 243, which is 121 whole é plus one lone lead byte that is dropped.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The expectations show the mapping: names match in any case and a later item replaces an earlier
// one. PERFORMER fills the artist only when ARTIST is empty, and DESCRIPTION fills the comment
// only when there is no COMMENT. "3/10" reads as 3, "x7" as 0, and values are trimmed of
// surrounding spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, OggComments,
    testing::Values(CommentCase{"all_fields",
                                {"TITLE=Ça va, 東京", "ARTIST=Björk", "ALBUM=Début",
                                 "TRACKNUMBER=3/10", "DATE=1993", "GENRE=Pop", "COMMENT=ok"},
                                "Ça va, 東京",
                                "Björk",
                                "Début",
                                3,
                                "1993",
                                "Pop",
                                "ok"},
                    CommentCase{"performer_and_description_stand_in",
                                {"PERFORMER=Perf", "DESCRIPTION=Desc", "ARTIST="},
                                "",
                                "Perf",
                                "",
                                0,
                                "",
                                "",
                                "Desc"},
                    CommentCase{"names_in_any_case_later_wins",
                                {"title=first", "Title=second", "artist=A", "PERFORMER=P",
                                 "comment=C", "description=D"},
                                "second",
                                "A",
                                "",
                                0,
                                "",
                                "",
                                "C"},
                    CommentCase{"track_numbers", {"TRACKNUMBER=300"}, "", "", "", 300, "", "", ""},
                    CommentCase{"track_not_a_number",
                                {"TRACKNUMBER=x7", "TITLE= spaced "},
                                "spaced",
                                "",
                                "",
                                0,
                                "",
                                "",
                                ""},
                    // An item is read to 250 bytes: the cut falls inside a two-byte character,
                    // which is dropped, and the next item is still found.
                    CommentCase{"long_item_cut",
                                {"TITLE=x" + repeat("é", 200), "ARTIST=after"},
                                "x" + repeat("é", 121),
                                "after",
                                "",
                                0,
                                "",
                                "",
                                ""}),
    [](const auto& info) { return info.param.name; });

TEST(OggVorbisRead, StreamFactsOfEachKind) {
    TempDir dir;
    // 33075 frames at 44100 Hz is exactly 0.75 s, so duration() can be compared with
    // EXPECT_DOUBLE_EQ.
    const auto vorbis = makeVorbis(dir, "v", 2, 33075);
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(vorbis));
    EXPECT_EQ(ogg.streamKind, kOggVorbis);
    EXPECT_EQ(ogg.formatName, "Vorbis");
    EXPECT_EQ(ogg.channels, 2);
    EXPECT_EQ(ogg.sampleRate, 44100);
    EXPECT_EQ(ogg.bitRateNominal, 160);  // what quality 5 announces for 44.1 kHz stereo
    EXPECT_EQ(ogg.samples, 33075u);
    EXPECT_DOUBLE_EQ(ogg.duration(), 0.75);
    // bitRate() is the whole file size over the duration in kbit/s: bytes / seconds * 8 / 1000
    // equals bytes / seconds / 125. Example: a 15000-byte file gives 15000 / 0.75 / 125 = 160.
    EXPECT_EQ(ogg.bitRate(), std::lround(static_cast<double>(fs::file_size(vorbis)) / 0.75 / 125));

    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                         "sine=440:d=1:sample_rate=44100", "-c:a", "libopus", "-metadata",
                         "title=Ópus", dir.file("o.ogg")})
                  .exitCode,
              0);
    // The same object is reused for each file, so every read must replace all fields left by the
    // previous one, including the title, which here comes from Opus tags.
    ASSERT_TRUE(ogg.readFromFile(dir.file("o.ogg")));
    EXPECT_EQ(ogg.streamKind, kOggOpus);
    EXPECT_EQ(ogg.formatName, "Opus");
    EXPECT_EQ(ogg.channels, 1);
    EXPECT_EQ(ogg.sampleRate, 48000);  // the head's input rate: ffmpeg resampled to 48 kHz
    EXPECT_EQ(ogg.bitRateNominal, 128);
    EXPECT_NEAR(ogg.duration(), 1.0, 0.001);  // 48 kHz granules less the pre-skip
    EXPECT_EQ(ogg.title, "Ópus");

    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                         "sine=440:d=0.5:sample_rate=32000", "-ac", "2", "-c:a", "flac", "-f",
                         "ogg", dir.file("f.ogg")})
                  .exitCode,
              0);
    // FLAC in Ogg reports channels, rate and length from its own header; no nominal bitrate is
    // checked for it.
    ASSERT_TRUE(ogg.readFromFile(dir.file("f.ogg")));
    EXPECT_EQ(ogg.streamKind, kOggFLAC);
    EXPECT_EQ(ogg.formatName, "Flac");
    EXPECT_EQ(ogg.channels, 2);
    EXPECT_EQ(ogg.sampleRate, 32000);
    EXPECT_NEAR(ogg.duration(), 0.5, 0.001);

    // WAV bytes under an .ogg name have no Ogg pages. The object still holds the FLAC facts from
    // before, so the checks show that a failed read resets the kind to kOggNone and the name to
    // "Unknown".
    test::writeFile(dir.file("no.ogg"), test::readFile(dir.file("v.wav")));
    EXPECT_FALSE(ogg.readFromFile(dir.file("no.ogg")));
    EXPECT_EQ(ogg.streamKind, kOggNone);
    EXPECT_EQ(ogg.formatName, "Unknown");
    // A missing file throws instead of returning false, so callers can tell a file they cannot
    // open from one that is not Ogg.
    EXPECT_THROW(ogg.readFromFile(dir.file("missing.ogg")), OggFileError);
}

TEST(OggVorbisRead, SharedFilesAsStated) {
    struct Fact {
        std::string file;
        int channels, rate;
        double seconds;
    };
    // Durations only need to agree within 1 ms (the tolerance below).
    const Fact facts[] = {{"ogg/full_test.ogg", 2, 48000, 1.451},
                          {"ogg/full.ogg", 1, 44100, 1.0},
                          {"ogg/old1.ogg", 1, 8000, 10.0},
                          {"opus/test-1-mono.opus", 1, 44100, 1.044},
                          {"opus/test-2-stereo.opus", 2, 44100, 2.925}};
    for (const auto& f : facts) {
        TOggVorbis ogg;
        ASSERT_TRUE(ogg.readFromFile(test::testdata(f.file))) << f.file;
        EXPECT_EQ(ogg.channels, f.channels) << f.file;
        EXPECT_EQ(ogg.sampleRate, f.rate) << f.file;
        EXPECT_NEAR(ogg.duration(), f.seconds, 0.001) << f.file;
    }
    // A fresh object, which is then reused for the next two files.
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(test::testdata("ogg/full.ogg")));
    EXPECT_EQ(ogg.title, "full");
    EXPECT_EQ(ogg.artist, "the artist");
    EXPECT_EQ(ogg.track, 2);
    EXPECT_EQ(ogg.date, "2001");
    // The comment packet of this one spans pages (two pictures in it).
    ASSERT_TRUE(ogg.readFromFile(test::testdata("ogg/metadata-block-picture.ogg")));
    EXPECT_EQ(ogg.album, "Caravan of Light");
    EXPECT_EQ(ogg.artist, "David Arkenstone");
    // A Theora stream first: no kind this class knows.
    EXPECT_FALSE(ogg.readFromFile(test::testdata("ogg/multiplex.ogg")));
}

TEST(OggVorbisRead, Id3v2InFrontIsSteppedOverAndLeftOutOfTheEstimate) {
    TempDir dir;
    const auto plain = makeVorbis(dir, "plain", 2, 22050);
    // Bytes at the end without a page make the last granule unknown: the duration is then
    // estimated from the size, which must not count the ID3v2 tag.
    auto bytes = test::readFile(plain);
    // 13000 zero bytes hold no page, so no final granule can be read from the end of the file.
    bytes.resize(bytes.size() + 13000, 0);
    test::writeFile(plain, bytes);
    const auto tagged = dir.file("tagged.ogg");
    fs::copy_file(plain, tagged);
    // Copied before the prefix is added, so both files have the same Ogg bytes and differ only by
    // the 1000-byte tag.
    prependId3v2(tagged, 1000);

    TOggVorbis a, b;
    ASSERT_TRUE(a.readFromFile(plain));
    ASSERT_TRUE(b.readFromFile(tagged));
    EXPECT_EQ(a.id3v2Size, 0);
    EXPECT_EQ(b.id3v2Size, 1000);
    // Zero samples confirms the size-based estimate is used and not a granule position.
    EXPECT_EQ(b.samples, 0u);
    EXPECT_EQ(b.channels, 2);
    EXPECT_GT(b.duration(), 0.0);
    // Equal results are only possible if the 1000 tag bytes are left out of the size the estimate
    // uses.
    EXPECT_DOUBLE_EQ(b.duration(), a.duration());
    EXPECT_EQ(b.bitRate(), a.bitRate());
}

// --- Writing ------------------------------------------------------------------------------

const TagFrame kTags{"Été — 夏の歌", "Ærø & Co", "Ψυχή", "7", "2024", "Chanson"};
// What mutagen prints for kTags written with track 7. "TITLE=" is 6 bytes, which is the offset the
// writing test uses to swap in another title.
const std::string kExpected =
    "TITLE=Été — 夏の歌\nARTIST=Ærø & Co\nALBUM=Ψυχή\n"
    "TRACKNUMBER=7\nDATE=2024\nGENRE=Chanson\n";

// File position just after the page that ends the three Vorbis header packets.
size_t headerEnd(const std::string& path) {
    TagFileReader file(path);
    // Reads the first three packets from offset 0, with a size bound of 1 << 24, together with the
    // pages they came from.
    const auto headers = readOggPackets(file, 0, 3, 1 << 24);
    // 0 stands for "not found"; the caller rejects it with ASSERT_GT before comparing.
    if (headers.packets.size() != 3) return 0;
    // The end of the last page that holds header data, i.e. the offset where audio pages begin.
    return static_cast<size_t>(headers.pages.back().offset + headers.pages.back().size());
}

struct WriteCase {
    std::string name;
    std::string source;                 // "made" or a shared file
    std::vector<std::string> comments;  // the file's comments before, for "made"
    std::string title;                  // title to write; empty: the one of kTags
    bool pagesKept;  // the pages after the comments stay byte for byte where they were
};

class OggWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(OggWrite, ReplacesTheCommentsAndKeepsTheAudio) {
    const auto& c = GetParam();
    TempDir dir;
    std::string path;
    // "made" files get their comments from vorbiscomment; any other source is a shared test-data
    // file copied so the original stays unchanged.
    if (c.source == "made") {
        path = makeVorbis(dir, "song", 2, 44100);
        vorbiscomment(path, c.comments);
    } else {
        path = dir.file("song.ogg");
        fs::copy_file(test::testdata(c.source), path);
    }
    // The decoded audio and raw bytes are captured first, and the file must be clean before the
    // write, so any later ogginfo warning can only come from saveOggTags.
    const auto audio = decoded(path);
    const auto before = test::readFile(path);
    ASSERT_EQ(ogginfoWarnings(path), "");

    TagFrame tags = kTags;
    if (!c.title.empty()) tags.title = c.title;
    // The track is passed as its own argument; it matches the "7" in kTags, so the TRACKNUMBER=7
    // line in kExpected holds.
    ASSERT_TRUE(saveOggTags(path, tags, 7));

    EXPECT_EQ(ogginfoWarnings(path), "");
    EXPECT_TRUE(decoded(path) == audio);
    std::string expected = kExpected;
    // Replaces the title by byte length, because kTags.title is UTF-8 and its size() counts bytes,
    // not characters.
    if (!c.title.empty()) expected.replace(6, kTags.title.size(), c.title);
    EXPECT_EQ(mutagenComments(path), expected);
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(path));
    TagFrame back;
    // Round trip through the reader and getOggTags: the track comes back as the string "7".
    getOggTags(ogg, back);
    EXPECT_EQ(back.artist, tags.artist);
    EXPECT_EQ(back.track, "7");
    if (c.pagesKept) {
        // Only the comment page changed: every page after the headers is the old one.
        const auto after = test::readFile(path);
        // The old bytes are written to their own file because headerEnd takes a path.
        test::writeFile(dir.file("old.ogg"), before);
        const auto oldEnd = headerEnd(dir.file("old.ogg"));
        const auto newEnd = headerEnd(path);
        ASSERT_GT(oldEnd, 0u);
        // The tails after the headers must have equal length and equal bytes; only the header
        // pages may differ in size.
        EXPECT_EQ(before.size() - oldEnd, after.size() - newEnd);
        EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(oldEnd), before.end(),
                               after.begin() + static_cast<long>(newEnd)));
    }
}

// pagesKept is false exactly where the comment packet's page span changes, which forces the later
// pages to be laid out and renumbered anew.
INSTANTIATE_TEST_SUITE_P(
    Files, OggWrite,
    testing::Values(
        WriteCase{"few_comments", "made", {"TITLE=old"}, "", true},
        WriteCase{"grows_from_200_to_600_bytes",
                  "made",
                  {"COMMENT=" + std::string(140, 'c')},
                  std::string(500, 't'),
                  true},
        // The old comment packet runs over several pages: the pages are laid out anew and
        // the later ones renumbered.
        WriteCase{
            "old_comments_span_pages", "made", {"COMMENT=" + std::string(100000, 'c')}, "", false},
        // The new comments need more than one page's 255 lacing values.
        WriteCase{"new_comments_span_pages", "made", {"TITLE=old"}, std::string(70000, 'T'), false},
        WriteCase{"setup_header_spans_pages", "ogg/multipage-setup.ogg", {}, "", true},
        WriteCase{"pictures_in_the_comments", "ogg/image.ogg", {}, "", true}),
    [](const auto& info) { return info.param.name; });

TEST(OggWrite, Id3v2InFrontStaysAsItWas) {
    TempDir dir;
    // One second of mono audio at 8 kHz that already carries a TITLE, so the write has to replace
    // a comment and not only add one.
    const auto path = makeVorbis(dir, "id3", 1, 8000, {"TITLE=before"});
    prependId3v2(path, 1000);
    const auto before = test::readFile(path);
    const auto audio = decoded(path);
    ASSERT_TRUE(saveOggTags(path, kTags, 7));
    const auto after = test::readFile(path);
    // The first 1000 bytes are the ID3v2 tag, which must come through byte for byte.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1000, after.begin()));
    EXPECT_TRUE(decoded(path) == audio);
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(path));
    EXPECT_EQ(ogg.title, kTags.title);
}

TEST(OggWrite, TrackZeroWritesNoTrackNumber) {
    TempDir dir;
    const auto path = makeVorbis(dir, "t", 1, 4410, {"TRACKNUMBER=9"});
    // The third argument decides the track: 0 writes no TRACKNUMBER even though the frame holds
    // "7/12". The old TRACKNUMBER=9 is gone as well, and the empty fields write nothing, so only
    // TITLE is left.
    ASSERT_TRUE(saveOggTags(path, {"T", "", "", "7/12", "", ""}, 0));
    EXPECT_EQ(mutagenComments(path), "TITLE=T\n");
    TOggVorbis ogg;
    ASSERT_TRUE(ogg.readFromFile(path));
    TagFrame tags;
    getOggTags(ogg, tags);
    // With no TRACKNUMBER in the file, the track reads back as "0".
    EXPECT_EQ(tags, (TagFrame{"T", "", "", "0", "", ""}));
}

TEST(OggWrite, RefusesWhatIsNeitherVorbisNorOpusAndLeavesItAlone) {
    TempDir dir;
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.3",
                         "-c:a", "flac", "-f", "ogg", dir.file("f.ogg")})
                  .exitCode,
              0);
    // Plain text has no pages at all, while the FLAC file is real Ogg in a codec the writer
    // refuses.
    test::writeFile(dir.file("text.ogg"), std::string("plain text, no pages"));
    for (const auto& name : {"f.ogg", "text.ogg"}) {
        const auto before = test::readFile(dir.file(name));
        EXPECT_FALSE(saveOggTags(dir.file(name), kTags, 7)) << name;
        // A refusal must not touch the file: the bytes are compared in full.
        EXPECT_EQ(test::readFile(dir.file(name)), before) << name;
    }
    EXPECT_FALSE(saveOggTags(dir.file("vanished.ogg"), kTags, 7));
    // A path that does not exist gives false and must not be created by the attempt.
    EXPECT_FALSE(fs::exists(dir.file("vanished.ogg")));
}

// An Opus comment header has no framing byte and another identifier; the audio pages
// after it keep their granules, so the length stays exact.
TEST(OggWrite, ReplacesTheCommentsOfAnOpusFile) {
    TempDir dir;
    const std::string path = dir.file("o.opus");
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.3",
                         "-c:a", "libopus", "-metadata", "TITLE=old", path})
                  .exitCode,
              0);
    // The decoded byte count is the reference length; it only stays the same if the audio pages
    // keep their granules.
    const auto lengthBefore = test::ffmpegDecode(path, "s16le").size();
    ASSERT_TRUE(saveOggTags(path, kTags, 7));
    const auto r = test::python(
        "import sys, mutagen.oggopus\n"
        "f = mutagen.oggopus.OggOpus(sys.argv[1])\n"
        "sys.stdout.buffer.write(''.join(k + '=' + v + '\\n' for k, v in f.tags).encode())\n",
        {path});
    EXPECT_EQ(r.out, "TITLE=" + kTags.title + "\nARTIST=" + kTags.artist +
                         "\nALBUM=" + kTags.album + "\nTRACKNUMBER=7\nDATE=2024\nGENRE=Chanson\n")
        << r.err;
    EXPECT_EQ(test::ffmpegDecode(path, "s16le").size(), lengthBefore);
    // opusinfo exits 0 only when it can parse the rewritten stream.
    EXPECT_EQ(test::run({"opusinfo", path}).exitCode, 0);
}

TEST(OggWrite, ReadOnlyFolderLeavesTheFileAsItWas) {
    TempDir dir;
    const auto path = makeVorbis(dir, "ro", 1, 4410, {"TITLE=before"});
    const auto before = test::readFile(path);
    // Read-only file inside a read-only folder, so neither rewriting in place nor creating a file
    // next to it can succeed.
    chmod(path.c_str(), 0444);
    chmod(dir.path().c_str(), 0555);
    {
        // Inside this scope the write is tried as an unprivileged user, so the permission bits
        // take effect.
        test::Unprivileged unprivileged;
        TOggVorbis ogg;
        EXPECT_TRUE(ogg.readFromFile(path));  // reading still works
        EXPECT_FALSE(saveOggTags(path, kTags, 7));
    }
    // The folder is made writable again before the checks and before TempDir cleans up.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(test::readFile(path), before);
    // No entry with '~' in its name may be left behind after the failed write.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace sonomorph
