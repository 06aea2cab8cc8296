/*
 * Tests the ASF header parser with shared WMA files: stream facts, duration and bitrate,
 * protection, attributes from the Content Description, Extended Content Description and Metadata
 * Library objects, and refusal of cut or damaged headers. It also checks that serialize rebuilds a
 * header that parses back to the same attributes. After attributes are removed, added or made too
 * long, each must come back in a place that can hold it, with the file size counting the data
 * after the header.
 */
#include "tags/asfheader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tags/tagtext.h"

namespace sonomorph {
namespace {

std::string wholeFile(const std::string& path) {
    const auto bytes = test::readFile(path);
    return {bytes.begin(), bytes.end()};
}

std::string wma(const std::string& name) { return wholeFile(test::testdata("wma/" + name)); }

// Returns the last attribute with that name, or nullptr if there is none. Names like WM/Composer
// can occur more than once.
const AsfAttribute* find(const AsfHeader& h, const std::string& name) {
    const AsfAttribute* found = nullptr;
    for (const auto& a : h.attributes)
        if (a.name == name) found = &a;
    return found;
}

// A missing attribute gives "(none)" instead of a null dereference, so the test fails with a
// readable value.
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
        // Durations are in 100-nanosecond units, so dividing by 1e7 gives seconds, checked to
        // within 2 ms.
        EXPECT_NEAR(h.duration() / 1e7, c.seconds, 0.002);
        ASSERT_FALSE(h.audioStreams.empty());
        EXPECT_EQ(h.audioStreams.front().sampleRate, c.rate);
        EXPECT_EQ(h.audioStreams.front().channels, c.channels);
        // Integer division rounds down to whole kbit/s before the comparison.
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
        // The top header is 30 bytes (GUID, size, object count, reserved), and the first child's
        // 8-byte little-endian size follows its own 16-byte GUID.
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
    // The bytes after the header. serialize needs this count to write a file size covering the
    // whole new file.
    const uint64_t rest = file.size() - h.headerSize();
    // Unchanged, the header comes back byte for byte apart from the dropped terminators
    // being restored: parse it again and compare what matters.
    AsfHeader same;
    // The header alone, without the data after it, must still parse.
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
    // The file size field must count the new header plus the unchanged rest.
    EXPECT_EQ(back.fileSize, changed.size() + rest);
    EXPECT_EQ(back.duration(), h.duration());
    EXPECT_EQ(back.audioStreams.size(), h.audioStreams.size());
}

}  // namespace
}  // namespace sonomorph
