// Output names from tags: the pattern expander and the name sanitiser, as tables.
#include "engine/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/tag_frame.h"

namespace sonomorph {
namespace {

// Builds the fixed values most tests expand against: TRACKNUMBER carries a total ("3/12"), DATE is
// a full date, one key is mixed-case, and the file name holds a space. Tests that change a field
// call this again so each row starts from the same values.
NameValues album() {
    NameValues v;
    v.tags.add("TITLE", "Song");
    v.tags.add("ARTIST", "Band");
    v.tags.add("ALBUM", "Record");
    v.tags.add("TRACKNUMBER", "3/12");
    v.tags.add("DISCNUMBER", "1");
    v.tags.add("DATE", "1999-04-01");
    v.tags.add("Composer", "Writer");
    v.filename = "03 song";
    v.folder = "rips";
    v.ext = "flac";
    return v;
}

// One row: a pattern and what it should give. PatternErrorsAreNamed reuses it with the expected
// error text in place of the name, empty meaning the pattern is accepted.
struct ExpandCase {
    const char* pattern;
    const char* expected;
};

// Every row expands against album() with safe names off. The output extension "flac" is always
// appended after expansion, so even a pattern ending in .{ext} gets it twice. There is no
// ALBUMARTIST here, so {albumartist} falls back to ARTIST ("Band"). {year} gives 1999 from DATE
// "1999-04-01". Fallbacks after "|" may be literal text, a field, or both mixed and nested.
TEST(NamePattern, ExpandsFieldsWidthsAndFallbacks) {
    const ExpandCase cases[] = {
        {"{albumartist}/{album}/{tracknumber:02} {title}", "Band/Record/03 Song.flac"},
        {"{ARTIST} - {Title}", "Band - Song.flac"},               // names ignore case
        {"{composer}", "Writer.flac"},                            // any field of the map
        {"{discnumber}-{tracknumber:03}", "1-003.flac"},          // "3/12" is track 3
        {"{tracknumber}", "3.flac"},                              // without a width too
        {"{track:2} {disc}", "03 1.flac"},                        // short names
        {"{year}/{filename}", "1999/03 song.flac"},               //
        {"{folder}/{filename}.{ext}", "rips/03 song.flac.flac"},  // {ext}: the output's
        {"{genre|No Genre}", "No Genre.flac"},                    // literal fallback
        {"{genre|{artist}}", "Band.flac"},                        // field fallback
        {"{genre|{mood|x{album}y}}", "xRecordy.flac"},            // nested, mixed
        {"{albumartist|Various}", "Various.flac"},  // an explicit fallback replaces the default
        {"{title:02}", "Song.flac"},                // a width leaves text alone
        {"a//b/{title}", "a/b/Song.flac"},          // an empty folder of the pattern goes
        {"/{title}", "Song.flac"},                  // never absolute
        {"{title", "{title.flac"},                  // a stray brace is text
        {"x}{title}", "x}Song.flac"},
    };
    const NameValues values = album();
    for (const auto& c : cases)
        EXPECT_EQ(expandnamepattern(c.pattern, values, false), c.expected) << c.pattern;
}

// Shows that ALBUMARTIST is used once it is set, while {artist} still reads ARTIST.
TEST(NamePattern, AlbumArtistWinsOverArtistWhenPresent) {
    NameValues values = album();
    values.tags.add("ALBUMARTIST", "Various Artists");
    EXPECT_EQ(expandnamepattern("{albumartist}/{artist}", values, false),
              "Various Artists/Band.flac");
    // add appends a second value rather than replacing it, unlike set further down. The values are
    // joined with ", " in the order they were added.
    values.tags.add("ARTIST", "Guest");  // several values are joined
    EXPECT_EQ(expandnamepattern("{artist}", values, false), "Band, Guest.flac");
}

// Each value is cleaned as one path segment. "/" becomes "_", dot-only and empty values become
// "Unknown", outer spaces and dots are trimmed, and control characters become "_". Characters that
// only some file systems refuse stay as they are while safe is false.
TEST(NamePattern, ValuesNeverLeaveTheirSegment) {
    struct Case {
        const char* title;
        const char* expected;
    };
    // Traced example for the first row: "../../etc/x" gives ".._.._etc_x" once slashes become "_".
    // Trimming its leading dots then leaves "_.._etc_x", so the value can no longer climb out of
    // its folder.
    const Case cases[] = {
        {"../../etc/x", "Record/_.._etc_x.flac"},
        {"a/b", "Record/a_b.flac"},
        {"..", "Record/Unknown.flac"},
        {".", "Record/Unknown.flac"},
        {"  . hidden .. ", "Record/hidden.flac"},
        {"", "Record/Unknown.flac"},
        {"tab\there\nnl", "Record/tab_here_nl.flac"},
        {"a<b>:c\"d\\e|f?g*", "Record/a<b>:c\"d\\e|f?g*.flac"},
    };
    for (const auto& c : cases) {
        NameValues values = album();
        values.tags.set("TITLE", {c.title});
        // The empty row erases the tag, so it tests a missing field, which also gives "Unknown".
        if (!*c.title) values.tags.erase("TITLE");
        EXPECT_EQ(expandnamepattern("{album}/{title}", values, false), c.expected) << c.title;
    }
    // Within a name a value is trimmed as well: no dots run into the text before it.
    NameValues dotted = album();
    // Inside "({album})", "Vol. 2..." loses its trailing dots and becomes "(Vol. 2)".
    dotted.tags.set("TITLE", {"../../etc/x"});
    dotted.tags.set("ALBUM", {"Vol. 2..."});
    EXPECT_EQ(expandnamepattern("{tracknumber:02} {title} ({album})", dotted, false),
              "03 _.._etc_x (Vol. 2).flac");
    // A value with NUL bytes, and an empty album between two folders.
    NameValues values = album();
    // The explicit length keeps the NUL byte, which a C string would end at; it becomes "_". With
    // ALBUM erased, the folder between Band and the title becomes "Unknown" rather than vanishing.
    values.tags.set("TITLE", {std::string("a\0b", 3)});
    values.tags.erase("ALBUM");
    EXPECT_EQ(expandnamepattern("{artist}/{album}/{title}", values, false),
              "Band/Unknown/a_b.flac");
}

TEST(NamePattern, SafeNamesReplaceWhatSomeFileSystemsRefuse) {
    NameValues values = album();
    values.tags.set("TITLE", {"What? <Live> \"A:B\" \\|*"});
    EXPECT_EQ(expandnamepattern("{title}", values, true), "What_ _Live_ _A_B_ ___.flac");
    // The pattern's own text as well.
    EXPECT_EQ(expandnamepattern("{artist}: {title|x}?", album(), true), "Band_ Song_.flac");
}

// Each segment is capped at 255 bytes, stepping back to a UTF-8 character boundary. The name's cap
// counts the appended extension.
TEST(NamePattern, LongNamesAreCutOnCharacterBoundaries) {
    // 300 bytes of two-byte characters: the name with its extension fits 255 bytes.
    std::string title;
    for (int i = 0; i < 150; ++i) title += "\xC3\xA9";  // é
    NameValues values = album();
    values.tags.set("TITLE", {title});
    // The trailing dot lies beyond the cut at 254 bytes, so it is dropped either way.
    values.tags.set("ALBUM", {title + "."});
    const std::string path = expandnamepattern("{album}/{title}", values, false);
    const auto slash = path.find('/');
    ASSERT_NE(slash, std::string::npos);
    const std::string folder = path.substr(0, slash), name = path.substr(slash + 1);
    EXPECT_EQ(folder.size(), 254u);  // 255 would split a character
    EXPECT_EQ(folder, title.substr(0, 254));
    EXPECT_LE(name.size(), 255u);
    // 250 bytes plus ".flac" (5 bytes) is exactly 255. 250 is even, so no two-byte character is
    // split.
    EXPECT_EQ(name, title.substr(0, 250) + ".flac");  // 250 bytes and the extension
    // A single-byte text is cut exactly, and a cut that ends in spaces loses them.
    EXPECT_EQ(safesegment(std::string(300, 'a'), false).size(), 255u);
    // The third argument is the byte limit. Cutting "aaaaaaaaa   b" at 10 bytes gives nine a's and
    // a space; the space is then trimmed, leaving nine a's.
    EXPECT_EQ(safesegment(std::string(9, 'a') + "   b", false, 10), std::string(9, 'a'));
}

// safesegment on its own. Empty or space-and-dot-only text gives "Unknown", ":" changes only when
// safe is set, DEL counts as a control character, and valid UTF-8 passes through unchanged.
TEST(NamePattern, SanitiserTable) {
    struct Case {
        const char* text;
        bool safe;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", false, "plain"}, {"...dots", false, "dots"},
        {"end. . ", false, "end"}, {"a/b/c", false, "a_b_c"},
        {"", false, "Unknown"},    {" ..  ", false, "Unknown"},
        {"x:y", false, "x:y"},     {"x:y", true, "x_y"},
        {"\x7f", false, "_"},      {"caf\xC3\xA9", false, "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(safesegment(c.text, c.safe), c.expected) << c.text;
}

// namepatternerror checks the pattern without values and returns empty text when it is accepted,
// including for an empty pattern. It rejects what expansion tolerates: "/{title}" and a stray "{"
// expand quietly in the first test but are named errors here. The last row nests ten braces deep.
TEST(NamePattern, PatternErrorsAreNamed) {
    const ExpandCase cases[] = {
        {"", ""},
        {"{albumartist}/{album}/{tracknumber:02} {title}", ""},
        {"{a|{b|c}}", ""},
        {"{title", "a \"{\" is not closed"},
        {"{a|{b}", "a \"{\" is not closed"},
        {"{}", "a field has no name"},
        {"{:02}", "a field has no name"},
        {"title}", "a \"}\" has no \"{\""},
        {"{track:x}", "the width of {track} is not a number"},
        {"{track:}", "the width of {track} is not a number"},
        {"/{title}",
         "the pattern names a path below the output folder; it cannot start with \"/\""},
        {"a//{title}", "the pattern has an empty folder name"},
        {"{album}/", "the pattern has an empty folder name"},
        {"../{title}", "the pattern has a \"..\" folder"},
        {"{a}/./{b}", "the pattern has a \".\" folder"},
        {"{a|{b|{c|{d|{e|{f|{g|{h|{i|{j}}}}}}}}}}", "fallbacks nest too deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(namepatternerror(c.pattern), c.expected) << c.pattern;
}

// The source path "/music/Some Band/.hidden.take.wav" gives a file name without its last
// extension, the parent folder's own name, and the requested output extension rather than the
// source's. TagFrame's fixed members (title, track) are copied into the tag map beside its own
// fields.
TEST(NamePattern, ValuesOfASource) {
    TagFrame tags;
    tags.title = "T";
    tags.track = "7";
    tags.fields.add("ALBUMARTIST", "AA");
    const NameValues v = namevalues("/music/Some Band/.hidden.take.wav", tags, "mp3");
    EXPECT_EQ(v.filename, ".hidden.take");
    EXPECT_EQ(v.folder, "Some Band");
    EXPECT_EQ(v.ext, "mp3");
    EXPECT_EQ(v.tags.first("TITLE"), "T");  // the six values join the map
    EXPECT_EQ(v.tags.first("TRACKNUMBER"), "7");
    EXPECT_EQ(v.tags.first("ALBUMARTIST"), "AA");
    // A name that is only a dot-name keeps its leading dot part as the name.
    EXPECT_EQ(namevalues("/.dotfile", tags, "mp3").filename, ".dotfile");
}

// Paths are judged after "." and ".." are resolved. The folder itself does not count as inside it.
// "/outside" is rejected although it shares the text "/out". An empty folder accepts a relative
// path.
TEST(NamePattern, InsideFolder) {
    EXPECT_TRUE(insidefolder("/out/", "/out/a/b.mp3"));
    EXPECT_TRUE(insidefolder("/out", "/out/./a.mp3"));
    EXPECT_FALSE(insidefolder("/out/", "/out/../etc/x.mp3"));
    EXPECT_FALSE(insidefolder("/out/", "/out/a/../../x.mp3"));
    EXPECT_FALSE(insidefolder("/out/", "/out/"));
    EXPECT_FALSE(insidefolder("/out/", "/outside/x.mp3"));
    EXPECT_TRUE(insidefolder("", "a/x.mp3"));
}

}  // namespace
}  // namespace sonomorph
