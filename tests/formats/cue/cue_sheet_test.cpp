/*
 * Tests the cue sheet parser and the conversion of its indices into sample ranges. parseCueTime
 * turns MM:SS:FF text into CD frames of 1/75 second. parseCueSheet yields the album fields, the
 * FILE names and the tracks, each with its file and its INDEX 00 and INDEX 01 frames. cueRanges
 * then maps those tracks to start and end samples at a given rate. The sheets come in varied
 * encodings, line ends, keyword cases and damaged forms, and results are compared against
 * hand-worked numbers.
 */
#include "formats/cue/cue_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonomorph {
namespace {

// Minutes are unbounded, but seconds must stay below 60 and frames below 75. 01:02:03 is (62 × 75)
// + 3 = 4653, and 120:00:00 is 7200 × 75 = 540000. Missing parts, letters, a sign, trailing
// characters or a minute count too large all give -1.
TEST(CueTime, FramesOfMinutesSecondsAndFrames) {
    const struct {
        const char* text;
        int64_t frames;
    } cases[] = {
        {"00:00:00", 0},       {"00:00:74", 74},  {"01:02:03", (62 * 75) + 3},
        {"120:00:00", 540000}, {"00:60:00", -1},  {"00:00:75", -1},
        {"1:2", -1},           {"aa:00:00", -1},  {"00:00:", -1},
        {"-1:00:00", -1},      {"00:00:00x", -1}, {"99999999999:00:00", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCueTime(c.text), c.frames) << c.text;
}

// A sheet as rippers write it: album fields, REM lines, quoted and unquoted values,
// pregaps, a data track, a track without INDEX 01 and keywords in other case.
const char* const kAlbumSheet =
    "REM GENRE \"Alt Rock\"\n"
    "REM DATE 1994\n"
    "REM DISCID 8A0B3C0D\n"
    "REM COMMENT \"ExactAudioCopy v1.6\"\n"
    "CATALOG 0123456789012\n"
    "PERFORMER \"The Band\"\n"
    "TITLE \"First Album\"\n"
    "SONGWRITER Someone Else\n"
    "FILE \"The Band - First Album.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"Opening\"\n"
    "    ISRC GBAYE9400001\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE Second Song\n"
    "    PERFORMER \"Guest\"\n"
    "    SONGWRITER \"Writer Two\"\n"
    "    INDEX 00 03:10:50\n"
    "    index 01 03:12:00\n"
    "  TRACK 03 MODE1/2352\n"
    "    INDEX 01 05:00:00\n"
    "  track 04 audio\n"
    "    TITLE \"No index\"\n"
    "  TRACK 05 AUDIO\n"
    "    TITLE \"Closing \"\n"
    "    INDEX 01 06:00:10\n";

// Of the five tracks, the MODE1/2352 data track and track 04 without INDEX 01 are dropped, so the
// third kept entry is track 5. Quotes are removed while inner and trailing spaces stay, and
// unquoted values run to the line end. index0 is -1 where no INDEX 00 exists; for track 2,
// 03:10:50 is (190 × 75) + 50 = 14300.
TEST(CueSheet, ReadsAlbumAndTrackFields) {
    const CueSheet s = parseCueSheet(kAlbumSheet);
    EXPECT_EQ(s.title, "First Album");
    EXPECT_EQ(s.performer, "The Band");
    EXPECT_EQ(s.songwriter, "Someone Else");
    EXPECT_EQ(s.genre, "Alt Rock");
    EXPECT_EQ(s.date, "1994");
    EXPECT_EQ(s.discid, "8A0B3C0D");
    EXPECT_EQ(s.comment, "ExactAudioCopy v1.6");
    EXPECT_EQ(s.catalog, "0123456789012");
    ASSERT_EQ(s.files, std::vector<std::string>{"The Band - First Album.wav"});
    ASSERT_EQ(s.tracks.size(), 3u);  // the data track and the one without INDEX 01 left out
    EXPECT_EQ(s.tracks[0].number, 1);
    EXPECT_EQ(s.tracks[0].title, "Opening");
    EXPECT_EQ(s.tracks[0].isrc, "GBAYE9400001");
    EXPECT_EQ(s.tracks[0].index1, 0);
    EXPECT_EQ(s.tracks[0].index0, -1);
    EXPECT_EQ(s.tracks[1].title, "Second Song");
    EXPECT_EQ(s.tracks[1].performer, "Guest");
    EXPECT_EQ(s.tracks[1].songwriter, "Writer Two");
    EXPECT_EQ(s.tracks[1].index0, (190 * 75) + 50);
    EXPECT_EQ(s.tracks[1].index1, 192 * 75);
    EXPECT_EQ(s.tracks[2].number, 5);
    EXPECT_EQ(s.tracks[2].title, "Closing ");
    EXPECT_EQ(s.tracks[2].index1, (360 * 75) + 10);
    for (const auto& t : s.tracks) EXPECT_EQ(t.file, "The Band - First Album.wav");
}

// The same sheet in every spelling that reaches us gives the same titles.
TEST(CueSheet, EncodingsAndLineEnds) {
    // Each case must give the same title and one track in a.wav, whatever the line ends, a leading
    // byte-order mark or a missing final line end.
    const std::string utf8Title = "Caf\xC3\xA9 \xE6\x97\xA5";
    const struct {
        const char* what;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"LF", "TITLE \"" + utf8Title + "\"\nFILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n",
         utf8Title},
        {"CRLF",
         "TITLE \"" + utf8Title + "\"\r\nFILE a.wav WAVE\r\nTRACK 1 AUDIO\r\nINDEX 01 00:00:00\r\n",
         utf8Title},
        {"CR only",
         "TITLE \"" + utf8Title + "\"\rFILE a.wav WAVE\rTRACK 1 AUDIO\rINDEX 01 00:00:00",
         utf8Title},
        {"BOM",
         "\xEF\xBB\xBFTITLE \"" + utf8Title +
             "\"\nFILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n",
         utf8Title},
        {"Latin-1",
         "TITLE \"Caf\xE9 D\xFC\"\r\nFILE a.wav WAVE\r\nTRACK 1 AUDIO\r\nINDEX 01 00:00:00\r\n",
         "Caf\xC3\xA9 D\xC3\xBC"},
        {"no final line end", "TITLE x\nFILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00", "x"},
    };
    // The Latin-1 case expects bytes that are not valid UTF-8 to come back converted into UTF-8.
    // Every other case keeps the UTF-8 title byte for byte.
    for (const auto& c : cases) {
        const CueSheet s = parseCueSheet(c.bytes);
        EXPECT_EQ(s.title, c.title) << c.what;
        ASSERT_EQ(s.tracks.size(), 1u) << c.what;
        EXPECT_EQ(s.tracks[0].file, "a.wav") << c.what;
    }
}

// The second FILE line falls between track 2's INDEX 00 and INDEX 01, so a track's file is the one
// in force at INDEX 01. Its index0, 240 × 75 = 18000, still counts within the earlier file. The
// unquoted name keeps its double space but loses the trailing WAVE, and "bare" has no type word at
// all.
TEST(CueSheet, FileNamesQuotedUnquotedAndSeveral) {
    const CueSheet s = parseCueSheet(
        "FILE \"one file.flac\" WAVE\n"
        "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nINDEX 00 04:00:00\n"
        "FILE two  words.wav WAVE\n"
        "INDEX 01 00:00:00\n"
        "TRACK 03 AUDIO\nINDEX 01 02:00:00\n"
        "FILE bare\n"
        "TRACK 04 AUDIO\nINDEX 01 00:00:00\n");
    EXPECT_EQ(s.files, (std::vector<std::string>{"one file.flac", "two  words.wav", "bare"}));
    ASSERT_EQ(s.tracks.size(), 4u);
    EXPECT_EQ(s.tracks[0].file, "one file.flac");
    // Its pregap lies in the first file, the track itself in the second.
    EXPECT_EQ(s.tracks[1].file, "two  words.wav");
    EXPECT_EQ(s.tracks[1].index0, 240 * 75);
    EXPECT_EQ(s.tracks[2].file, "two  words.wav");
    EXPECT_EQ(s.tracks[3].file, "bare");
}

// Empty input, NUL bytes, keywords without arguments, an INDEX before any TRACK or FILE, and an
// unclosed quote must each give no tracks, not an error.
TEST(CueSheet, GarbageGivesNoTracks) {
    for (const std::string& bytes :
         {std::string(), std::string("\0\0\0", 3), std::string("TRACK\nINDEX\nINDEX 01\n\"\n"),
          std::string("INDEX 01 00:00:00\n"), std::string("TITLE \"unclosed\nTRACK 1 AUDIO\n")})
        EXPECT_TRUE(parseCueSheet(bytes).tracks.empty());
}

// A CD frame is rate/75 samples: 588 at 44100 and 640 at 48000. Track 2 starts at its INDEX 01
// (00:03:01 = 3 × 44100 + 588) because its pregap stays at the end of track 1. Track 4, the first
// in b.wav, starts at 0 although its INDEX 01 is 00:00:10. The last track of each file ends at -1.
TEST(CueRanges, PregapsBelongToThePreviousTrackAndFilesEndTheirLastTrack) {
    const CueSheet s = parseCueSheet(
        "FILE a.wav WAVE\n"
        "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:33\n"  // a first pregap: kept
        "TRACK 02 AUDIO\nINDEX 00 00:02:00\nINDEX 01 00:03:01\n"
        "TRACK 03 AUDIO\nINDEX 01 00:05:74\n"
        "FILE b.wav WAVE\n"
        "TRACK 04 AUDIO\nINDEX 01 00:00:10\n"
        "TRACK 05 AUDIO\nINDEX 01 00:01:00\n");
    const struct {
        int32_t rate;
        std::vector<std::pair<int64_t, int64_t>> ranges;
    } cases[] = {
        {44100,
         {{0, 3 * 44100 + 588},
          {3 * 44100 + 588, 5 * 44100 + 74 * 588},
          {5 * 44100 + 74 * 588, -1},
          {0, 44100},
          {44100, -1}}},
        {48000,
         {{0, 3 * 48000 + 640},
          {3 * 48000 + 640, 5 * 48000 + 74 * 640},
          {5 * 48000 + 74 * 640, -1},
          {0, 48000},
          {48000, -1}}},
        // 8000 Hz: 106 2/3 samples a frame, rounded down.
        {8000, {{0, 24106}, {24106, 47893}, {47893, -1}, {0, 8000}, {8000, -1}}},
    };
    // At 8000 Hz the rounding applies to the whole product, not to each frame. 00:03:01 is 226
    // frames, and 226 × 8000 / 75 = 24106.67 gives 24106. 00:05:74 is 449 frames, and 449 × 8000 /
    // 75 = 47893.33 gives 47893.
    for (const auto& c : cases) {
        const auto ranges = cueRanges(s, c.rate);
        ASSERT_EQ(ranges.size(), c.ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].start, c.ranges[i].first) << c.rate << " track " << i;
            EXPECT_EQ(ranges[i].end, c.ranges[i].second) << c.rate << " track " << i;
        }
    }
}

// With a rate of 75, samples equal frames. Track 3's INDEX 01 (5) lies before track 2's (10), so
// track 3 is expected to start at 10 and track 2 to be empty. No range may end before it starts.
TEST(CueRanges, TracksOutOfOrderNeverRunBackwards) {
    const CueSheet s = parseCueSheet(
        "FILE a.wav WAVE\n"
        "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nINDEX 01 00:00:10\n"
        "TRACK 03 AUDIO\nINDEX 01 00:00:05\n"
        "TRACK 04 AUDIO\nINDEX 01 00:00:20\n");
    const auto r = cueRanges(s, 75);  // one sample a frame
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].start, 10);
    EXPECT_EQ(r[1].end, 10);  // the track after it starts earlier: it is empty
    EXPECT_EQ(r[2].start, 10);
    EXPECT_EQ(r[2].end, 20);
    EXPECT_EQ(r[3].start, 20);
    for (const auto& x : r) EXPECT_TRUE(x.end < 0 || x.end >= x.start);
}

}  // namespace
}  // namespace sonomorph
