#include "formats/writer.h"

#include <gtest/gtest.h>

#include "formats/output_table.h"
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
    const auto& table = outputFormatTable();
    ASSERT_EQ(table.size(), static_cast<size_t>(kFormatCount));
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].className, expected[i].className);
        EXPECT_EQ(table[i].extension, expected[i].extension);
        EXPECT_EQ(table[i].saveFilter, expected[i].saveFilter);
        EXPECT_NE(table[i].Create, nullptr);
    }
}

// What each output type carries besides its writer: tags and their pictures, whether
// verification must find every sample, and how it reads the type back.
TEST(OutputFormatTable, EachRowCarriesTheFactsOfItsType) {
    struct Facts {
        bool tags, lossless, codecFormats, decodedOutside, startsAnywhere;
    };
    const Facts expected[kFormatCount] = {
        {true, false, false, false, false},  // MP3: ID3v2
        {true, false, true, false, false},   // WMA: attributes; codec and format lists
        {true, false, false, false, false},  // OGG: Vorbis comments
        {false, true, false, false, false},  // WAV
        {false, false, false, true, false},  // AMR: no reader of ours reads it
        {true, true, false, false, true},    // FLAC: a reader can start at any frame
        {true, true, false, false, false},   // APE: APE items
        {true, false, false, false, false},  // M4A: MP4 items
    };
    const auto& table = outputFormatTable();
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(table[i].className);
        EXPECT_NE(table[i].negotiate, nullptr);
        EXPECT_EQ(table[i].writeTags != nullptr, expected[i].tags);
        EXPECT_EQ(table[i].lossless, expected[i].lossless);
        // A lossy type says how far its length may stray; a lossless one must not.
        EXPECT_EQ(table[i].lossyTolerance != nullptr, !expected[i].lossless);
        EXPECT_EQ(table[i].codecFormats != nullptr, expected[i].codecFormats);
        EXPECT_EQ(table[i].decodeOutside != nullptr, expected[i].decodedOutside);
        EXPECT_EQ(table[i].startReaderAt != nullptr, expected[i].startsAnywhere);
        EXPECT_EQ(outputFormatAt(i), &table[i]);
    }
    EXPECT_EQ(outputFormatAt(-1), nullptr);
    EXPECT_EQ(outputFormatAt(kFormatCount), nullptr);
}

TEST(OutputFormatTable, AFileNameFindsTheRowOfItsExtensionOnly) {
    const auto& table = outputFormatTable();
    for (const auto& row : table) {
        std::string upper(row.extension);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(outputFormatOf("/music/x." + std::string(row.extension) + "/song." + upper),
                  &row);
        EXPECT_EQ(outputFormatOf("/music/song." + std::string(row.extension) + ".dat"), nullptr);
        EXPECT_EQ(outputFormatOf("/music/" + std::string(row.extension)), nullptr);
    }
}

TEST(OutputFormatTable, AnIndexOutsideTheTableKeepsTheSourceLayout) {
    TConfig config;
    const PcmLayout source{kWaveFormatIEEEFloat, 96000, 2, 32};
    for (const int32_t codec : {-1, static_cast<int32_t>(kFormatCount), 99}) {
        config.codec = codec;
        const PcmLayout out = negotiateLayout(config, source, {});
        EXPECT_EQ(out.formatTag, source.formatTag);
        EXPECT_EQ(out.rate, source.rate);
        EXPECT_EQ(out.channels, source.channels);
        EXPECT_EQ(out.bits, source.bits);
        EXPECT_TRUE(codecFormatFacts(codec).empty());
    }
}

}  // namespace
}  // namespace sonomorph
