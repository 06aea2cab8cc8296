/*
 * Checks the text helpers tags rely on: strict UTF-8 validation, 8-bit text kept as UTF-8 when
 * valid and read as Latin-1 otherwise, conversion to Latin-1 with '?' for what it cannot hold,
 * UTF-16 in both byte orders with surrogate pairs, and trimming and cutting that never split a
 * character.
 */
#include "tags/tag_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sonomorph {
namespace {

using namespace std::string_literals;

TEST(TagText, Utf8IsValidatedStrictly) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"Räksmörgås 日本語 🎵", true},
        {"\xC3", false},              // cut sequence
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4ksm\xF6rg\xE5s", false},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(isValidUtf8(bytes), valid) << bytes;
    }
}

TEST(TagText, EightBitTextIsUtf8WhenValidElseLatin1) {
    // The first string is not valid UTF-8, so each of its high bytes is read as Latin-1; the
    // second is valid already and comes back unchanged.
    EXPECT_EQ(legacyToUtf8("R\xE4ksm\xF6rg\xE5s"), "Räksmörgås");
    EXPECT_EQ(legacyToUtf8("Räksmörgås"), "Räksmörgås");
    EXPECT_EQ(latin1ToUtf8("\xFF\x80 A"), "\u00FF\u0080 A");
}

TEST(TagText, Latin1RoundTripAndItsLimits) {
    EXPECT_TRUE(fitsLatin1("Café ÿ"));
    EXPECT_FALSE(fitsLatin1("Пётр"));
    EXPECT_FALSE(fitsLatin1("\xC3"));
    EXPECT_EQ(utf8ToLatin1("Café ÿ"), "Caf\xE9 \xFF");
    // '€' has no Latin-1 byte, so it becomes '?'.
    EXPECT_EQ(utf8ToLatin1("a€b"), "a?b");
}

TEST(TagText, Utf16BothWaysWithSurrogates) {
    const std::string text = "Aä€🎵";
    const std::string le = "A\0\xE4\0\xAC\x20\x3C\xD8\xB5\xDF"s;
    const std::string be = "\0A\0\xE4\x20\xAC\xD8\x3C\xDF\xB5"s;
    // false selects little-endian and true big-endian, matching le and be.
    EXPECT_EQ(utf8ToUtf16(text, false), le);
    EXPECT_EQ(utf8ToUtf16(text, true), be);
    EXPECT_EQ(utf16ToUtf8(le, false), text);
    EXPECT_EQ(utf16ToUtf8(be, true), text);
    // A zero unit ends the text; a lone surrogate and an odd last byte do no harm.
    EXPECT_EQ(utf16ToUtf8("A\0\0\0B\0"s, false), "A");
    EXPECT_EQ(utf16ToUtf8("\x3C\xD8"
                          "A\0"s,
                          false),
              "\uFFFDA");
    // The odd last byte cannot form a unit and is dropped.
    EXPECT_EQ(utf16ToUtf8("A\0B"s, false), "A");
}

TEST(TagText, TrimmingAndCutting) {
    EXPECT_EQ(trimControl("\0 \t text \r\n\0"s), "text");
    EXPECT_EQ(trimRightControl("  text \0\0"s), "  text");
    EXPECT_EQ(trimControl("\x01\x1F"), "");
    // é takes two bytes, so a limit of 4 would split it and it is left out whole.
    EXPECT_EQ(cutUtf8("abcé", 4), "abc");  // never half a character
    EXPECT_EQ(cutUtf8("abcé", 5), "abcé");
    EXPECT_EQ(cutUtf8("日本", 3), "日");
    EXPECT_EQ(cutUtf8("日本", 2), "");
}

}  // namespace
}  // namespace sonomorph
