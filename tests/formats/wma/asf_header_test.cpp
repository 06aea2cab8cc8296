#include "formats/wma/asf_header.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "formats/wma/wma_tags.h"
#include "support/testsupport.h"
#include "tags/tag_text.h"

namespace sonomorph {
namespace {

std::string wholeFile(const std::string& path) {
    const auto bytes = test::readFile(path);
    return {bytes.begin(), bytes.end()};
}

std::string wma(const std::string& name) { return wholeFile(test::testdata("wma/" + name)); }

const AsfAttribute* find(const AsfHeader& h, const std::string& name) {
    const AsfAttribute* found = nullptr;
    for (const auto& a : h.attributes)
        if (a.name == name) found = &a;
    return found;
}

std::string text(const AsfAttribute* a) { return a ? utf16ToUtf8(a->value, false) : "(none)"; }

// Facts the files' own projects state (testdata EXPECTED.tsv).
TEST(AsfHeader, ReadsTheFactsOfRealFiles) {
    struct Case {
        const char* file;
        double seconds;
        uint32_t rate;
        uint16_t channels;
        uint32_t kbps;
        bool isProtected;
    };
    const Case cases[] = {
        {"silence-1.wma", 3.712, 48000, 2, 64, false},
        {"silence-2.wma", 3.684, 44100, 2, 38, false},
        {"silence-3.wma", 3.684, 44100, 2, 58, false},
        {"13 Thirty Dirty Birds.wma", 14.466, 44100, 2, 128, false},
        {"full.wma", 1.021, 44100, 1, 128, false},
        {"wma92-voice.wma", 1.019, 22050, 1, 20, false},
        {"drm.wma", 201.247, 44100, 2, 160, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        AsfHeader h;
        ASSERT_TRUE(h.parse(wma(c.file))) << h.error();
        EXPECT_NEAR(h.duration() / 1e7, c.seconds, 0.002);
        ASSERT_FALSE(h.audioStreams.empty());
        EXPECT_EQ(h.audioStreams.front().sampleRate, c.rate);
        EXPECT_EQ(h.audioStreams.front().channels, c.channels);
        EXPECT_EQ(h.audioBitrate() / 1000, c.kbps);
        EXPECT_EQ(h.isProtected, c.isProtected);
    }
}

TEST(AsfHeader, ReadsAttributesOfAllThreeObjects) {
    AsfHeader h;
    ASSERT_TRUE(h.parse(wma("13 Thirty Dirty Birds.wma"))) << h.error();
    EXPECT_EQ(text(find(h, "Title")), "Thirty Dirty Birds");
    EXPECT_EQ(find(h, "Title")->place, AsfPlace::ContentDescription);
    EXPECT_EQ(text(find(h, "Author")), "The Red Hot Chili Peppers");
    EXPECT_EQ(text(find(h, "WM/AlbumTitle")), "Freaky Styley [Bonus Tracks]");
    EXPECT_EQ(find(h, "WM/AlbumTitle")->place, AsfPlace::ExtendedContent);
    EXPECT_EQ(text(find(h, "WM/Year")), "2003");
    EXPECT_EQ(text(find(h, "WM/Genre")), "Rock");
    EXPECT_FALSE(h.isVBR());

    // Three composers, the values mutagen reads from the metadata library.
    AsfHeader voice;
    ASSERT_TRUE(voice.parse(wma("wma92-voice.wma"))) << voice.error();
    std::vector<std::string> composers;
    for (const auto& a : voice.attributes)
        if (a.name == "WM/Composer") composers.push_back(text(&a));
    EXPECT_EQ(composers.size(), 3u);
    EXPECT_EQ(text(find(voice, "Rating")), "Rating String");
}

TEST(AsfHeader, RefusesTruncatedAndDamagedHeaders) {
    const std::string good = wma("silence-1.wma");
    AsfHeader h;
    ASSERT_TRUE(h.parse(good));
    const auto headerSize = static_cast<size_t>(h.headerSize());
    // Every cut inside the header is refused (the declared size no longer fits).
    for (size_t cut = 0; cut < headerSize; cut += 7) {
        AsfHeader t;
        EXPECT_FALSE(t.parse(good.substr(0, cut))) << cut;
    }
    // Object sizes that overrun their parent or are too small to hold a heading.
    for (const uint64_t bad : {uint64_t(0), uint64_t(23), uint64_t(headerSize), ~uint64_t(0)}) {
        std::string damaged = good;
        for (int i = 0; i < 8; ++i) damaged[30 + 16 + i] = static_cast<char>(bad >> (8 * i));
        AsfHeader t;
        EXPECT_FALSE(t.parse(damaged)) << bad;
        EXPECT_FALSE(t.error().empty());
    }
    // Files that once hung or crashed other parsers.
    for (const char* name : {"CWE-835.wma", "max-numberOfObjectHeaders.wma"}) {
        AsfHeader t;
        EXPECT_FALSE(t.parse(wma(name))) << name;
    }
    AsfHeader t;
    EXPECT_FALSE(t.parse(std::string(100, 'x')));
    EXPECT_EQ(t.error(), "not an ASF file");
}

TEST(AsfHeader, SerialisesChangedAttributesAndKeepsEverythingElse) {
    const std::string file = wma("wma92-voice.wma");
    AsfHeader h;
    ASSERT_TRUE(h.parse(file));
    const uint64_t rest = file.size() - h.headerSize();
    // Unchanged, the header comes back byte for byte apart from the dropped terminators
    // being restored: parse it again and compare what matters.
    AsfHeader same;
    ASSERT_TRUE(same.parse(h.serialize(rest)));
    ASSERT_EQ(same.attributes.size(), h.attributes.size());
    for (size_t i = 0; i < h.attributes.size(); ++i) {
        EXPECT_EQ(same.attributes[i].name, h.attributes[i].name);
        EXPECT_EQ(same.attributes[i].value, h.attributes[i].value);
        EXPECT_EQ(same.attributes[i].place, h.attributes[i].place);
    }

    h.attributes.erase(h.attributes.begin());  // the title
    AsfAttribute lyrics;
    lyrics.name = "WM/Lyrics";
    lyrics.value = utf8ToUtf16(std::string(40000, 'l'), false);  // too long for 16 bits
    h.attributes.push_back(lyrics);
    AsfAttribute genre;
    genre.name = "WM/Genre";
    genre.value = utf8ToUtf16("Électro – ダンス", false);
    h.attributes.push_back(genre);
    const std::string changed = h.serialize(rest);
    AsfHeader back;
    ASSERT_TRUE(back.parse(changed + file.substr(h.headerSize())));
    EXPECT_EQ(find(back, "Title"), nullptr);
    EXPECT_EQ(text(find(back, "WM/Genre")), "Électro – ダンス");
    ASSERT_NE(find(back, "WM/Lyrics"), nullptr);
    EXPECT_EQ(find(back, "WM/Lyrics")->place, AsfPlace::MetadataLibrary);
    EXPECT_EQ(text(find(back, "WM/Lyrics")).size(), 40000u);
    EXPECT_EQ(back.fileSize, changed.size() + rest);
    EXPECT_EQ(back.duration(), h.duration());
    EXPECT_EQ(back.audioStreams.size(), h.audioStreams.size());
}

// Offset of the first object with this GUID (as stored) between `from` and `to`.
size_t objectAt(const std::string& bytes, std::string_view guid, size_t from, size_t to) {
    for (size_t pos = from; pos + 24 <= to;) {
        if (bytes.compare(pos, 16, guid) == 0) return pos;
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(bytes[pos + 16 + i]);
        pos += size;
    }
    return std::string::npos;
}

void addLe(std::string& bytes, size_t at, int width, uint64_t delta) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    v += delta;
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A description object inside the header extension, or a metadata library in the header
// itself, is not where the format puts it: it is kept but not read, so a rewrite (which
// writes each kind once, in its place) reads back the attributes it had (found by
// asf_fuzz: a nested description object came back twice).
TEST(AsfHeader, ObjectsOutOfPlaceAreKeptButNotRead) {
    const std::string file = wma("wma92-voice.wma");
    AsfHeader plain;
    ASSERT_TRUE(plain.parse(file));
    const std::string_view description(
        "\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string_view extension(
        "\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
    const std::string_view library(
        "\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54", 16);
    const auto sizeOf = [&](size_t at) {
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(file[at + 16 + i]);
        return static_cast<size_t>(size);
    };
    const size_t headerEnd = plain.headerSize();
    const size_t ext = objectAt(file, extension, 30, headerEnd);
    const size_t cd = objectAt(file, description, 30, headerEnd);
    ASSERT_NE(ext, std::string::npos);
    ASSERT_NE(cd, std::string::npos);
    const size_t lib = objectAt(file, library, ext + 46, ext + sizeOf(ext));
    ASSERT_NE(lib, std::string::npos);

    // The description copied into the extension.
    std::string nested = file;
    const std::string cdBytes = file.substr(cd, sizeOf(cd));
    nested.insert(ext + 46, cdBytes);
    addLe(nested, ext + 16, 8, cdBytes.size());
    addLe(nested, ext + 42, 4, cdBytes.size());
    addLe(nested, 16, 8, cdBytes.size());
    // The library copied into the header itself.
    std::string top = file;
    const std::string libBytes = file.substr(lib, sizeOf(lib));
    top.insert(30, libBytes);
    addLe(top, 24, 4, 1);
    addLe(top, 16, 8, libBytes.size());

    for (const auto& [name, bytes] :
         {std::pair{"nested description", nested}, std::pair{"library in the header", top}}) {
        SCOPED_TRACE(name);
        AsfHeader h;
        ASSERT_TRUE(h.parse(bytes)) << h.error();
        ASSERT_EQ(h.attributes.size(), plain.attributes.size());
        AsfHeader back;
        ASSERT_TRUE(back.parse(h.serialize(bytes.size() - h.headerSize())));
        ASSERT_EQ(back.attributes.size(), plain.attributes.size());
        for (size_t i = 0; i < back.attributes.size(); ++i) {
            EXPECT_EQ(back.attributes[i].name, plain.attributes[i].name);
            EXPECT_EQ(back.attributes[i].value, plain.attributes[i].value);
        }
    }
}

// A field of several values: the first in the content or extended content description,
// the others repeated in the metadata library, as mutagen writes them; read back in that
// order although full.wma has its header extension (which holds the library) before the
// descriptions.
TEST(AsfTagMap, RepeatedValuesGoToTheLibraryAndComeBackInOrder) {
    const std::string file = wma("full.wma");
    AsfHeader h;
    ASSERT_TRUE(h.parse(file)) << h.error();
    TagMap map;
    map.set("TITLE", {"One title"});
    map.set("ARTIST", {"First", "Second", "Third"});
    map.set("MUSICBRAINZ_ARTISTID", {"id-1", "id-2"});
    map.set("TRACKNUMBER", {"5"});
    map.set("TRACKTOTAL", {"12"});
    map.set("DISCNUMBER", {"2"});
    map.set("DISCTOTAL", {"3"});
    map.set("COMPILATION", {"1"});
    map.set("REPLAYGAIN_TRACK_GAIN", {"-6.50 dB"});
    map.set("MY_FIELD", {"x"});
    putAsfTagMap(h, map);

    using Stored = std::tuple<std::string, AsfPlace, std::string>;
    std::vector<Stored> stored;
    for (const auto& a : h.attributes)
        if (a.name != "WM/EncodingSettings" && a.name != "WMFSDKVersion" && a.name != "IsVBR" &&
            a.name != "WMFSDKNeeded" && a.name != "DeviceConformanceTemplate")
            stored.emplace_back(a.name, a.place,
                                a.type == kAsfTypeBool ? std::to_string(a.value.at(0)) : text(&a));
    const auto cd = AsfPlace::ContentDescription;
    const auto ecd = AsfPlace::ExtendedContent;
    const auto library = AsfPlace::MetadataLibrary;
    const std::vector<Stored> expected{
        {"Title", cd, "One title"},
        {"Author", cd, "First"},
        {"Author", library, "Second"},
        {"Author", library, "Third"},
        {"MusicBrainz/Artist Id", ecd, "id-1"},
        {"MusicBrainz/Artist Id", library, "id-2"},
        {"WM/TrackNumber", ecd, "5"},
        {"TotalTracks", ecd, "12"},
        {"WM/PartOfSet", ecd, "2/3"},
        {"WM/IsCompilation", ecd, "1"},
        {"replaygain_track_gain", ecd, "-6.50 dB"},
        {"MY_FIELD", ecd, "x"},
    };
    EXPECT_EQ(stored, expected);

    AsfHeader back;
    ASSERT_TRUE(
        back.parse(h.serialize(file.size() - h.headerSize()) + file.substr(h.headerSize())));
    const TagMap read = asfTagMap(back);
    EXPECT_EQ(read.entries().size(), map.entries().size());
    for (const auto& entry : map.entries()) {
        ASSERT_NE(read.find(entry.key), nullptr) << entry.key;
        EXPECT_EQ(*read.find(entry.key), entry.values) << entry.key;
    }
}

// A file that repeats its compilation flag and disc total (as one tagger did): written back,
// every value survives, the flag as text since one boolean cannot hold two.
TEST(AsfTagMap, RepeatedFlagsAndTotalsSurviveARewrite) {
    const std::string file = wma("13 Thirty Dirty Birds.wma");
    AsfHeader h;
    ASSERT_TRUE(h.parse(file)) << h.error();
    TagMap map = asfTagMap(h);
    map.set("COMPILATION", {"1", "1"});
    map.set("DISCNUMBER", {"1"});
    map.set("DISCTOTAL", {"5", "5"});
    putAsfTagMap(h, map);
    AsfHeader back;
    ASSERT_TRUE(back.parse(h.serialize(0)));
    const TagMap read = asfTagMap(back);
    for (const auto& entry : map.entries()) {
        ASSERT_NE(read.find(entry.key), nullptr) << entry.key;
        EXPECT_EQ(*read.find(entry.key), entry.values) << entry.key;
    }
}

}  // namespace
}  // namespace sonomorph
