// Speaker layouts: the usual masks, what readers report, the Vorbis order and the
// mapping of one layout's channels onto another's.
#include "formats/channel_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sonomorph {
namespace {

TEST(ChannelLayout, UsualMasksAndTheMasksReadersReport) {
    // FLAC's and FFmpeg's defaults: 5.0 and 5.1 with side surrounds.
    const uint32_t usual[] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F, 0};
    for (int32_t n = 0; n <= 9; ++n) EXPECT_EQ(defaultChannelMask(n), usual[n]) << n;
    EXPECT_EQ(effectiveChannelMask(0x3F, 6), 0x3Fu);
    EXPECT_EQ(effectiveChannelMask(0, 6), 0x60Fu);
    EXPECT_EQ(effectiveChannelMask(0x3F, 5), 0x607u) << "a mask of six speakers for five";
    EXPECT_EQ(namedChannelMask(0xF, 4), 0xFu);
    EXPECT_EQ(namedChannelMask(0xF, 3), 0u);
    EXPECT_EQ(namedChannelMask(uint64_t{1} << 40 | 0x7, 4), 0u) << "beyond the WAVE bits";
}

TEST(ChannelLayout, VorbisOrderOfEachChannelCount) {
    const struct {
        int32_t channels;
        uint32_t mask;                  // the speakers it names
        std::vector<int32_t> fromWave;  // for each Vorbis channel, its WAVE channel
    } cases[] = {
        {3, 0x7, {0, 2, 1}},
        {4, 0x33, {0, 1, 2, 3}},
        {5, 0x37, {0, 2, 1, 3, 4}},
        {6, 0x3F, {0, 2, 1, 4, 5, 3}},
        {7, 0x70F, {0, 2, 1, 5, 6, 4, 3}},
        {8, 0x63F, {0, 2, 1, 6, 7, 4, 5, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto vorbis = vorbisSpeakers(c.channels);
        EXPECT_EQ(maskOf(vorbis), c.mask);
        EXPECT_EQ(mapSpeakers(speakersOf(c.mask), vorbis), c.fromWave);
    }
    EXPECT_TRUE(vorbisSpeakers(2).empty());
    EXPECT_TRUE(vorbisSpeakers(9).empty());
}

TEST(ChannelLayout, SpeakersMapByPositionWithRearAndSideStandingInForEachOther) {
    const struct {
        const char* name;
        uint32_t from, to;
        std::vector<int32_t> order;  // empty: cannot be mapped
    } cases[] = {
        {"5.1(side) to 5.1", 0x60F, 0x3F, {0, 1, 2, 3, 4, 5}},
        {"5.1 to 5.1(side)", 0x3F, 0x60F, {0, 1, 2, 3, 4, 5}},
        {"quad from front and sides", 0x603, 0x33, {0, 1, 2, 3}},
        {"7.1 keeps rear and side apart", 0x63F, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"3.1 has no surrounds for quad", 0xF, 0x33, {}},
        {"counts differ", 0x3F, 0x7, {}},
        {"7.1 wide is no 7.1", 0xFF, 0x63F, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapSpeakers(speakersOf(c.from), speakersOf(c.to)), c.order);
    }
}

TEST(ChannelLayout, ReorderMovesWholeSamplesOfEachFrame) {
    // Two frames of three 16-bit channels: A B C, then D E F.
    const std::vector<uint16_t> in{0xA1A2, 0xB1B2, 0xC1C2, 0xD1D2, 0xE1E2, 0xF1F2};
    std::vector<uint16_t> out(in.size());
    reorderChannels(reinterpret_cast<const uint8_t*>(in.data()),
                    reinterpret_cast<uint8_t*>(out.data()), 2, 2, {0, 2, 1});
    EXPECT_EQ(out, (std::vector<uint16_t>{0xA1A2, 0xC1C2, 0xB1B2, 0xD1D2, 0xF1F2, 0xE1E2}));
    EXPECT_TRUE(isIdentityOrder({0, 1, 2}));
    EXPECT_FALSE(isIdentityOrder({0, 2, 1}));
}

}  // namespace
}  // namespace sonomorph
