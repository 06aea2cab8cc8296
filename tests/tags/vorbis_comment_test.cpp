/*
 * Checks the tag helpers against hand-made and encoder-made data. utf8Prefix keeps the longest
 * valid UTF-8 start of a string. parseVorbisComments must check every length field of a list built
 * by buildVorbisComments before trusting it. Each Ogg page of a file written by ffmpeg's Vorbis
 * encoder must be rebuilt from its parsed header and body to its exact bytes, CRC included.
 */
#include "tags/vorbis_comment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ogg/ogg_pages.h"
#include "support/testsupport.h"
#include "tags/bytes.h"

namespace sonomorph {
namespace {

using test::TempDir;

TEST(Utf8, PrefixStopsAtTheFirstBrokenSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"ça 東京 😀", "ça 東京 😀"},
        {"a\xC3", "a"},  // cut inside a character
        {"ab\xFF"
         "cd",
         "ab"},                      // a byte that starts nothing
        {"x\xC0\xAF", "x"},          // overlong form of "/"
        {"y\xED\xA0\x80z", "y"},     // a UTF-16 surrogate
        {"z\xF4\x90\x80\x80", "z"},  // past U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8Prefix(in), out) << in;
}

TEST(VorbisCommentList, EveryLengthIsCheckedAgainstTheData) {
    const auto good = buildVorbisComments("vendor", {"A=1", "TITLE=two"});
    const auto list = parseVorbisComments(good);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->vendor, "vendor");
    EXPECT_EQ(list->items, (std::vector<std::string>{"A=1", "TITLE=two"}));
    EXPECT_EQ(list->end, good.size());
    // With 4 as the second argument, "A=1" stays whole and "TITLE=two" comes back as "TITL".
    EXPECT_EQ(parseVorbisComments(good, 4)->items, (std::vector<std::string>{"A=1", "TITL"}));

    auto longItem = good;
    // The last item is 9 bytes after a 4-byte little-endian length, so this byte is that length's
    // lowest; 0xFF makes the length at least 255 against 9 bytes left.
    longItem[good.size() - 13] = '\xFF';  // the last item's length now runs past the end
    EXPECT_FALSE(parseVorbisComments(longItem));
    auto manyItems = good;
    // Offset 10 is the item count, right after the 4-byte vendor length and the 6 bytes of
    // "vendor".
    putLe32(manyItems, 10, 0x40000000);  // far more items than bytes
    EXPECT_FALSE(parseVorbisComments(manyItems));
    // Five bytes hold the vendor length but only one byte of the vendor string.
    EXPECT_FALSE(parseVorbisComments(good.substr(0, 5)));
}

TEST(OggPages, RebuiltPagesCarryTheCrcTheReferenceEncoderWrote) {
    TempDir dir;
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.5",
                         "-c:a", "libvorbis", dir.file("t.ogg")})
                  .exitCode,
              0);
    TagFileReader file(dir.file("t.ogg"));
    int64_t pos = 0;
    int pages = 0;
    while (auto page = readOggPage(file, pos)) {
        const auto original = file.read(pos, static_cast<size_t>(page->size()));
        const auto body = original.substr(static_cast<size_t>(page->headerSize()));
        EXPECT_EQ(buildOggPage(*page, body), original) << "page at " << pos;
        pos += page->size();
        ++pages;
    }
    EXPECT_EQ(pos, file.size());
    EXPECT_GT(pages, 2);
}

}  // namespace
}  // namespace sonomorph
