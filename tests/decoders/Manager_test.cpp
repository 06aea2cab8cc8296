/*
 * Checks that fileExtension takes the text after the last dot of the final path component,
 * lower-cased, and returns nothing when that component has no dot.
 */
#include "decoders/Manager.h"

#include <gtest/gtest.h>

namespace sonomorph {
namespace {

TEST(Extension, TakesTextFromLastDotOfTheFileNameLowerCased) {
    EXPECT_EQ(fileExtension("/music/Song.MP3"), ".mp3");
    EXPECT_EQ(fileExtension("/music/a.b/track"), "");
    EXPECT_EQ(fileExtension("song.mp3.bak"), ".bak");
    EXPECT_EQ(fileExtension("song"), "");
    EXPECT_EQ(fileExtension("/x/.hidden"), ".hidden");
    EXPECT_EQ(fileExtension("Ä.FLAC"), ".flac");
}

}  // namespace
}  // namespace sonomorph
