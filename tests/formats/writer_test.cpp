#include "formats/writer.h"

#include <gtest/gtest.h>

#include "platform/config.h"

namespace sonomorph {
namespace {

struct NameCase {
    std::string path;
    std::string extension;
    std::string expected;
};

class WriterFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WriterFileName, ReplacesOrAppendsTheExtensionOfTheFileNamePartOnly) {
    EXPECT_EQ(writerFileName(GetParam().path, GetParam().extension), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Maker, WriterFileName,
                         ::testing::Values(NameCase{"/out/song.mp3", "flac", "/out/song.flac"},
                                           NameCase{"/out.d/song", "flac", "/out.d/song.flac"},
                                           NameCase{"/a.b/c.d/e", "ogg", "/a.b/c.d/e.ogg"},
                                           NameCase{"/out/song.tar.gz", "wav", "/out/song.tar.wav"},
                                           NameCase{"/out/song.", "m4a", "/out/song.m4a"},
                                           NameCase{"song.WAV", "wav", "song.wav"},
                                           NameCase{"song", "ape", "song.ape"},
                                           NameCase{"/out/Müsik.flac", "mp3", "/out/Müsik.mp3"}));

struct WriterFacts {
    std::string className;
    std::string extension;
    std::string saveFilter;
};

TEST(WriterTable, MapsEachOutputFormatIndexToItsClassExtensionAndFilter) {
    const WriterFacts expected[kFormatCount] = {
        {"MP3writer", "mp3", "MP3 files (*.mp3)|*.mp3"},
        {"WMAwriter", "wma", "Windows Media Audio files (*.wma)|*.wma"},
        {"OGGwriter", "ogg", "Ogg Vorbis files (*.ogg)|*.ogg"},
        {"WAVwriter", "wav", "WAV files (*.wav)|*.wav"},
        {"AMRwriter", "amr", "AMR files (*.amr)|*.amr"},
        {"FLACwriter", "flac", "FLAC files (*.flac)|*.flac"},
        {"APEwriter", "ape", "Monkey Audio files (*.ape)|*.ape"},
        {"AACwriter", "m4a", "MPEG4 Audio (*.m4a)|*.m4a"},
    };
    const auto& table = writerTable();
    ASSERT_EQ(table.size(), static_cast<size_t>(kFormatCount));
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].className, expected[i].className);
        EXPECT_EQ(table[i].extension, expected[i].extension);
        EXPECT_EQ(table[i].saveFilter, expected[i].saveFilter);
        EXPECT_NE(table[i].Create, nullptr);
    }
}

}  // namespace
}  // namespace sonomorph
