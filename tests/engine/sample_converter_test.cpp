/*
 * Tests TSampleConverter, which turns interleaved PCM of one rate, channel count and sample type
 * into another: input goes in through process calls and the held-back tail comes out through
 * flush. The helpers below pack and unpack samples without using the converter. convertAll drives
 * a converter with chunked process calls into buffers sized by maxOutputBytes and maxFlushBytes,
 * then checks that a second flush returns nothing. Rate quality is measured with a Kaiser-windowed
 * FFT of the middle of the output. The other suites check output length, width scaling, rounding
 * and dither, channel mixing, chunk-size independence, buffer sizing and the constructor's
 * refusals.
 */
#include "engine/sample_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace sonomorph {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Test-side PCM, written independently of the converter --------------------------
// "Native" values are what a file holds: 0..255 for 8-bit, signed integers for the other
// integer widths, the float itself for float.

const char* typeName(int32_t type) {
    // Labels for SCOPED_TRACE messages; any other code gives "unknown".
    switch (type) {
        case kSampleU8:
            return "u8";
        case kSampleS16:
            return "s16";
        case kSampleS24:
            return "s24";
        case kSampleS32:
            return "s32";
        case kSampleFloat:
            return "float";
        default:
            return "unknown";
    }
}

// Bytes per sample; every type not listed, s32 and float included, takes 4.
int widthOf(int32_t type) {
    switch (type) {
        case kSampleU8:
            return 1;
        case kSampleS16:
            return 2;
        case kSampleS24:
            return 3;
        default:
            return 4;
    }
}

// Integers are written little-endian, keeping the low width bytes; floats are copied as 4-byte
// floats in host order.
Bytes pack(int32_t type, const std::vector<double>& native) {
    const int width = widthOf(type);
    Bytes out(native.size() * width);
    for (size_t i = 0; i < native.size(); ++i) {
        uint8_t* p = out.data() + i * width;
        if (type == kSampleFloat) {
            const float f = static_cast<float>(native[i]);
            std::memcpy(p, &f, 4);
            continue;
        }
        // Going through int64 first keeps negative doubles from an undefined direct conversion to
        // unsigned: -1 becomes 0xFFFFFFFF, and s24 keeps FF FF FF.
        const auto v = static_cast<uint32_t>(static_cast<int64_t>(native[i]));
        for (int b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return out;
}

std::vector<double> unpack(int32_t type, const Bytes& bytes) {
    const int width = widthOf(type);
    // Trailing bytes that do not make a whole sample are dropped by the integer division.
    std::vector<double> out(bytes.size() / width);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = bytes.data() + i * width;
        if (type == kSampleFloat) {
            float f;
            std::memcpy(&f, p, 4);
            out[i] = f;
        } else if (type == kSampleU8) {
            out[i] = p[0];
        } else {
            uint32_t v = 0;
            for (int b = 0; b < width; ++b) v |= static_cast<uint32_t>(p[b]) << (8 * b);
            const int shift = 32 - 8 * width;  // sign-extend from the top byte
            // For s16 the shift is 16: 0xFFFF << 16 reads as -65536 in int32, and the arithmetic
            // >> 16 gives -1.
            out[i] = static_cast<int32_t>(v << shift) >> shift;
        }
    }
    return out;
}

// Full scale of an integer type: its value for +1.0 before clipping.
double fullScale(int32_t type) {
    // 2^(bits-1): 128, 32768, 8388608 and 2147483648; 1.0 for float.
    return type == kSampleFloat ? 1.0 : std::ldexp(1.0, 8 * widthOf(type) - 1);
}

double toUnit(int32_t type, double native) {
    // u8 is centred on 128, so 128 maps to 0.0 and 0 maps to -1.0.
    if (type == kSampleU8) native -= 128;
    return native / fullScale(type);
}

double fromUnit(int32_t type, double unit) {
    if (type == kSampleFloat) return unit;
    const double scale = fullScale(type);
    // Rounds, then clamps to [-scale, scale-1], so +1.0 in s16 becomes 32767 rather than 32768.
    // The u8 offset is added back after clipping.
    const double v = std::clamp(std::round(unit * scale), -scale, scale - 1);
    return type == kSampleU8 ? v + 128 : v;
}

std::vector<double> toUnits(int32_t type, const Bytes& bytes) {
    auto values = unpack(type, bytes);
    for (double& v : values) v = toUnit(type, v);
    return values;
}

// Runs a whole stream through a converter in chunks of the given byte sizes (cycled),
// each into a buffer of exactly the size the converter asks for, then flushes.
Bytes convertAll(TSampleConverter& c, const Bytes& in, const std::vector<size_t>& chunks = {}) {
    // An empty chunk list feeds all the input in one call. Each output piece must hold whole
    // frames, and a second flush into 64 bytes must return 0.
    Bytes result;
    size_t offset = 0;
    size_t chunk = 0;
    while (offset < in.size()) {
        // Sizes cycle and the last one is trimmed: chunks {1, 2} over 5 bytes give 1, 2, 1, 1.
        const size_t n = chunks.empty()
                             ? in.size()
                             : std::min(chunks[chunk++ % chunks.size()], in.size() - offset);
        const size_t bound = c.maxOutputBytes(n);
        // The buffer is exactly maxOutputBytes(n), and got is checked against that bound.
        Bytes out(bound);
        const size_t got = c.process(in.data() + offset, n, out.data(), out.size());
        EXPECT_LE(got, bound);
        EXPECT_EQ(got % c.dstFrameBytes(), 0u) << "partial output frame";
        result.insert(result.end(), out.begin(), out.begin() + got);
        offset += n;
    }
    Bytes tail(c.maxFlushBytes());
    const size_t got = c.flush(tail.data(), tail.size());
    EXPECT_EQ(got % c.dstFrameBytes(), 0u);
    result.insert(result.end(), tail.begin(), tail.begin() + got);
    uint8_t spare[64];
    EXPECT_EQ(c.flush(spare, sizeof spare), 0u) << "flush left frames behind";
    return result;
}

std::vector<double> channel(const std::vector<double>& interleaved, int channels, int which) {
    std::vector<double> out;
    // Deinterleaves one channel, starting at index `which` and stepping by the channel count.
    for (size_t i = which; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// ---- Spectrum measurement -------------------------------------------------------------

// Kaiser window (beta 14: side lobes near -135 dB, main lobe about +-5 bins).
std::vector<double> kaiser(size_t n) {
    // Series for the modified Bessel function I0, summed to 60 terms.
    auto i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double kBeta = 14;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
        // r runs from -1 to 1 across the window, so n must be at least 2.
        const double r = 2.0 * i / (n - 1) - 1;
        w[i] = i0(kBeta * std::sqrt(1 - r * r)) / i0(kBeta);
    }
    return w;
}

// Radix-2 FFT in place; n must be a power of two, which kAnalysisLength (16384) is.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal permutation: j is i with its bits reversed, counted up from the top bit, and
    // each pair is swapped once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / len;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            // The twiddle factor w is built by repeated multiplication with step instead of
            // calling cos/sin for each k.
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// An N-point FFT gives N/2+1 bins, so binOf is freq*N/rate: 1000 Hz at 48000 Hz with N=16384 falls
// at bin 341.33.
struct Spectrum {
    double rate;
    std::vector<double> amplitude;  // sine amplitude each bin stands for

    double binOf(double freq) const { return freq * (2.0 * (amplitude.size() - 1)) / rate; }
};

constexpr size_t kAnalysisLength = 16384;
// Wider than the window's main lobe of about ±5 bins, so the tone's own skirt is not counted as a
// spur.
constexpr size_t kMainLobeBins = 8;

// Windowed spectrum of kAnalysisLength samples from the middle of the signal, away from
// the resampler's start and end transients.
Spectrum spectrum(const std::vector<double>& x, double rate) {
    // Needs at least kAnalysisLength samples or the unsigned subtraction wraps; RateQuality
    // asserts far more.
    const size_t start = (x.size() - kAnalysisLength) / 2;
    const auto w = kaiser(kAnalysisLength);
    const double gain = std::accumulate(w.begin(), w.end(), 0.0);
    std::vector<std::complex<double>> a(kAnalysisLength);
    for (size_t i = 0; i < kAnalysisLength; ++i) a[i] = x[start + i] * w[i];
    fft(a);
    Spectrum s{rate, std::vector<double>(kAnalysisLength / 2 + 1)};
    // Scaled by 2/sum(window), so a sine of amplitude A centred on a bin reads A.
    for (size_t k = 0; k < s.amplitude.size(); ++k) s.amplitude[k] = 2 * std::abs(a[k]) / gain;
    return s;
}

// Amplitude of a sine at exactly `freq` (a windowed DFT at that one frequency).
double toneAmplitude(const std::vector<double>& x, double freq, double rate) {
    const size_t start = (x.size() - kAnalysisLength) / 2;
    const auto w = kaiser(kAnalysisLength);
    std::complex<double> sum = 0;
    double gain = 0;
    for (size_t i = 0; i < kAnalysisLength; ++i) {
        // Evaluated at the exact frequency rather than the nearest bin, so there is no loss
        // between bins and the 0.1 dB check can hold.
        sum += x[start + i] * w[i] * std::polar(1.0, -2 * std::numbers::pi * freq * i / rate);
        gain += w[i];
    }
    return 2 * std::abs(sum) / gain;
}

// The floor of 1e-30 gives -600 dB for silence instead of log10(0).
double dB(double ratio) { return 20 * std::log10(std::max(ratio, 1e-30)); }

// ---- Rate conversion quality ----------------------------------------------------------

struct QualityCase {
    std::string name;
    int32_t srcRate, dstRate;
    int32_t channels;
    int32_t srcType, dstType;
    std::vector<double> tones;  // one frequency per channel
    // For a stopband case the whole spectrum counts as spurious, the tone's bins included.
    bool passband;              // tones must come through; else they must vanish
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class RateQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(RateQuality, KeepsToneAndLengthWithSpursBelowMinus90dB) {
    const auto& c = GetParam();
    constexpr double kAmplitude = 0.5;
    // Enough output for the analysis window plus the transients at both ends.
    const size_t frames = static_cast<size_t>(2 * kAnalysisLength) * c.srcRate / c.dstRate;
    std::vector<double> native(frames * c.channels);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            native[i * c.channels + ch] =
                fromUnit(c.srcType,
                         kAmplitude * std::sin(2 * std::numbers::pi * c.tones[ch] * i / c.srcRate));

    TSampleConverter conv(c.srcRate, c.dstRate, c.channels, c.channels, c.srcType, c.dstType);
    const auto out = toUnits(c.dstType, convertAll(conv, pack(c.srcType, native)));

    const double expectedFrames = frames * static_cast<double>(c.dstRate) / c.srcRate;
    // The converted length must be within one frame of the rounded scaled length.
    EXPECT_NEAR(static_cast<double>(out.size() / c.channels), std::round(expectedFrames), 1.0);

    // At least 8192 frames beyond the window, leaving about 4096 at each end for the transients.
    ASSERT_GE(out.size() / c.channels, kAnalysisLength + 8192);
    for (int ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const auto x = channel(out, c.channels, ch);
        const Spectrum s = spectrum(x, c.dstRate);
        double worst = 0;
        size_t worstBin = 0;
        const double toneBin = s.binOf(c.tones[ch]);
        for (size_t k = 0; k < s.amplitude.size(); ++k) {
            // k converts to double in the subtraction, so bins up to 8 away from the fractional
            // tone bin are skipped.
            if (c.passband && std::abs(k - toneBin) <= kMainLobeBins) continue;
            if (s.amplitude[k] > worst) worst = s.amplitude[k], worstBin = k;
        }
        EXPECT_LT(dB(worst / kAmplitude), -90)
            << "spurious product near " << worstBin * s.rate / (2.0 * (s.amplitude.size() - 1))
            << " Hz";
        if (!c.passband) continue;
        const auto peak = std::max_element(s.amplitude.begin(), s.amplitude.end());
        // The strongest bin must be within one bin of where the tone belongs.
        EXPECT_NEAR(static_cast<double>(peak - s.amplitude.begin()), toneBin, 1.0)
            << "the tone moved";
        // The level at the exact tone frequency must be within 0.1 dB of the amplitude 0.5.
        EXPECT_NEAR(dB(toneAmplitude(x, c.tones[ch], c.dstRate) / kAmplitude), 0.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sines, RateQuality,
    ::testing::Values(
        QualityCase{"Up44100To48000Float",
                    44100,
                    48000,
                    2,
                    kSampleFloat,
                    kSampleFloat,
                    {1000, 19000},
                    true},
        QualityCase{
            "Up44100To48000Int16", 44100, 48000, 2, kSampleS16, kSampleS16, {997, 12345}, true},
        // Surround passes through: every channel keeps its own tone in its own place.
        QualityCase{"SixChannels44100To48000Int24ToFloat",
                    44100,
                    48000,
                    6,
                    kSampleS24,
                    kSampleFloat,
                    {300, 500, 700, 60, 1100, 1300},
                    true},
        QualityCase{
            "Down96000To44100Float", 96000, 44100, 1, kSampleFloat, kSampleFloat, {1000}, true},
        QualityCase{"Down96000To44100Int24ToInt16",
                    96000,
                    44100,
                    2,
                    kSampleS24,
                    kSampleS16,
                    {440, 17000},
                    true},
        // Above the output's Nyquist frequency: nothing may alias back into the band.
        QualityCase{"Down96000To44100RemovesUltrasound",
                    96000,
                    44100,
                    2,
                    kSampleFloat,
                    kSampleFloat,
                    {30000, 40000},
                    false},
        QualityCase{"Down48000To8000RemovesTheBandAbove4k",
                    48000,
                    8000,
                    1,
                    kSampleS16,
                    kSampleS16,
                    {6000},
                    false}),
    [](const auto& info) { return info.param.name; });

// Each rate pair takes 0, 1, 7, 441 and 30011 stereo s16 frames; with 0 frames only flush runs,
// and the output must still be within one frame of 0.
TEST(RateLength, ProcessPlusFlushGivesTheScaledLengthForShortAndLongInputs) {
    const struct {
        int32_t src, dst;
    } pairs[] = {{44100, 48000}, {96000, 44100}, {8000, 96000}, {48000, 8000}, {44100, 22050}};
    for (const auto& p : pairs)
        for (size_t frames : {size_t{0}, size_t{1}, size_t{7}, size_t{441}, size_t{30011}}) {
            TSampleConverter conv(p.src, p.dst, 2, 2, kSampleS16, kSampleS16);
            // 4004-byte chunks are whole frames (1001 of 4 bytes); every sample is 0x1111.
            const auto out = convertAll(conv, Bytes(frames * 4, 0x11), {4 * 1001});
            EXPECT_NEAR(static_cast<double>(out.size() / 4),
                        std::round(frames * static_cast<double>(p.dst) / p.src), 1.0)
                << p.src << " -> " << p.dst << ", " << frames << " frames";
        }
}

// ---- Width conversion -----------------------------------------------------------------

struct WidthCase {
    std::string name;
    int32_t srcType, dstType;
    std::vector<double> in, want;  // native values
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class Width : public ::testing::TestWithParam<WidthCase> {};

// Equal rates and channel counts, so only the width conversion acts and the result must match
// exactly.
TEST_P(Width, ScalesRoundsAndClips) {
    const auto& c = GetParam();
    TSampleConverter conv(44100, 44100, 1, 1, c.srcType, c.dstType);
    EXPECT_EQ(unpack(c.dstType, convertAll(conv, pack(c.srcType, c.in))), c.want);
}

// Full scale of s32.
const double k2p31 = 2147483648.0;

// Float scales by full scale and clips: 0.5 gives 16384, and ±1.5 and ±1e30 pin to 32767 and
// -32768. NaN becomes 0, and float to float is not clipped. u8 to s16 is (v-128)*256, so 255 gives
// 32512. Widening integers multiplies by 256 or 65536. s32 to s24 divides by 256 and rounds halves
// to even: 383 gives 1, 384 (1.5) gives 2, 640 (2.5) gives 2, 64 gives 0. Three quarters of an s32
// step rounds to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Width,
    ::testing::Values(
        WidthCase{"FloatToInt16FullScaleAndClipping",
                  kSampleFloat,
                  kSampleS16,
                  {0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 1e30, -1e30},
                  {0, 16384, -16384, 32767, -32768, 32767, -32768, 32767, -32768}},
        WidthCase{"FloatNaNBecomesSilence",
                  kSampleFloat,
                  kSampleS16,
                  {std::numeric_limits<double>::quiet_NaN()},
                  {0}},
        WidthCase{"FloatToUnsigned8",
                  kSampleFloat,
                  kSampleU8,
                  {0.0, 1.0, -1.0, 0.5, -0.5, 2.0},
                  {128, 255, 0, 192, 64, 255}},
        WidthCase{"FloatToInt24",
                  kSampleFloat,
                  kSampleS24,
                  {1.0, -1.0, 0.25, -3.0},
                  {8388607, -8388608, 2097152, -8388608}},
        WidthCase{"FloatToInt32",
                  kSampleFloat,
                  kSampleS32,
                  {1.0, -1.0, 0.5, 2.0},
                  {k2p31 - 1, -k2p31, k2p31 / 2, k2p31 - 1}},
        WidthCase{"FloatToFloatUnclipped",
                  kSampleFloat,
                  kSampleFloat,
                  {0.1f, -1.5f, 3.25f},
                  {0.1f, -1.5f, 3.25f}},
        WidthCase{"Int16ToFloat",
                  kSampleS16,
                  kSampleFloat,
                  {32767, -32768, 1, 0},
                  {32767 / 32768.0, -1.0, 1 / 32768.0, 0}},
        WidthCase{
            "Unsigned8ToInt16", kSampleU8, kSampleS16, {128, 0, 255, 129}, {0, -32768, 32512, 256}},
        WidthCase{"Int16ToUnsigned8Silence", kSampleS16, kSampleU8, {0, 0, 0}, {128, 128, 128}},
        WidthCase{"Int16ToInt24",
                  kSampleS16,
                  kSampleS24,
                  {32767, -32768, -1},
                  {32767 * 256.0, -32768 * 256.0, -256}},
        WidthCase{"Int16ToInt32",
                  kSampleS16,
                  kSampleS32,
                  {32767, -32768, -1},
                  {32767 * 65536.0, -k2p31, -65536}},
        WidthCase{
            "Int24ToInt32", kSampleS24, kSampleS32, {8388607, -8388608}, {8388607 * 256.0, -k2p31}},
        // Narrowing to 24 or 32 bits rounds (halves to even) without dither.
        WidthCase{"Int32ToInt24RoundsHalfToEven",
                  kSampleS32,
                  kSampleS24,
                  {383, 384, 640, -384, 64, k2p31 - 1, -k2p31},
                  {1, 2, 2, -2, 0, 8388607, -8388608}},
        WidthCase{"FloatToInt32Rounds", kSampleFloat, kSampleS32, {1.0 / k2p31 * 0.75}, {1}}),
    [](const auto& info) { return info.param.name; });

TEST(Dither, AppliesOnlyWhereNarrowingTo16Or8BitsNeedsRounding) {
    // A constant a quarter of an output step above zero: plain rounding would give
    // silence, dither gives a mean of a quarter step with every sample next to it.
    const struct {
        int32_t srcType, dstType;
        double in;     // native source value
        double exact;  // the same value in native output units
    } cases[] = {{kSampleS24, kSampleS16, 64, 0.25},
                 {kSampleS16, kSampleU8, 64, 128.25},
                 {kSampleFloat, kSampleS16, -0.75 / 32768, -0.75},
                 {kSampleS32, kSampleS16, 3 * 16384 + 5 * 65536, 5.75}};
    constexpr size_t kSamples = 40000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(typeName(c.srcType)) + " -> " + typeName(c.dstType));
        TSampleConverter conv(48000, 48000, 1, 1, c.srcType, c.dstType);
        const auto out = unpack(
            c.dstType, convertAll(conv, pack(c.srcType, std::vector<double>(kSamples, c.in))));
        ASSERT_EQ(out.size(), kSamples);
        double sum = 0;
        for (double v : out) {
            // Every sample must stay within 1.5 steps of the exact value, so the dither is small.
            ASSERT_LE(std::abs(v - c.exact), 1.5);
            sum += v;
        }
        // Over 40000 samples the mean must be within 0.02 step of the exact value.
        EXPECT_NEAR(sum / kSamples, c.exact, 0.02);
    }
}

struct ChainCase {
    int32_t narrow, wide;
    int32_t narrowChannels, wideChannels;
};

// Widening and then narrowing back at the same rate must give the source bit for bit. In the last
// case mono goes to stereo and back, with the two equal sides averaged back to the original.
TEST(Dither, WideningThenNarrowingAtTheSameRateIsBitExact) {
    const ChainCase cases[] = {
        {kSampleS16, kSampleS24, 2, 2},   {kSampleS16, kSampleS32, 1, 1},
        {kSampleS16, kSampleFloat, 2, 2}, {kSampleU8, kSampleS16, 1, 1},
        {kSampleU8, kSampleS24, 2, 2},    {kSampleS24, kSampleS32, 2, 2},
        {kSampleS24, kSampleFloat, 1, 1}, {kSampleS16, kSampleS24, 1, 2},
    };
    // A fixed seed gives the same values on every run.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(typeName(c.narrow)) + " -> " + typeName(c.wide));
        const double scale = fullScale(c.narrow);
        // Covers the whole native range [-scale, scale-1]; u8 values are shifted by 128 below.
        std::uniform_int_distribution<int64_t> value(static_cast<int64_t>(-scale),
                                                     static_cast<int64_t>(scale - 1));
        std::vector<double> native(6000 * c.narrowChannels);
        for (double& v : native)
            v = static_cast<double>(value(random)) + (c.narrow == kSampleU8 ? 128 : 0);
        native[0] = c.narrow == kSampleU8 ? 255 : scale - 1;  // both extremes
        native[1] = c.narrow == kSampleU8 ? 0 : -scale;

        TSampleConverter up(44100, 44100, c.narrowChannels, c.wideChannels, c.narrow, c.wide);
        TSampleConverter down(44100, 44100, c.wideChannels, c.narrowChannels, c.wide, c.narrow);
        const Bytes source = pack(c.narrow, native);
        EXPECT_EQ(convertAll(down, convertAll(up, source)), source);
    }
}

// ---- Channel mapping ------------------------------------------------------------------

TEST(Channels, MonoIsDuplicatedAndStereoAveraged) {
    // Mono to stereo copies each sample exactly; stereo to mono averages, so 0.25 and 0.75 give
    // 0.5.
    const std::vector<double> mono{0.25, -0.5, 1.0, -1.0};
    TSampleConverter up(44100, 44100, 1, 2, kSampleFloat, kSampleFloat);
    EXPECT_EQ(unpack(kSampleFloat, convertAll(up, pack(kSampleFloat, mono))),
              (std::vector<double>{0.25, 0.25, -0.5, -0.5, 1.0, 1.0, -1.0, -1.0}));

    const std::vector<double> stereo{0.25, 0.75, -1.0, 1.0, 0.5, 0.5, -1.0, -1.0};
    TSampleConverter down(44100, 44100, 2, 1, kSampleFloat, kSampleFloat);
    EXPECT_EQ(unpack(kSampleFloat, convertAll(down, pack(kSampleFloat, stereo))),
              (std::vector<double>{0.5, 0.0, 0.5, -1.0}));

    // Integer averages that land between two steps are dithered to a neighbour.
    TSampleConverter downInt(44100, 44100, 2, 1, kSampleS16, kSampleS16);
    const auto averaged = unpack(
        kSampleS16, convertAll(downInt, pack(kSampleS16, {1000, 3000, 1, 2, -32768, 32767})));
    ASSERT_EQ(averaged.size(), 3u);
    EXPECT_EQ(averaged[0], 2000);
    EXPECT_TRUE(averaged[1] == 1 || averaged[1] == 2) << averaged[1];
    EXPECT_TRUE(averaged[2] == -1 || averaged[2] == 0) << averaged[2];
}

// Mapping channels must not change the resampled values: each upmixed side, and the downmix of
// identical sides, must equal the plain mono result with exact float equality.
TEST(Channels, MappingCombinesWithResampling) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-0.9, 0.9);
    std::vector<double> mono(20000);
    for (double& v : mono) v = noise(random);
    std::vector<double> stereo;
    for (double v : mono) stereo.insert(stereo.end(), {v, v});

    TSampleConverter plain(44100, 48000, 1, 1, kSampleFloat, kSampleFloat);
    const auto reference = unpack(kSampleFloat, convertAll(plain, pack(kSampleFloat, mono)));

    TSampleConverter up(44100, 48000, 1, 2, kSampleFloat, kSampleFloat);
    const auto upmixed = unpack(kSampleFloat, convertAll(up, pack(kSampleFloat, mono)));
    EXPECT_EQ(channel(upmixed, 2, 0), reference);
    EXPECT_EQ(channel(upmixed, 2, 1), reference);

    TSampleConverter down(44100, 48000, 2, 1, kSampleFloat, kSampleFloat);
    EXPECT_EQ(unpack(kSampleFloat, convertAll(down, pack(kSampleFloat, stereo))), reference);
}

TEST(Channels, SurroundIsMixedToStereoWithBS775WeightsScaledSoNothingClips) {
    constexpr double kS = 0.70710678118654752;  // -3 dB
    // Per layout (WAVE order), each channel's unscaled weight in the left and right output.
    // A mask of 0 is the usual layout of the count; a mask that names other speakers
    // (or a count it does not match) is mixed by what it names.
    const struct {
        int32_t channels;
        uint32_t mask;
        std::vector<std::pair<double, double>> weights;
    } layouts[] = {
        {3, 0, {{1, 0}, {0, 1}, {kS, kS}}},
        {4, 0, {{1, 0}, {0, 1}, {kS, 0}, {0, kS}}},
        {5, 0, {{1, 0}, {0, 1}, {kS, kS}, {kS, 0}, {0, kS}}},
        {6, 0, {{1, 0}, {0, 1}, {kS, kS}, {0, 0}, {kS, 0}, {0, kS}}},
        {7, 0, {{1, 0}, {0, 1}, {kS, kS}, {0, 0}, {0.5, 0.5}, {kS, 0}, {0, kS}}},
        {8, 0, {{1, 0}, {0, 1}, {kS, kS}, {0, 0}, {kS, 0}, {0, kS}, {kS, 0}, {0, kS}}},
        {3, 0x103, {{1, 0}, {0, 1}, {0.5, 0.5}}},                          // L R, back centre
        {4, 0x00F, {{1, 0}, {0, 1}, {kS, kS}, {0, 0}}},                    // 3.1: no surrounds
        {4, 0x107, {{1, 0}, {0, 1}, {kS, kS}, {0.5, 0.5}}},                // 4.0
        {5, 0x03F, {{1, 0}, {0, 1}, {kS, kS}, {kS, 0}, {0, kS}}},          // names six: usual 5.0
        {6, 0x03F, {{1, 0}, {0, 1}, {kS, kS}, {0, 0}, {kS, 0}, {0, kS}}},  // 5.1, rear
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.channels << " channels, mask " << layout.mask);
        double sum = 0;
        // Only left weights are summed; every layout in the table is symmetric, so the right sum
        // is the same and an all-ones frame gives exactly 1.0 on each side.
        for (const auto& w : layout.weights) sum += w.first;
        // One frame per channel with that channel alone at full scale, then all of them.
        std::vector<double> frames;
        const auto n = static_cast<size_t>(layout.channels);
        // Frames 0 to n-1 have one channel at 1.0; frame n has all of them. With 5 channels and
        // mask 0, for example, front left alone gives 1/(1+2*kS), about 0.414.
        for (size_t c = 0; c <= n; ++c)
            for (size_t k = 0; k < n; ++k) frames.push_back(c == n || c == k ? 1.0 : 0.0);
        // The seventh argument is the quality, 1 here as elsewhere; the mask follows it.
        TSampleConverter mix(48000, 48000, layout.channels, 2, kSampleFloat, kSampleFloat, 1,
                             layout.mask);
        const auto out = unpack(kSampleFloat, convertAll(mix, pack(kSampleFloat, frames)));
        ASSERT_EQ(out.size(), 2 * (n + 1));
        for (size_t c = 0; c < n; ++c) {
            EXPECT_NEAR(out[2 * c], layout.weights[c].first / sum, 1e-6) << "channel " << c;
            EXPECT_NEAR(out[2 * c + 1], layout.weights[c].second / sum, 1e-6) << "channel " << c;
        }
        EXPECT_NEAR(out[2 * n], 1.0, 1e-6);
        EXPECT_NEAR(out[2 * n + 1], 1.0, 1e-6);

        // Into 16 bits every channel at full scale reaches the top without wrapping; to
        // mono the two sides are averaged after the mix.
        TSampleConverter narrow(48000, 48000, layout.channels, 1, kSampleS16, kSampleS16, 1,
                                layout.mask);
        // Front left is silent and every other channel is at 32767. Left then gets
        // 32767*(sum-1)/sum and right gets 32767, so their average is 32767*(1-0.5/sum), within 1
        // for dither.
        std::vector<double> loud(n, 32767.0);
        loud[0] = 0;
        const auto mono = unpack(kSampleS16, convertAll(narrow, pack(kSampleS16, loud)));
        ASSERT_EQ(mono.size(), 1u);
        EXPECT_NEAR(mono[0], 32767.0 * (1.0 - 0.5 / sum), 1.0);
    }
}

// ---- Block boundaries -----------------------------------------------------------------

struct SplitCase {
    std::string name;
    int32_t srcRate, dstRate, srcChannels, dstChannels, srcType, dstType;
    // 2 for the 16- and 8-bit outputs that resample, where dither may land differently.
    double tolerance;  // in output steps; 0 where nothing is dithered
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Splitting : public ::testing::TestWithParam<SplitCase> {};

// One-byte pieces are smaller than a frame, so partial frames must carry over between calls. The
// 65537 piece is trimmed to what remains, so inputs shorter than that go in as one block.
TEST_P(Splitting, OddSizedPiecesGiveTheSameOutputAsOneBlock) {
    const auto& c = GetParam();
    std::mt19937 random(11);
    std::vector<double> native(12345 * c.srcChannels);
    if (c.srcType == kSampleFloat) {
        // Float input goes past ±1 so that clipping is exercised too.
        std::uniform_real_distribution<double> v(-1.2, 1.2);
        for (double& x : native) x = v(random);
    } else {
        const double scale = fullScale(c.srcType);
        std::uniform_real_distribution<double> v(-scale, scale - 1);
        // Integer inputs are whole values, and u8 values are offset by 128.
        for (double& x : native) x = std::round(v(random)) + (c.srcType == kSampleU8 ? 128 : 0);
    }
    const Bytes in = pack(c.srcType, native);

    TSampleConverter whole(c.srcRate, c.dstRate, c.srcChannels, c.dstChannels, c.srcType,
                           c.dstType);
    const auto one = unpack(c.dstType, convertAll(whole, in));
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{1, 2, 3, 5, 7, 11, 4097}, std::vector<size_t>{65537, 13, 999}}) {
        TSampleConverter split(c.srcRate, c.dstRate, c.srcChannels, c.dstChannels, c.srcType,
                               c.dstType);
        const auto many = unpack(c.dstType, convertAll(split, in, pieces));
        // A split run must give exactly as many samples as the whole run; where the tolerance is 0
        // it must be identical.
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i)
            ASSERT_LE(std::abs(many[i] - one[i]), c.tolerance) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Splitting,
    ::testing::Values(
        SplitCase{"Resample16BitStereo", 44100, 48000, 2, 2, kSampleS16, kSampleS16, 2},
        SplitCase{"Resample24BitMonoToFloatStereo", 44100, 48000, 1, 2, kSampleS24, kSampleFloat,
                  0},
        SplitCase{"Resample32BitTo24Bit", 96000, 44100, 2, 2, kSampleS32, kSampleS24, 0},
        SplitCase{"Resample8Bit", 22050, 8000, 1, 1, kSampleU8, kSampleU8, 2},
        SplitCase{"FloatStereoTo16BitMono", 48000, 48000, 2, 1, kSampleFloat, kSampleS16, 0},
        SplitCase{"Int24ToFloat", 44100, 44100, 2, 2, kSampleS24, kSampleFloat, 0}),
    [](const auto& info) { return info.param.name; });

// ---- Buffer sizing --------------------------------------------------------------------

TEST(BufferSizing, MaxInputIsTheLargestInputWhoseOutputFits) {
    const struct {
        int32_t srcRate, dstRate, srcChannels, dstChannels, srcType, dstType;
    } layouts[] = {
        {8000, 96000, 1, 2, kSampleU8, kSampleFloat},  // output grows 96-fold
        {44100, 48000, 2, 2, kSampleS16, kSampleS16},
        {96000, 44100, 2, 1, kSampleS24, kSampleS16},
        {44100, 44100, 2, 2, kSampleS24, kSampleS32},
    };
    constexpr size_t kCapacity = 256 * 1024;
    for (const auto& l : layouts) {
        SCOPED_TRACE(std::to_string(l.srcRate) + " -> " + std::to_string(l.dstRate));
        TSampleConverter conv(l.srcRate, l.dstRate, l.srcChannels, l.dstChannels, l.srcType,
                              l.dstType);
        Bytes out(kCapacity);
        const uint8_t first = 0x40;  // an incomplete frame is held back for most layouts
        // Starts with one byte pending, so the bound must count bytes held back from earlier
        // calls.
        conv.process(&first, 1, out.data(), out.size());
        for (int round = 0; round < 3; ++round) {
            const size_t take = conv.maxInputBytes(kCapacity);
            ASSERT_GT(take, 0u);
            EXPECT_LE(conv.maxOutputBytes(take), kCapacity);
            EXPECT_GT(conv.maxOutputBytes(take + conv.srcFrameBytes()), kCapacity);
            const Bytes in(take, 0x40);
            EXPECT_NO_THROW(conv.process(in.data(), in.size(), out.data(), kCapacity));
        }
        // A capacity below one output frame allows no input at all.
        EXPECT_EQ(conv.maxInputBytes(conv.dstFrameBytes() - 1), 0u);
    }
}

// A buffer one byte short of maxOutputBytes makes process throw ConversionError. The converter
// must then give the same output as a fresh one, so nothing was consumed.
TEST(BufferSizing, TooSmallABufferIsRefusedBeforeAnythingIsConsumed) {
    std::vector<double> native(5000);
    for (size_t i = 0; i < native.size(); ++i) native[i] = std::round(8000 * std::sin(i * 0.01));
    const Bytes in = pack(kSampleS16, native);

    TSampleConverter fresh(44100, 48000, 1, 1, kSampleS16, kSampleS16);
    const Bytes reference = convertAll(fresh, in);

    TSampleConverter conv(44100, 48000, 1, 1, kSampleS16, kSampleS16);
    Bytes small(conv.maxOutputBytes(in.size()) - 1);
    EXPECT_THROW(conv.process(in.data(), in.size(), small.data(), small.size()), ConversionError);
    EXPECT_EQ(convertAll(conv, in), reference);
}

TEST(BufferSizing, FlushIntoASmallBufferDeliversTheRestOnTheNextCalls) {
    std::vector<double> native(3000);
    for (size_t i = 0; i < native.size(); ++i) native[i] = std::sin(i * 0.03) * 0.7;
    const Bytes in = pack(kSampleFloat, native);

    TSampleConverter fresh(96000, 44100, 1, 1, kSampleFloat, kSampleS24);
    const Bytes reference = convertAll(fresh, in);

    TSampleConverter conv(96000, 44100, 1, 1, kSampleFloat, kSampleS24);
    Bytes all(conv.maxOutputBytes(in.size()));
    all.resize(conv.process(in.data(), in.size(), all.data(), all.size()));
    // Each flush into 10 bytes may return at most 9 bytes, three whole s24 frames, so the tail
    // takes several calls.
    uint8_t piece[10];  // three frames and one byte too few for a fourth
    size_t got;
    int calls = 0;
    while ((got = conv.flush(piece, sizeof piece)) > 0) {
        EXPECT_EQ(got % 3, 0u);
        all.insert(all.end(), piece, piece + got);
        ++calls;
    }
    EXPECT_GT(calls, 1);
    EXPECT_EQ(all, reference);
    // After the flush has run dry, further input is refused with ConversionError.
    EXPECT_THROW(conv.process(in.data(), 3, all.data(), all.size()), ConversionError);
}

// ---- Refusals ------------------------------------------------------------------------

TEST(Refusals, UnsupportedLayoutsThrow) {
    // The rows cover type codes the constructor rejects, zero source channels, mono or stereo to
    // 3, 6 to 4, 9 channels in or out (even 9 to 9), a zero or negative rate, a destination rate
    // of 10000000, and quality 0.
    const struct {
        int32_t srcRate, dstRate, srcChannels, dstChannels, srcType, dstType, quality;
    } cases[] = {
        {44100, 48000, 2, 2, 0, kSampleS16, 1},
        {44100, 48000, 2, 2, -1, kSampleS16, 1},
        {44100, 48000, 2, 2, kSampleS16, 0, 1},
        {44100, 48000, 2, 2, kSampleS16, -1, 1},
        {44100, 48000, 2, 2, 3, kSampleS16, 1},
        {44100, 48000, 2, 2, kSampleS16, 32, 1},
        {44100, 48000, 0, 2, kSampleS16, kSampleS16, 1},
        {44100, 48000, 2, 3, kSampleS16, kSampleS16, 1},
        {44100, 48000, 6, 4, kSampleS16, kSampleS16, 1},
        {44100, 48000, 9, 2, kSampleS16, kSampleS16, 1},
        {44100, 48000, 9, 9, kSampleS16, kSampleS16, 1},
        {0, 48000, 2, 2, kSampleS16, kSampleS16, 1},
        {44100, -48000, 2, 2, kSampleS16, kSampleS16, 1},
        {44100, 10000000, 2, 2, kSampleS16, kSampleS16, 1},
        {44100, 48000, 2, 2, kSampleS16, kSampleS16, 0},
    };
    // Every row must throw ConversionError; on failure the whole row is printed.
    for (const auto& c : cases) {
        EXPECT_THROW(TSampleConverter(c.srcRate, c.dstRate, c.srcChannels, c.dstChannels, c.srcType,
                                      c.dstType, c.quality),
                     ConversionError)
            << c.srcRate << " " << c.dstRate << " " << c.srcChannels << " " << c.dstChannels << " "
            << c.srcType << " " << c.dstType << " " << c.quality;
    }
}

}  // namespace
}  // namespace sonomorph
