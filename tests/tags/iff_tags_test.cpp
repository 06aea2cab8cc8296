// Tags in the chunks of WAVE and AIFF files: the ID3 chunk mutagen writes and the
// LIST/INFO chunk ffmpeg writes are read; tags written into a WAVE file are read back by
// mutagen and ffprobe with the audio untouched; damaged chunk lists are read safely.
#include "tags/iff_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/media.h"
#include "support/mutagen.h"
#include "support/testsupport.h"
#include "tags/bytes.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// Returns every value stored under key, or an empty vector when the map has no such key, so an
// absent key compares equal to an empty expectation instead of being dereferenced.
std::vector<std::string> values(const TagMap& map, std::string_view key) {
    const auto* found = map.find(key);
    return found ? *found : std::vector<std::string>{};
}

// Copies raw file bytes into a std::string so whole-file contents can be compared with the
// std::string inputs and searched with substr and compare.
std::string bytesOf(const std::vector<uint8_t>& data) { return {data.begin(), data.end()}; }

// Small stand-ins for images: only their bytes travel.
const std::string kFront = "\x89PNG\r\n\x1a\nfront-cover-bytes";
// The four leading bytes use a separate literal with an explicit length because a hex escape runs
// on through hex digits, so "\xE0back" would swallow the "ba" into the escape.
const std::string kBack = std::string("\xFF\xD8\xFF\xE0", 4) + "back-cover-bytes";

// mutagen adds an ID3 chunk to a fresh file of each container, and readIffTags must map its frames
// onto the TagFrame fields, the field map and the picture list.
TEST(IffTags, ReadsTheID3ChunkMutagenWritesIntoAiffAndWave) {
    // The script takes the output path and the two picture files from argv, chooses the AIFF or
    // WAVE class by the path's suffix, and adds each frame before one save; the two APIC frames
    // use picture types 3 and 4.
    static const char* kTagger = R"PY(
import sys
from mutagen.aiff import AIFF
from mutagen.wave import WAVE
from mutagen.id3 import TIT2, TPE1, TALB, TPOS, TRCK, TDRC, TXXX, APIC
path, front, back = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
f = AIFF(path) if path.endswith('.aiff') else WAVE(path)
f.add_tags()
f.tags.add(TIT2(encoding=3, text=['Blue in Green']))
f.tags.add(TPE1(encoding=3, text=['Ann', 'Bo']))
f.tags.add(TALB(encoding=3, text=['Sketches']))
f.tags.add(TRCK(encoding=3, text=['5/12']))
f.tags.add(TPOS(encoding=3, text=['2/3']))
f.tags.add(TDRC(encoding=3, text=['2001-05-04']))
f.tags.add(TXXX(encoding=3, desc='MusicBrainz Album Id', text=['1b2c']))
f.tags.add(APIC(encoding=3, mime='image/png', type=3, desc='front', data=front))
f.tags.add(APIC(encoding=3, mime='image/jpeg', type=4, desc='back', data=back))
f.save()
)PY";
    // Each container gets its own TempDir so files never leak between iterations, and SCOPED_TRACE
    // tags any failure with the file name.
    for (const char* name : {"tune.aiff", "tune.wav"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file(name);
        // sox synthesises 0.2 s of a 440 Hz sine, stereo, 16-bit at 44100 Hz, giving a well-formed
        // file with real audio before any tag exists.
        mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.2", "sine",
                 "440"});
        // The picture bytes travel through files because the script reads argv[2] and argv[3] in
        // binary mode.
        writeFile(dir.file("front"), kFront);
        writeFile(dir.file("back"), kBack);
        const auto r = python(kTagger, {path, dir.file("front"), dir.file("back")});
        // Stops this iteration and prints the script's stderr if tagging failed, since reading
        // would then only see an untagged file.
        ASSERT_EQ(r.exitCode, 0) << r.err;

        TagFrame tags;
        TPictureList pictures;
        readIffTags(path, tags, &pictures);
        EXPECT_EQ(tags.title, "Blue in Green");
        EXPECT_EQ(tags.album, "Sketches");
        // year keeps just the year part of the TDRC value, while DATE below keeps the whole
        // "2001-05-04".
        EXPECT_EQ(tags.year, "2001");
        EXPECT_EQ(values(tags.fields, "ARTIST"), (std::vector<std::string>{"Ann", "Bo"}));
        // The single TRCK text "5/12" is split into a number of 5 and a total of 12; TPOS "2/3" is
        // split the same way below.
        EXPECT_EQ(tags.fields.first("TRACKNUMBER"), "5");
        EXPECT_EQ(tags.fields.first("TRACKTOTAL"), "12");
        EXPECT_EQ(tags.fields.first("DISCNUMBER"), "2");
        EXPECT_EQ(tags.fields.first("DISCTOTAL"), "3");
        EXPECT_EQ(tags.fields.first("DATE"), "2001-05-04");
        EXPECT_EQ(tags.fields.first("MUSICBRAINZ_ALBUMID"), "1b2c");
        // Asserted before indexing so a short list cannot make [0] or [1] run past the end.
        ASSERT_EQ(pictures.pictures.size(), 2u);
        // mutagen orders the frames its own way.
        std::sort(pictures.pictures.begin(), pictures.pictures.end(),
                  [](const TPicture& a, const TPicture& b) { return a.type < b.type; });
        // After sorting by type, index 0 is the front picture (3) and index 1 the back picture
        // (4).
        EXPECT_EQ(pictures.pictures[0].type, 3u);
        EXPECT_EQ(pictures.pictures[0].description, "front");
        EXPECT_EQ(pictures.pictures[0].data, kFront);
        EXPECT_EQ(pictures.pictures[1].type, 4u);
        EXPECT_EQ(pictures.pictures[1].description, "back");
        EXPECT_EQ(pictures.pictures[1].mime, "image/jpeg");
        EXPECT_EQ(pictures.pictures[1].data, kBack);
    }
}

// ffmpeg writes only a LIST/INFO chunk from its -metadata options; a second step then adds an ID3
// chunk holding only a title, to show how the two sources combine.
TEST(IffTags, InfoTextsFfmpegWritesFillWhatTheID3ChunkLeaves) {
    TempDir dir;
    const std::string path = dir.file("info.wav");
    // The lavfi input synthesises 0.2 s of sine so no source file is needed; -nostdin keeps ffmpeg
    // from reading the test's standard input.
    mustRun({"ffmpeg",    "-v",
             "error",     "-nostdin",
             "-f",        "lavfi",
             "-i",        "sine=d=0.2",
             "-metadata", "title=Infotitle",
             "-metadata", "artist=Infoartist",
             "-metadata", "album=Infoalbum",
             "-metadata", "track=4",
             "-metadata", "date=1999",
             "-metadata", "genre=Jazz",
             "-metadata", "comment=Café notes",
             "-metadata", "copyright=2024 Us",
             path});
    TagFrame tags;
    // No picture list is passed here, since an INFO chunk carries no pictures.
    readIffTags(path, tags);
    EXPECT_EQ(tags.title, "Infotitle");
    EXPECT_EQ(tags.artist, "Infoartist");
    EXPECT_EQ(tags.album, "Infoalbum");
    EXPECT_EQ(tags.track, "4");
    EXPECT_EQ(tags.year, "1999");
    EXPECT_EQ(tags.genre, "Jazz");
    // The non-ASCII é must come back as the same UTF-8 text the metadata option gave.
    EXPECT_EQ(tags.fields.first("COMMENT"), "Café notes");
    EXPECT_EQ(tags.fields.first("COPYRIGHT"), "2024 Us");

    // An ID3 chunk's values win; INFO still gives what it lacks.
    const auto r = python(R"PY(
import sys
from mutagen.wave import WAVE
from mutagen.id3 import TIT2
f = WAVE(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text=['From ID3']))
f.save()
)PY",
                          {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The same frame is read into again without being reset; the checks below cover only fields
    // the ID3 chunk overrides or that INFO alone supplies.
    readIffTags(path, tags);
    EXPECT_EQ(tags.title, "From ID3");
    // Both the frame's title and the map's TITLE key carry the ID3 value, not the INFO one.
    EXPECT_EQ(tags.fields.first("TITLE"), "From ID3");
    EXPECT_EQ(tags.album, "Infoalbum");
    EXPECT_EQ(tags.fields.first("COMMENT"), "Café notes");
}

// saveWAVTags is run twice on a sox file, then the result is checked by mutagen, by a walk over
// the chunks, by comparing decoded audio, by ffprobe and by readIffTags.
TEST(IffTags, SavedWaveTagsReadBackByMutagenAndFfprobeWithTheAudioUntouched) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    mustRun(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.3", "sine", "440"});
    // Decoded PCM is kept from before any save so the audio can be shown unchanged after both
    // saves.
    const auto pcmBefore = ffmpegDecodeAs(path, {"s16le"});

    // The positional fields are title, artist, album, track, year and genre, in that order.
    TagFrame tags{"Blue in Green", "Ann", "Sketches", "5", "2001", "Jazz"};
    tags.fields.add("TITLE", "Blue in Green");
    tags.fields.add("ARTIST", "Ann");
    tags.fields.add("ARTIST", "Bo");
    tags.fields.add("ALBUMARTIST", "Quartet");
    tags.fields.add("DISCNUMBER", "2");
    tags.fields.add("DISCTOTAL", "3");
    tags.fields.add("DATE", "2001-05-04");
    tags.fields.add("LYRICS", "line one\nline two");
    // The picture is given as type, MIME type, description and data.
    tags.pictures = {{3, "image/png", "front", kFront}};
    ASSERT_TRUE(saveWAVTags(path, tags, 5));
    // A second save replaces the chunks rather than adding more.
    tags.fields.set("TITLE", {"So What"});
    tags.title = "So What";
    ASSERT_TRUE(saveWAVTags(path, tags, 5));

    // The script prints the repr of one list: title, artist texts, TPE2, TPOS, TRCK, the USLT
    // text, and the first APIC frame's type, description and data as hex.
    const auto r = python(R"PY(
import sys
from mutagen.wave import WAVE
t = WAVE(sys.argv[1]).tags
apic = t.getall('APIC')[0]
print(repr([str(t['TIT2']), t['TPE1'].text, str(t['TPE2']), str(t['TPOS']), str(t['TRCK']),
            t.getall('USLT')[0].text, apic.type, apic.desc, apic.data.hex()]))
)PY",
                          {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string hex;
    // Builds lowercase hex of kFront, high nibble first, to match Python's bytes.hex(); a byte
    // 0x1a becomes "1a".
    for (unsigned char c : kFront) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // TPOS "2/3" joins DISCNUMBER and DISCTOTAL, TRCK stays "5" because no total was given, and
    // repr prints the lyric's newline as \n.
    EXPECT_EQ(r.out,
              "['So What', ['Ann', 'Bo'], 'Quartet', '2/3', '5', 'line one\\nline two', "
              "<PictureType.COVER_FRONT: 3>, 'front', '" +
                  hex + "']\n");

    const std::string bytes = bytesOf(readFile(path));
    // The little-endian size at offset 4 counts everything after the first 8 bytes, so a 1000-byte
    // file must state 992.
    EXPECT_EQ(le32(ubytes(bytes) + 4), bytes.size() - 8) << "RIFF size";
    // Counted by walking the chunks: the dithered audio may hold any four bytes.
    int id3Chunks = 0;
    int infoLists = 0;
    // The walk starts at 12, past "RIFF", the size and "WAVE", and stops once fewer than 8 header
    // bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = le32(ubytes(bytes) + at + 4);
        id3Chunks += id == "id3 " ? 1 : 0;
        // at + 8 never exceeds the string's size here, so compare's start is in range; a cut-off
        // LIST chunk simply fails to match "INFO".
        infoLists += id == "LIST" && bytes.compare(at + 8, 4, "INFO") == 0 ? 1 : 0;
        // Chunk bodies are padded to an even length: a chunk stating 5 bytes advances 8 + 5 + 1 =
        // 14.
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(id3Chunks, 1) << "one ID3 chunk";
    EXPECT_EQ(infoLists, 1) << "one INFO list";
    // Equal PCM after two saves shows the data chunk's samples were carried over unchanged.
    EXPECT_EQ(ffmpegDecodeAs(path, {"s16le"}), pcmBefore);

    // ffprobe's flat output lists the format tags, and each value only has to appear somewhere in
    // it.
    const auto info = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,album",
                           "-of", "flat", path});
    EXPECT_NE(info.out.find("So What"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sketches"), std::string::npos) << info.out;

    // Read back by our own reader as well: the map survives whole.
    TagFrame back;
    // A fresh frame, so every value checked comes from this read alone.
    readIffTags(path, back);
    EXPECT_EQ(values(back.fields, "ARTIST"), (std::vector<std::string>{"Ann", "Bo"}));
    // The multi-line lyric comes back whole, newline included.
    EXPECT_EQ(back.fields.first("LYRICS"), "line one\nline two");
}

// parseInfoList takes hand-built INFO bodies, some damaged, and must return only what lies within
// their bytes; buildInfoList output must parse back.
TEST(IffTags, InfoListsOfEveryShapeParseWithinTheirBytes) {
    // Builds one subchunk: a four-byte id, the stated size as four little-endian bytes, then the
    // text; stated may differ from the text's length to fake damage, e.g. 5 gives 05 00 00 00.
    auto sub = [](std::string_view id, std::string_view text, uint32_t stated) {
        std::string out(id);
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((stated >> shift) & 0xFF);
        return out + std::string(text);
    };
    struct Case {
        const char* label;
        std::string body;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The odd 5-byte title is followed by a pad byte before the next id; a size of 4000 over 5
    // bytes yields only the bytes present; ISRC yields nothing while IKEY is kept under its own
    // id; a 6-byte header and an unprintable id both yield nothing.
    const std::vector<Case> cases{
        {"padded odd text",
         sub("INAM", std::string("Title\0", 6), 5) + sub("IART", "Ar", 2),
         {{"TITLE", "Title"}, {"ARTIST", "Ar"}}},
        {"size past the end", sub("INAM", "Short", 4000), {{"TITLE", "Short"}}},
        {"track with total",
         sub("ITRK", std::string("3/12\0", 5), 5) + std::string(1, '\0'),
         {{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}},
        {"latin-1 text", sub("ICMT", "Caf\xE9", 4), {{"COMMENT", "Café"}}},
        {"source id and unnamed id",
         sub("ISRC", "tape", 4) + sub("IKEY", "calm", 4),
         {{"IKEY", "calm"}}},
        {"text stops at NUL",
         sub("IGNR", std::string("Jazz\0junk", 9), 9) + std::string(1, '\0'),
         {{"GENRE", "Jazz"}}},
        {"header cut short", std::string("INAM\x05\x00", 6), {}},
        {"binary id", sub(std::string("\x01\x02\x03\x04", 4), "x", 1), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The input is the INFO body, the part after "LIST", its size and "INFO".
        const TagMap map = parseInfoList(c.body);
        std::vector<std::pair<std::string, std::string>> got;
        // Flattened to one pair per value in map order, so order, keys and repeated values are all
        // compared.
        for (const auto& e : map.entries())
            for (const auto& v : e.values) got.emplace_back(e.key, v);
        EXPECT_EQ(got, c.expected);
    }

    // Written lists read back the same; several values share one text.
    TagMap map;
    map.add("TITLE", "Odd");
    map.add("ARTIST", "Ann");
    map.add("ARTIST", "Bo");
    map.add("MOOD", "calm");  // no INFO id: left out
    map.add("IKEY", "k");
    // buildInfoList returns the whole LIST chunk, header included.
    const std::string list = buildInfoList(map);
    ASSERT_EQ(list.substr(0, 4), "LIST");
    // The stated size plus the 8-byte header must equal the chunk's length.
    EXPECT_EQ(le32(ubytes(list) + 4) + 8u, list.size());
    // Skips the 12 bytes of "LIST", the size and "INFO" to reach the body parseInfoList expects.
    const TagMap back = parseInfoList(std::string_view(list).substr(12));
    EXPECT_EQ(back.first("TITLE"), "Odd");
    // The two ARTIST values were written as one INFO text joined by "; " and read back as that
    // single value.
    EXPECT_EQ(back.first("ARTIST"), "Ann; Bo");
    EXPECT_FALSE(back.contains("MOOD"));
    EXPECT_EQ(back.first("IKEY"), "k");
    // An empty map yields no chunk at all rather than an empty LIST.
    EXPECT_TRUE(buildInfoList(TagMap{}).empty());
}

// Each damaged or foreign file must give an empty frame and no pictures, and a file not starting
// with "RIFF" must be refused by saveWAVTags and left byte-for-byte as it was.
TEST(IffTags, DamagedOrForeignFilesGiveNoTagsAndAreNotChanged) {
    // Encodes v as four little-endian bytes; le(4) gives 04 00 00 00.
    auto le = [](uint32_t v) {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    // The payload placed in the id3 chunks below, once under a stated size far past the file's end
    // and once under its exact length.
    const std::string id3 = "ID3\x03" + std::string("\0\0\0\0\x01\x00", 6) + "TIT2";
    struct Case {
        const char* label;
        std::string bytes;
    };
    // "header only" states a size of 4 covering just "WAVE"; "aiff cut in a header" ends after two
    // of the four size bytes of its "ID3 " chunk.
    const std::vector<Case> cases{
        {"header only", "RIFF" + le(4) + "WAVE"},
        {"chunk stating 4 GiB", "RIFF" + le(100) + "WAVE" + "id3 " + le(0xFFFFFFF0) + id3},
        {"tag cut short",
         "RIFF" + le(100) + "WAVE" + "id3 " + le(static_cast<uint32_t>(id3.size())) + id3},
        {"aiff cut in a header", "FORM" + std::string("\0\0\0\x10", 4) + "AIFFID3 \0\0"},
        {"not a chunk file", "OggS this is no RIFF file at all"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("x.wav");
        writeFile(path, c.bytes);
        TagFrame tags;
        TPictureList pictures;
        readIffTags(path, tags, &pictures);
        EXPECT_TRUE(tags.empty());
        EXPECT_TRUE(pictures.pictures.empty());
        // Only a whole WAVE file is written to; the others stay as they were.
        if (!c.bytes.starts_with("RIFF")) {
            // A frame with only a title is enough for saveWAVTags to refuse these files with
            // false.
            EXPECT_FALSE(saveWAVTags(path, TagFrame{"T", "", "", "", "", ""}, 0));
            EXPECT_EQ(bytesOf(readFile(path)), c.bytes);
        }
    }
}

}  // namespace
}  // namespace sonomorph
