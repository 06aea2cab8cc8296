/*
 * Checks shared helpers for tag files: the valid UTF-8 prefix of a string, the Latin-1 fallback of
 * toUtf8, rounding of halves to even, bounds checks when parsing a Vorbis comment list, Ogg pages
 * rebuilt to the exact bytes an encoder wrote, and replaceFile, which must keep the original and
 * its permissions when producing the new content fails.
 */
#include "tags/tagfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tags/oggstream.h"
#include "tags/vorbiscomment.h"

namespace sonomorph {
namespace {

using test::TempDir;

TEST(Utf8, PrefixStopsAtTheFirstBrokenSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"ça 東京 😀", "ça 東京 😀"},
        {"a\xC3", "a"},                // cut inside a character
        {"ab\xFF" "cd", "ab"},         // a byte that starts nothing
        {"x\xC0\xAF", "x"},            // overlong form of "/"
        {"y\xED\xA0\x80z", "y"},       // a UTF-16 surrogate
        {"z\xF4\x90\x80\x80", "z"},    // past U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8Prefix(in), out) << in;
}

TEST(Utf8, InvalidBytesAreTakenAsLatin1) {
    EXPECT_EQ(toUtf8("déjà"), "déjà");
    EXPECT_EQ(toUtf8("\xE9t\xE9"), "été");
    // The string is not valid UTF-8 as a whole, so every byte is taken as Latin-1 and the trailing
    // byte becomes Ã.
    EXPECT_EQ(toUtf8("ok\xC3"), "okÃ");
}

TEST(Rounding, HalvesGoToEven) {
    // Ties go to the even neighbour: 2.5 gives 2, 1.5 gives 2, -1.5 gives -2.
    const std::pair<double, int64_t> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0},
                                               {2.4, 2}, {2.6, 3}, {-1.5, -2}, {7.0, 7}};
    for (const auto& [in, out] : cases) EXPECT_EQ(roundHalfEven(in), out) << in;
}

TEST(VorbisCommentList, EveryLengthIsCheckedAgainstTheData) {
    const auto good = buildVorbisComments("vendor", {"A=1", "TITLE=two"});
    const auto list = parseVorbisComments(good);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->vendor, "vendor");
    EXPECT_EQ(list->items, (std::vector<std::string>{"A=1", "TITLE=two"}));
    EXPECT_EQ(list->end, good.size());
    // With a limit of 4, "A=1" stays whole and "TITLE=two" is cut to its first four bytes.
    EXPECT_EQ(parseVorbisComments(good, 4)->items, (std::vector<std::string>{"A=1", "TITL"}));

    auto longItem = good;
    // The last item is 9 bytes behind a 4-byte length, so size - 13 is that length's lowest byte;
    // setting it to 255 claims more than the 9 bytes left.
    longItem[good.size() - 13] = 0xFF;  // the last item's length now runs past the end
    EXPECT_FALSE(parseVorbisComments(longItem));
    auto manyItems = good;
    // Offset 10 is past the 4-byte vendor length and the 6 bytes of "vendor", so this overwrites
    // the item count.
    putLe32(&manyItems[10], 0x40000000);  // far more items than bytes
    EXPECT_FALSE(parseVorbisComments(manyItems));
    // Five bytes hold the vendor length but not the vendor string it announces.
    EXPECT_FALSE(parseVorbisComments(std::vector<uint8_t>(good.begin(), good.begin() + 5)));
}

TEST(OggPages, RebuiltPagesCarryTheCrcTheReferenceEncoderWrote) {
    TempDir dir;
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.5",
                         "-c:a", "libvorbis", dir.file("t.ogg")})
                  .exitCode,
              0);
    const InputFile file(dir.file("t.ogg"));
    int64_t pos = 0;
    int pages = 0;
    // Pages are read one after another from offset 0 until readOggPage returns nothing.
    while (auto page = readOggPage(file, pos)) {
        const auto original = file.read(pos, static_cast<size_t>(page->size()));
        std::vector<uint8_t> body(original.begin() + page->headerSize(), original.end());
        // Rebuilding from the parsed header and original body must reproduce every byte, CRC
        // included.
        EXPECT_EQ(buildOggPage(*page, body), original) << "page at " << pos;
        pos += page->size();
        ++pages;
    }
    // The pages must cover the whole file with no gap or trailing bytes.
    EXPECT_EQ(pos, file.size());
    EXPECT_GT(pages, 2);
}

TEST(ReplaceFile, AFailedProductionLeavesTheOriginalAndNoTemporaryFile) {
    TempDir dir;
    const auto path = dir.file("f.bin");
    test::writeFile(path, std::string("original"));
    chmod(path.c_str(), 0640);
    // The producer writes part of its output and then reports failure.
    EXPECT_FALSE(replaceFile(path, [](OutputFile& out) { return out.write("partial", 7) && false; }));
    // A producer that throws must also end in false with the original kept.
    EXPECT_FALSE(replaceFile(path, [](OutputFile&) -> bool { throw std::runtime_error("x"); }));
    EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));
    // Only f.bin is left in the directory, so neither failure left a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(replaceFile(path, [](OutputFile& out) { return out.write("new", 3); }));
    EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The replacement keeps the original's 0640 permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Replacing a file that does not exist fails.
    EXPECT_FALSE(replaceFile(dir.file("missing"), [](OutputFile&) { return true; }));
}

}  // namespace
}  // namespace sonomorph
