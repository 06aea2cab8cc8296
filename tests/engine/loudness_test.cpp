// The loudness meter over the sample types and speaker layouts the writers receive, the
// tag texts made from its values, the Opus Q7.8 gains and normalisation's scaling.
#include "engine/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "formats/channel_layout.h"
#include "formats/reader.h"

namespace sonomorph {
namespace {

constexpr int32_t kRate = 48000;

// `seconds` of a 997 Hz sine at `amplitude` in the channels `on` names (bit i: channel
// i), silence in the others, as float samples.
std::vector<float> sine(int32_t channels, uint32_t on, double amplitude, double seconds = 3) {
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * 997.0 * f / kRate);
        for (int32_t c = 0; c < channels; ++c)
            if (((on >> c) & 1u) != 0)
                out[f * static_cast<size_t>(channels) + c] = static_cast<float>(v);
    }
    return out;
}

// The samples as bytes of `type`, little-endian as the writers receive them.
std::vector<uint8_t> encode(const std::vector<float>& samples, int32_t type) {
    std::vector<uint8_t> out;
    for (float s : samples) {
        const double v = s;
        switch (type) {
            case kSampleU8:
                out.push_back(static_cast<uint8_t>(std::min(std::lround(v * 128), 127L) + 128));
                break;
            case kSampleS16: {
                const auto i = static_cast<int16_t>(std::lround(v * 32767));
                out.push_back(static_cast<uint8_t>(i));
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(i) >> 8));
                break;
            }
            case kSampleS24: {
                const auto i =
                    static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607)));
                for (int b = 0; b < 3; ++b) out.push_back(static_cast<uint8_t>(i >> (8 * b)));
                break;
            }
            case kSampleS32: {
                const auto i =
                    static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0)));
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(i >> (8 * b)));
                break;
            }
            default: {
                uint8_t bytes[4];
                std::memcpy(bytes, &s, 4);
                out.insert(out.end(), bytes, bytes + 4);
            }
        }
    }
    return out;
}

double measure(const std::vector<float>& samples, int32_t channels, uint32_t mask,
               int32_t type = kSampleFloat) {
    TLoudnessMeter meter(kRate, channels, mask, type);
    const auto bytes = encode(samples, type);
    meter.add(bytes.data(), bytes.size());
    return meter.loudness();
}

// A 997 Hz sine of full scale in one front channel reads -3.01 LUFS (BS.1770's
// calibration), at half scale -9.03; every sample type the writers receive measures alike.
TEST(LoudnessMeter, EverySampleTypeMeasuresTheCalibrationTone) {
    const auto tone = sine(1, 1, 0.5);
    for (int32_t type : {kSampleU8, kSampleS16, kSampleS24, kSampleS32, kSampleFloat}) {
        TLoudnessMeter meter(kRate, 1, 0, type);
        const auto bytes = encode(tone, type);
        meter.add(bytes.data(), bytes.size());
        EXPECT_NEAR(meter.loudness(), -9.03, 0.05) << "type " << type;
        EXPECT_NEAR(meter.peak(), 0.5, 0.01) << "type " << type;
    }
}

// The stream may arrive in pieces that split frames and samples: the result is that of
// one piece.
TEST(LoudnessMeter, FramesSplitBetweenCallsAreJoined) {
    const auto tone = sine(3, 0b111, 0.25, 1.5);
    const auto bytes = encode(tone, kSampleS24);
    TLoudnessMeter whole(kRate, 3, 0, kSampleS24);
    whole.add(bytes.data(), bytes.size());
    TLoudnessMeter pieces(kRate, 3, 0, kSampleS24);
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % 17 + 4)
        pieces.add(bytes.data() + at, std::min(step, bytes.size() - at));
    EXPECT_DOUBLE_EQ(pieces.loudness(), whole.loudness());
    EXPECT_DOUBLE_EQ(pieces.peak(), whole.peak());
}

// BS.1770 weights by speaker: the LFE counts for nothing, surrounds (back or side) for
// 1.41 (+1.49 dB), any other speaker for 1.0; the speakers are those of the channel mask.
TEST(LoudnessMeter, SpeakersAreWeightedAsTheMaskNamesThem) {
    const uint32_t k51 = kSpeakerFrontLeft | kSpeakerFrontRight | kSpeakerFrontCenter |
                         kSpeakerLowFrequency | kSpeakerBackLeft | kSpeakerBackRight;
    const uint32_t k51side =
        (k51 & ~(kSpeakerBackLeft | kSpeakerBackRight)) | kSpeakerSideLeft | kSpeakerSideRight;
    const double front = measure(sine(6, 1u << 0, 0.5), 6, k51);
    EXPECT_NEAR(measure(sine(6, 1u << 2, 0.5), 6, k51), front, 0.01);  // centre
    EXPECT_NEAR(measure(sine(6, 1u << 4, 0.5), 6, k51), front + 1.494, 0.02);
    EXPECT_NEAR(measure(sine(6, 1u << 5, 0.5), 6, k51side), front + 1.494, 0.02);
    EXPECT_EQ(measure(sine(6, 1u << 3, 0.5), 6, k51), kSilentLoudness);  // LFE alone
    // The same tone in both channels of a stereo pair is 3 dB louder than in one.
    EXPECT_NEAR(measure(sine(2, 0b11, 0.5), 2, 0), measure(sine(2, 0b01, 0.5), 2, 0) + 3.01, 0.01);
}

// An album is its tracks' gating blocks taken together: two tracks of one length 6 dB
// apart give the mean of their energies (both pass the relative gate), a track more than
// 10 dB below the others is gated out, as in one stream; never the mean of two loudness
// values.
TEST(LoudnessMeter, AlbumGatesTheBlocksOfAllItsTracks) {
    const auto track = [](double amplitude, double seconds) {
        auto meter = std::make_unique<TLoudnessMeter>(kRate, 2, 0, kSampleFloat);
        const auto bytes = encode(sine(2, 0b11, amplitude, seconds), kSampleFloat);
        meter->add(bytes.data(), bytes.size());
        return meter;
    };
    const auto loud = track(0.5, 4);
    const auto half = track(0.25, 4);
    const auto faint = track(0.05, 4);
    EXPECT_NEAR(TLoudnessMeter::loudness({loud.get(), half.get()}),
                loud->loudness() + 10 * std::log10((1 + 0.25) / 2), 0.01);
    EXPECT_NEAR(TLoudnessMeter::loudness({loud.get(), faint.get()}), loud->loudness(), 0.01);
    EXPECT_NEAR(TLoudnessMeter::loudness({loud.get()}), loud->loudness(), 1e-9);
    EXPECT_EQ(TLoudnessMeter::loudness({}), kSilentLoudness);
}

TEST(LoudnessText, GainAndPeakAreWrittenAsReplayGainToolsWriteThem) {
    struct Case {
        double loudness;
        const char* gain;
    };
    for (const Case& c :
         {Case{-18.0, "+0.00 dB"}, Case{-23.5, "+5.50 dB"}, Case{-9.25, "-8.75 dB"},
          Case{-18.004, "+0.00 dB"}, Case{-17.996, "+0.00 dB"}, Case{kSilentLoudness, "+52.00 dB"}})
        EXPECT_EQ(replayGainText(c.loudness), c.gain) << c.loudness;
    EXPECT_EQ(replayPeakText(0.98855312), "0.988553");
    EXPECT_EQ(replayPeakText(1.25), "1.250000");  // float sources may go past full scale
    EXPECT_EQ(replayPeakText(0), "0.000000");
}

// Opus's R128 gains: 1/256 dB steps relative to -23 LUFS, kept within 16 bits.
TEST(LoudnessText, R128GainIsQ78RelativeToMinus23) {
    struct Case {
        double loudness;
        int32_t gain;
    };
    for (const Case& c : {Case{-23.0, 0}, Case{-18.0, -1280}, Case{-30.5, 1920}, Case{-23.001, 0},
                          Case{-23.002, 1}, Case{-200.0, 32767}, Case{150.0, -32768}})
        EXPECT_EQ(r128Gain(c.loudness), c.gain) << c.loudness;
}

TEST(LoudnessFields, MeasuredValuesReplaceTheSourcesOnes) {
    TagMap source;
    source.set("replaygain_track_gain", {"+9.99 dB"});
    source.set("REPLAYGAIN_ALBUM_GAIN", {"+1.00 dB"});
    source.set("REPLAYGAIN_REFERENCE_LOUDNESS", {"89 dB"});
    source.set("R128_TRACK_GAIN", {"77"});
    source.set("TITLE", {"Song"});

    TagMap plain = source;
    setLoudnessFields(plain, GainScope::Track, false, -20.0, 0.5);
    EXPECT_EQ(plain.first("REPLAYGAIN_TRACK_GAIN"), "+2.00 dB");
    EXPECT_EQ(plain.first("REPLAYGAIN_TRACK_PEAK"), "0.500000");
    EXPECT_EQ(plain.find("REPLAYGAIN_TRACK_GAIN")->size(), 1u);
    EXPECT_EQ(plain.first("REPLAYGAIN_ALBUM_GAIN"), "+1.00 dB");  // not measured: kept
    EXPECT_FALSE(plain.contains("REPLAYGAIN_REFERENCE_LOUDNESS"));
    EXPECT_FALSE(plain.contains("R128_TRACK_GAIN"));
    setLoudnessFields(plain, GainScope::Album, false, -16.0, 0.75);
    EXPECT_EQ(plain.first("REPLAYGAIN_ALBUM_GAIN"), "-2.00 dB");
    EXPECT_EQ(plain.first("REPLAYGAIN_ALBUM_PEAK"), "0.750000");
    EXPECT_EQ(plain.first("REPLAYGAIN_TRACK_GAIN"), "+2.00 dB");
    EXPECT_EQ(plain.first("TITLE"), "Song");

    TagMap opus = source;
    setLoudnessFields(opus, GainScope::Track, true, -20.0, 0.5);
    setLoudnessFields(opus, GainScope::Album, true, -16.0, 0.75);
    EXPECT_EQ(opus.first("R128_TRACK_GAIN"), "-768");
    EXPECT_EQ(opus.first("R128_ALBUM_GAIN"), "-1792");
    for (const auto& entry : opus.entries())
        EXPECT_NE(upperTagKey(entry.key).rfind("REPLAYGAIN_", 0), 0u) << entry.key;
    EXPECT_EQ(opus.first("TITLE"), "Song");
}

// Normalisation scales in the writer's own sample type: integers round and stop at their
// range, U8 around its midpoint, packed 24-bit keeps its sign.
TEST(ScalePcm, ScalesAndClampsEachSampleType) {
    {
        std::vector<int16_t> s{1000, -1000, 20000, -20000, 0};
        scalePcm(reinterpret_cast<uint8_t*>(s.data()), s.size() * 2, kSampleS16, 2.0);
        EXPECT_EQ(s, (std::vector<int16_t>{2000, -2000, 32767, -32768, 0}));
    }
    {
        std::vector<uint8_t> s{128, 138, 118, 250, 5};
        scalePcm(s.data(), s.size(), kSampleU8, 2.0);
        EXPECT_EQ(s, (std::vector<uint8_t>{128, 148, 108, 255, 0}));
    }
    {
        // -100 and 5000000, 24-bit little-endian.
        std::vector<uint8_t> s{0x9c, 0xff, 0xff, 0x40, 0x4b, 0x4c};
        scalePcm(s.data(), s.size(), kSampleS24, 0.5);
        EXPECT_EQ(s, (std::vector<uint8_t>{0xce, 0xff, 0xff, 0xa0, 0x25, 0x26}));
    }
    {
        std::vector<int32_t> s{2000000000, -8};
        scalePcm(reinterpret_cast<uint8_t*>(s.data()), s.size() * 4, kSampleS32, 1.5);
        EXPECT_EQ(s, (std::vector<int32_t>{2147483647, -12}));
    }
    {
        std::vector<float> s{0.5f, -0.75f};
        scalePcm(reinterpret_cast<uint8_t*>(s.data()), s.size() * 4, kSampleFloat, 2.0);
        EXPECT_EQ(s, (std::vector<float>{1.0f, -1.5f}));  // float is not clipped
    }
}

}  // namespace
}  // namespace sonomorph
