#include "formats/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/output_table.h"
#include "formats/wma/wma_writer.h"
#include "platform/config.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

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
        {"OPUSwriter", "opus", "Ogg Opus files (*.opus)|*.opus"},
    };
    const auto& table = outputFormatTable();
    ASSERT_EQ(table.size(), static_cast<size_t>(kFormatCount));
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].className, expected[i].className);
        EXPECT_EQ(table[i].extension, expected[i].extension);
        EXPECT_EQ(table[i].saveFilter, expected[i].saveFilter);
        EXPECT_NE(table[i].create, nullptr);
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
        {true, true, false, false, false},   // WAV: LIST/INFO and ID3 chunks, when asked
        {false, false, false, true, false},  // AMR: no reader of ours reads it
        {true, true, false, false, true},    // FLAC: a reader can start at any frame
        {true, true, false, false, false},   // APE: APE items
        {true, false, false, false, false},  // M4A: MP4 items
        {true, false, false, false, false},  // OPUS: Vorbis comments
    };
    const auto& table = outputFormatTable();
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(table[i].className);
        EXPECT_NE(table[i].negotiate, nullptr);
        EXPECT_EQ(table[i].writeTags != nullptr, expected[i].tags);
        // Only WAV outputs need a setting of their own besides the tags switch.
        EXPECT_TRUE(i == kFormatWAV ? table[i].tagSwitch == &TConfig::wavtags
                                    : table[i].tagSwitch == nullptr);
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

// Works in a folder of its own for the life of the object, then returns.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path previous_;
};

// The writers built on FFmpeg's muxers take an output name as a file, whatever it looks
// like: "pipe:1" would otherwise write to standard output, "tcp:" connect.
TEST(WriterTable, FfmpegWritersTakeEveryNameAsAFile) {
    test::TempDir dir;
    TConfig config;
    configwma(config);
    config.wmaformat = 0;
    const WorkingFolder inside(dir.path());
    for (const int format : {1, 7}) {
        const auto& cls = *outputFormatAt(format);
        SCOPED_TRACE(cls.className);
        for (const std::string name : {"pipe:1", "tcp:localhost:9"}) {
            const WaveFormatEx pcm = test::pcmFormat(44100, 2);
            const std::string made = name + "." + std::string(cls.extension);
            {
                auto writer = cls.create(name, config, pcm);
                EXPECT_EQ(writer->getFileName(), made);
                const auto block = test::packPcm(test::makeSamples(16, 2, 4410), 16);
                writer->write(block.data(), static_cast<int32_t>(block.size()));
                writer->finish();
            }
            EXPECT_GT(std::filesystem::file_size(dir.file(made)), 1000u) << made;
        }
    }
}

}  // namespace
}  // namespace sonomorph
