/*
 * Checks the WMA side of the output formats: the codec and format lists that configwma and
 * configwma3 build, the acceptwmaformat filter, how a WMAwriter advances its presentation time,
 * and the message raised by each failing construction step. The tests expect wmaformattable to
 * hold the entries of the codec last enumerated, so every read of the table follows a configwma or
 * configwma3 call. The fixture enumerates once in SetUp and picks entries by layout, so the writer
 * tests can build a WMAwriter straight from a table entry and a test PCM format.
 */
#include "formats/wma/wma_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/output_table.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Shorthand for the test-support PCM format of the given rate and channel count, used as the
// source layout handed to each writer.
WaveFormatEx pcm16(uint32_t rate, uint16_t channels) { return test::pcmFormat(rate, channels); }

TEST(WMAEnumeration, ListsEncodableCodecsWithTheirFormatsAndClampsTheSavedChoice) {
    TConfig config;
    // Both saved choices start out of range: codec 9 is expected to come back as 1, the last of
    // the two listed codecs, and format 500 as the last index of that codec's table.
    config.wmacodec = 9;
    config.wmaformat = 500;
    const auto codecs = configwma(config);
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0], "Windows Media Audio 9 Standard");
    EXPECT_EQ(codecs[1], "Windows Media Audio 1");
    EXPECT_EQ(config.wmacodec, 1);
    const auto table = wmaformattable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(config.wmaformat, static_cast<int32_t>(table.size()) - 1);

    for (int32_t codec = 0; codec < 2; ++codec) {
        const auto descriptions = configwma3(codec);
        const auto entries = wmaformattable();
        ASSERT_EQ(descriptions.size(), entries.size());
        bool mono = false, stereo = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            SCOPED_TRACE(descriptions[i]);
            EXPECT_EQ(e.codecindex, codec);
            EXPECT_EQ(e.formatindex, static_cast<int32_t>(i));
            EXPECT_EQ(e.vbr, 0);  // the codecs refuse "_VBRENABLED": one pass only
            EXPECT_EQ(e.bits, 16);
            // Every listed format must pass the filter itself. The rfind below searches only from
            // position 0, so it is a prefix test: an entry of 128000 bit/s, 44100 Hz and two
            // channels must begin "128 kbps, 44 kHz, stereo", with the kHz figure cut down by
            // integer division.
            EXPECT_TRUE(acceptwmaformat(descriptions[i], e.samplerate, e.bits, e.channels));
            // The description says what the entry holds.
            EXPECT_EQ(descriptions[i].rfind(std::to_string(e.bitrate / 1000) + " kbps, " +
                                                std::to_string(e.samplerate / 1000) + " kHz, " +
                                                (e.channels == 1 ? "mono" : "stereo"),
                                            0),
                      0u);
            mono = mono || e.channels == 1;
            stereo = stereo || e.channels == 2;
        }
        // Each codec must offer at least one mono and one stereo format.
        EXPECT_TRUE(mono && stereo);
    }
}

TEST(WMAEnumeration, FilterRefusesWhatTheWriterCannotTake) {
    struct Case {
        const char* description;
        int32_t rate, bits, channels;
        bool accepted;
    };
    // Each case pairs a description and layout with the expected verdict: 96 kHz stereo at 24 bits
    // passes, while six channels, 32 bits or 192 kHz are refused, and the A/V description is
    // refused despite a plain 16-bit mono layout.
    for (const auto& c :
         {Case{"128 kbps, 44 kHz, stereo CBR", 44100, 16, 2, true},
          Case{"Windows Media Audio 9 A/V 20 kbps", 22050, 16, 1, false},
          Case{"5.1 channel 24 bit", 48000, 24, 6, false},
          Case{"48 kHz 32 bit", 48000, 32, 2, false}, Case{"96 kHz 24 bit", 96000, 24, 2, true},
          Case{"192 kHz", 192000, 16, 2, false}}) {
        EXPECT_EQ(acceptwmaformat(c.description, c.rate, c.bits, c.channels), c.accepted)
            << c.description;
    }
}

class WMAWriterTest : public testing::Test {
  protected:
    void SetUp() override {
        TConfig config;
        configwma(config);
        table_ = wmaformattable();
        ASSERT_FALSE(table_.empty());
    }
    // Index of the first table entry with this layout.
    int32_t entryOf(int32_t rate, int32_t channels) const {
        for (size_t i = 0; i < table_.size(); ++i)
            if (table_[i].samplerate == rate && table_[i].channels == channels)
                return static_cast<int32_t>(i);
        return -1;
    }
    std::vector<WMAFormatEntry> table_;
    TempDir dir_;
};

TEST_F(WMAWriterTest, AdvancesThePresentationTimeBySecondsOfPcm) {
    const int32_t index = entryOf(44100, 2);
    ASSERT_GE(index, 0);
    // A name ending in .wav is expected to come back with the .wma extension.
    WMAwriter writer(dir_.file("time.wav"), table_[static_cast<size_t>(index)], pcm16(44100, 2));
    EXPECT_EQ(writer.getFileName(), dir_.file("time.wma"));
    EXPECT_EQ(writer.presentationtime(), 0.0);
    const auto block = test::packPcm(test::makeSamples(16, 2, 44100), 16);
    // 176400 bytes is one second: 44100 frames of two channels at two bytes each.
    ASSERT_EQ(block.size(), 176400u);
    writer.write(block.data(), static_cast<int32_t>(block.size()));
    // Time runs in 100-nanosecond units, so that second reads 10,000,000; the next 4000 bytes are
    // 1000 frames, adding 1000/44100 s, about 226757 units.
    EXPECT_EQ(writer.presentationtime(), 10000000.0);
    writer.write(block.data(), 4 * 1000);
    EXPECT_NEAR(writer.presentationtime(), 10000000.0 + 1000 / 44100.0 * 1e7, 1e-3);
    writer.finish();
    EXPECT_GT(std::filesystem::file_size(dir_.file("time.wma")), 1000u);
}

TEST_F(WMAWriterTest, CreateFailsWithTheStepsMessage) {
    const auto expectFailure = [](auto&& create, const std::string& message) {
        try {
            create();
            ADD_FAILURE() << "no failure, expected " << message;
        } catch (const WriterError& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    TConfig config;
    config.wmaformat = static_cast<int32_t>(table_.size());  // beyond the table
    expectFailure([&] { outputFormatTable()[1].create(dir_.file("a"), config, pcm16(44100, 2)); },
                  "Can not Get Codec Format Description");
    const int32_t stereo = entryOf(44100, 2);
    ASSERT_GE(stereo, 0);
    // PCM that does not match the format (a table rebuilt since the negotiation).
    expectFailure(
        [&] { WMAwriter(dir_.file("b"), table_[static_cast<size_t>(stereo)], pcm16(22050, 1)); },
        "Can not set MediaType");
    WMAFormatEntry unknown = table_[static_cast<size_t>(stereo)];
    unknown.formatindex = 1000;
    expectFailure([&] { WMAwriter(dir_.file("c"), unknown, pcm16(44100, 2)); },
                  "Can not Get Codec Format Description");
    WMAFormatEntry vbr = table_[static_cast<size_t>(stereo)];
    vbr.vbr = 1;
    expectFailure([&] { WMAwriter(dir_.file("d"), vbr, pcm16(44100, 2)); },
                  "Can not get CodecInfo2 Interface");
    expectFailure(
        [&] {
            WMAwriter(dir_.file("missing/folder/e"), table_[static_cast<size_t>(stereo)],
                      pcm16(44100, 2));
        },
        "Can not begin writing");
    // The VBR entry failed before any output appeared, so no d.wma is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("d.wma")));
}

}  // namespace
}  // namespace sonomorph
