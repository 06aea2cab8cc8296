// The full tag map in ID3v2: dates and numbers written in the frames each version
// defines (read back by mutagen as stored), and read again into the same map.
#include "tags/tag_map.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/mutagen.h"
#include "support/testsupport.h"
#include "tags/id3v2.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// The date and number frames of each file's tag as stored, one JSON line a file.
std::vector<std::string> storedFrames(const std::vector<std::string>& paths) {
    static const char* kReader = R"PY(
import json, sys
from mutagen.id3 import ID3
for path in sys.argv[1:]:
    t = ID3(path, translate=False)
    frames = {f: str(t[f]) for f in ('TYER', 'TDAT', 'TIME', 'TDRC', 'TRCK', 'TPOS') if f in t}
    print(json.dumps({'version': '2.%d' % t.version[1], **frames}, sort_keys=True))
)PY";
    const auto r = python(kReader, paths);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TagMapID3v2, DatesAndNumbersTakeTheFramesOfTheVersionWritten) {
    struct Case {
        uint8_t version;
        std::string date;
        std::string track, total;
        std::string stored;    // as mutagen reads the frames
        std::string readBack;  // DATE as our reader gives it again
    };
    const std::vector<Case> cases{
        {4, "2001-05-04", "5", "12", R"({"TDRC": "2001-05-04", "TRCK": "5/12", "version": "2.4"})",
         "2001-05-04"},
        {3, "2001-05-04", "5", "12",
         R"({"TDAT": "0405", "TRCK": "5/12", "TYER": "2001", "version": "2.3"})", "2001-05-04"},
        {3, "2001-05-04T12:30", "5", "",
         R"({"TDAT": "0405", "TIME": "1230", "TRCK": "5", "TYER": "2001", "version": "2.3"})",
         "2001-05-04T12:30"},
        {3, "2001", "", "12", R"({"TYER": "2001", "version": "2.3"})", "2001"},
        // A date without a year has no place in either version: dropped, not mangled.
        {4, "sometime", "", "", R"({"version": "2.4"})", ""},
        {3, "sometime", "", "", R"({"version": "2.3"})", ""},
    };
    TempDir tmp;
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = tmp.file("case" + std::to_string(i) + ".mp3");
        writeFile(path, std::string(64, '\0'));
        TID3v2 tag;
        tag.writeVersion = c.version;
        tag.tagMap.add(tagkey::kTitle, "Title");
        tag.tagMap.add(tagkey::kDate, c.date);
        tag.tagMap.add(tagkey::kTrackNumber, c.track);
        tag.tagMap.add(tagkey::kTrackTotal, c.total);
        ASSERT_TRUE(tag.saveToFile(path));
        paths.push_back(path);
    }
    const auto stored = storedFrames(paths);
    ASSERT_EQ(stored.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("version 2." + std::to_string(c.version) + " date " + c.date);
        EXPECT_EQ(stored[i], c.stored);
        TID3v2 back;
        ASSERT_TRUE(back.readFromFile(paths[i]));
        EXPECT_EQ(back.tagMap.first(tagkey::kDate), c.readBack);
        EXPECT_EQ(back.tagMap.first(tagkey::kTrackNumber), c.track);
        // A total without its number is dropped with it.
        EXPECT_EQ(back.tagMap.first(tagkey::kTrackTotal), c.track.empty() ? "" : c.total);
        EXPECT_EQ(back.tagMap.first(tagkey::kTitle), "Title");
    }
}

// Picard's names of its own fields in both spellings, and the names of fields in tags
// that name them freely.
TEST(TagMapNames, PicardNamesInEitherSpellingAndFreeFieldNames) {
    struct Case {
        std::string_view name;  // as a tag stores it
        std::string_view key;
        char separator;
        std::string_view written;  // what the tag writes for the key
    };
    const Case cases[] = {
        {"MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID", ' ', "MusicBrainz Album Id"},
        {"musicbrainz album artist id", "MUSICBRAINZ_ALBUMARTISTID", ' ',
         "MusicBrainz Album Artist Id"},
        {"MusicBrainz/Track Id", "MUSICBRAINZ_TRACKID", '/', "MusicBrainz/Track Id"},
        {"MusicBrainz/Album Release Country", "RELEASECOUNTRY", '/',
         "MusicBrainz/Album Release Country"},
        {"Acoustid/Id", "ACOUSTID_ID", '/', "Acoustid/Id"},
        {"MusicIP PUID", "MUSICIP_PUID", ' ', "MusicIP PUID"},
        // Not Picard's: the name stays, ReplayGain is written in lower case.
        {"MusicBrainz_Album Id", "MusicBrainz_Album Id", ' ', "MusicBrainz_Album Id"},
        {"MusicBrainz/Album/Id", "MusicBrainz/Album/Id", '/', "MusicBrainz/Album/Id"},
        {"replaygain_track_gain", "replaygain_track_gain", ' ', "replaygain_track_gain"},
        {"MY_FIELD", "MY_FIELD", '/', "MY_FIELD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picardKey(c.name), c.key);
        EXPECT_EQ(freeFieldName(c.key, c.separator), c.written);
    }
    EXPECT_EQ(freeFieldName("REPLAYGAIN_ALBUM_PEAK", ' '), "replaygain_album_peak");
    EXPECT_EQ(picardName("TITLE", ' '), "");
}

}  // namespace
}  // namespace sonomorph
