/*
 * Checks format negotiation table by table. Each row applies codec settings on top of a config
 * where every choice is "Same As Original". It asks negotiateformat for the writer's layout from a
 * source layout and a list of WMA formats. The result must equal fillformat of the expected
 * layout, have the expected sample type, and need a converter only when the row says so, given the
 * sample type the reader reports. Two further tests pin fillformat's derived fields and byte form,
 * and sampletypeof's mapping.
 */
#include "engine/negotiate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/state.h"

namespace sonomorph {
namespace {

// A wave layout. tag follows the WAVE format codes the rows use: 1 for integer PCM, 3 for IEEE
// float.
struct Layout {
    uint16_t tag;
    int32_t rate;
    int32_t channels;
    int32_t bits;
};

// One negotiation row. settings adjusts the config before negotiating. wantType is what
// sampletypeof should report for the result. In these rows wantConverter is false only where the
// output keeps the source's rate and channels and the reader's sample type.
struct NegotiationCase {
    std::string name;
    std::function<void(TConfig&)> settings;
    Layout source;
    int32_t readerType;  // what the reader's getSampleType reports
    Layout want;
    int32_t wantType;
    bool wantConverter;
};

// Lets gtest print a failing row by its name instead of a raw byte dump.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

// The list that wmaformat indexes: row WMAChosenFormat picks index 1 (22050 Hz mono 16-bit), and
// WMA24BitFormat picks index 2 (48000 Hz stereo 24-bit).
const std::vector<CodecFormatFacts> kWMAFormats{{44100, 2, 16}, {22050, 1, 16}, {48000, 2, 24}};

// "Same As Original" everywhere, so each case only sets what it is about.
TConfig sameAsOriginal() {
    // Zero for each codec's rate, mode and width is what the rows treat as "Same As Original". WMA
    // and AMR fields are left at their defaults and set only by the rows about them.
    TConfig c;
    c.mp3srate = c.mp3mode = 0;
    c.oggsrate = c.oggmode = 0;
    c.wavsrate = c.wavmode = c.wavbps = 0;
    c.flacsamplerate = c.flacmode = 0;
    c.apesamplerate = c.apemode = 0;
    c.aacsamplerate = c.aacmode = 0;
    return c;
}

// Returns a settings function that selects the codec index and then applies the row's extra
// changes. The captures are by value because the function is stored in the row data and called
// long after this returns.
auto codec(
    int32_t index, std::function<void(TConfig&)> more = [](TConfig&) {}) {
    return [index, more](TConfig& c) {
        c.codec = index;
        more(c);
    };
}

const Layout kHiRes{1, 96000, 2, 24};
const Layout kCD{1, 44100, 2, 16};
const Layout kMono44{1, 44100, 1, 16};
// 32-bit float at CD rate, as a float decoder would report it.
const Layout kFloat{3, 44100, 2, 32};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, GivesTheWritersLayoutAndDecidesOnTheConverter) {
    const auto& c = GetParam();
    TConfig config = sameAsOriginal();
    // Settings go on top of the neutral config, so a row states only the fields it tests.
    c.settings(config);
    const WaveFormatEx out = negotiateformat(config, c.source.tag, c.source.rate, c.source.channels,
                                             c.source.bits, kWMAFormats);
    EXPECT_EQ(out.wFormatTag, c.want.tag);
    EXPECT_EQ(out.nSamplesPerSec, static_cast<uint32_t>(c.want.rate));
    EXPECT_EQ(out.nChannels, c.want.channels);
    EXPECT_EQ(out.wBitsPerSample, c.want.bits);
    // Comparing the whole record also checks block align and byte rate, not just the four fields
    // above.
    EXPECT_EQ(out, fillformat(c.want.tag, c.want.rate, c.want.channels, c.want.bits));
    EXPECT_EQ(sampletypeof(out), c.wantType);
    // The reader's type rather than the source width is compared. For the float source, type 16
    // against the output's 16 is what lets FloatToWAVSameStaysFloat skip the converter.
    EXPECT_EQ(needsconverter(out, c.source.rate, c.source.channels, c.readerType), c.wantConverter);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Negotiation,
    ::testing::Values(
        NegotiationCase{
            "HiResToMP3SameAsOriginal", codec(kFormatMP3), kHiRes, 4, {1, 48000, 2, 16}, 2, true},
        NegotiationCase{"MP3ChosenRate",
                        codec(kFormatMP3, [](TConfig& c) { c.mp3srate = 3; }),
                        kCD,
                        2,
                        {1, 32000, 2, 16},
                        2,
                        true},
        NegotiationCase{"MP3ModeMono",
                        codec(kFormatMP3, [](TConfig& c) { c.mp3mode = 4; }),
                        kCD,
                        2,
                        {1, 44100, 1, 16},
                        2,
                        true},
        NegotiationCase{"MP3JointStereoFromMono",
                        codec(kFormatMP3, [](TConfig& c) { c.mp3mode = 2; }),
                        kMono44,
                        2,
                        {1, 44100, 2, 16},
                        2,
                        true},
        NegotiationCase{"FloatToMP3KeepsTagButGets16BitIntegers",
                        codec(kFormatMP3),
                        kFloat,
                        16,
                        {3, 44100, 2, 16},
                        2,
                        true},
        NegotiationCase{"WMAChosenFormat",
                        codec(kFormatWMA, [](TConfig& c) { c.wmaformat = 1; }),
                        kHiRes,
                        4,
                        {1, 22050, 1, 16},
                        2,
                        true},
        NegotiationCase{"WMA24BitFormat",
                        codec(kFormatWMA, [](TConfig& c) { c.wmaformat = 2; }),
                        kCD,
                        2,
                        {1, 48000, 2, 24},
                        4,
                        true},
        NegotiationCase{"MonoToOggStereo",
                        codec(kFormatOGG, [](TConfig& c) { c.oggmode = 1; }),
                        kMono44,
                        2,
                        {3, 44100, 2, 32},
                        16,
                        true},
        NegotiationCase{"OggModeMonoAndChosenRate",
                        codec(kFormatOGG,
                              [](TConfig& c) {
                                  // Ogg mode 2 gives mono here and rate index 1 gives 48000, per
                                  // the row. The Ogg output stays 32-bit float (type 16) as in
                                  // MonoToOggStereo.
                                  c.oggmode = 2;
                                  c.oggsrate = 1;
                              }),
                        kCD,
                        2,
                        {3, 48000, 1, 32},
                        16,
                        true},
        NegotiationCase{
            "HiResToWAVAllSame", codec(kFormatWAV), kHiRes, 4, {1, 96000, 2, 24}, 4, false},
        NegotiationCase{"WAV32BitInteger",
                        codec(kFormatWAV, [](TConfig& c) { c.wavbps = 4; }),
                        kCD,
                        2,
                        {1, 44100, 2, 32},
                        8,
                        true},
        NegotiationCase{"WAV32BitFloat",
                        codec(kFormatWAV, [](TConfig& c) { c.wavbps = 5; }),
                        kCD,
                        2,
                        {3, 44100, 2, 32},
                        16,
                        true},
        NegotiationCase{"WAV8BitAndTableBRate",
                        codec(kFormatWAV,
                              [](TConfig& c) {
                                  // WAV width 1 gives 8 bits (type 1) and rate index 1 gives 96000
                                  // from a 44100 source, per the row's expected layout.
                                  c.wavbps = 1;
                                  c.wavsrate = 1;
                              }),
                        kCD,
                        2,
                        {1, 96000, 2, 8},
                        1,
                        true},
        NegotiationCase{"FloatToWAVSameStaysFloat",
                        codec(kFormatWAV),
                        kFloat,
                        16,
                        {3, 44100, 2, 32},
                        16,
                        false},
        NegotiationCase{"AMRWideBand",
                        codec(kFormatAMR, [](TConfig& c) { c.amrsamplerate = 0; }),
                        kHiRes,
                        4,
                        {1, 16000, 1, 16},
                        2,
                        true},
        NegotiationCase{"AMRNarrowBand",
                        codec(kFormatAMR, [](TConfig& c) { c.amrsamplerate = 1; }),
                        kCD,
                        2,
                        {1, 8000, 1, 16},
                        2,
                        true},
        NegotiationCase{"FloatToFLAC", codec(kFormatFLAC), kFloat, 16, {1, 44100, 2, 24}, 4, true},
        NegotiationCase{
            "FLACKeeps8Bits", codec(kFormatFLAC), {1, 22050, 1, 8}, 1, {1, 22050, 1, 8}, 1, false},
        NegotiationCase{"APE32BitIntegerCappedAt24",
                        codec(kFormatAPE, [](TConfig& c) { c.apemode = 2; }),
                        {1, 48000, 2, 32},
                        8,
                        {1, 48000, 1, 24},
                        4,
                        true},
        NegotiationCase{
            "M4AAllSame", codec(kFormatM4A), {1, 22050, 2, 16}, 2, {1, 22050, 2, 16}, 2, false},
        NegotiationCase{
            "M4AHiResCappedAt48000", codec(kFormatM4A), kHiRes, 4, {1, 48000, 2, 16}, 2, true},
        // Opus codes 48 kHz float whatever the source; the channels stay.
        NegotiationCase{"OpusFromCD", codec(kFormatOPUS), kCD, 2, {3, 48000, 2, 32}, 16, true},
        NegotiationCase{"OpusFrom48kMonoFloat",
                        codec(kFormatOPUS),
                        {3, 48000, 1, 32},
                        16,
                        {3, 48000, 1, 32},
                        16,
                        false},
        // A 12-bit source keeps its odd width where the row says "source"; the converter
        // that is then requested fails on the unknown sample type.
        NegotiationCase{"OddWidthToWAVSame",
                        codec(kFormatWAV),
                        {1, 44100, 1, 12},
                        0,
                        {1, 44100, 1, 12},
                        -1,
                        true},
        NegotiationCase{"UnknownCodecKeepsSource", codec(kFormatCount), kHiRes, 4, kHiRes, 4,
                        false}),
    [](const auto& info) { return info.param.name; });

TEST(FillFormat, DerivesBlockAlignAndByteRateInTheWaveRecordLayout) {
    // Worked numbers: block align is 2 channels × 3 bytes = 6, and the byte rate is 44100 × 6 =
    // 264600. cbSize is 0 because PCM carries no extra bytes.
    const WaveFormatEx f = fillformat(kWaveFormatPCM, 44100, 2, 24);
    EXPECT_EQ(f.nBlockAlign, 6);
    EXPECT_EQ(f.nAvgBytesPerSec, 264600u);
    EXPECT_EQ(f.cbSize, 0);
    // bytes() gives the 18-byte record, whose exact contents the array pins.
    const auto b = f.bytes();
    const std::array<uint8_t, 18> expected{1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x98,
                                           0x09, 0x04, 0, 6, 0,    24,   0, 0, 0};
    EXPECT_EQ(b, expected);
    // Widths below a byte count as zero bytes per sample.
    EXPECT_EQ(fillformat(kWaveFormatPCM, 8000, 1, 4).nBlockAlign, 0);
}

// Integer widths 8, 16, 24 and 32 map to types 1, 2, 4 and 8. Float at 32 bits is 16. A float tag
// at 16 bits maps to the integer type 2, matching the FloatToMP3 row. Widths 12, 64 and 0 give -1
// whatever the tag.
TEST(SampleType, FollowsTheWidthAndTagFor32Bits) {
    const struct {
        uint16_t tag;
        int32_t bits;
        int32_t type;
    } cases[] = {{1, 8, 1},  {1, 16, 2},  {1, 24, 4},  {1, 32, 8},  {3, 32, 16},
                 {3, 16, 2}, {1, 12, -1}, {1, 64, -1}, {3, 64, -1}, {1, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(sampletypeof(fillformat(c.tag, 44100, 2, c.bits)), c.type)
            << "tag " << c.tag << " bits " << c.bits;
}

}  // namespace
}  // namespace sonomorph
