/*
 * Converts interleaved PCM between sample rates, channel layouts and sample types, working in
 * doubles throughout. Each process call decodes whole input frames into work_, carrying a split
 * frame over in partial_. The doubles are downmixed to stereo or mono, run through libsoxr when
 * the rates differ, upmixed when mono goes to stereo, and appended to pending_. The samples are
 * then encoded to the output type. framesIn_ and framesOut_ tie maxOutputBytes, maxInputBytes and
 * each delivery to one ceiling on output frames, so a caller that sizes buffers with them never
 * gets an exception. flush ends the stream, drains the resampler's held-back frames and can be
 * called repeatedly until it returns 0.
 */
#include "engine/sample_converter.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace sonomorph {

// load and store copy samples in host byte order, so reading little-endian PCM with them is only
// correct on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "PCM is handled in the host's byte order, which must be little-endian");

namespace {

// Headroom over the exact rate ratio in the output bound, so that the resampler's
// rounding of its output clock never leaves frames waiting for the next call.
constexpr uint64_t kResamplerSlackFrames = 4;
// Keeps the bound arithmetic inside 64 bits for any size a caller may ask about.
constexpr uint64_t kMaxFramesAsked = uint64_t{1} << 40;

// A type is known exactly when sampleBytes gives it a nonzero width.
bool knownType(int32_t type) { return sampleBytes(type) != 0; }

// ITU-R BS.775 to two channels: L + 0.7071 C + 0.7071 Ls (and the mirror), a back centre
// at 0.7071 on each surround (so -6 dB on each side), the LFE left out; each row divided
// by its sum. Speakers named by `mask` (the channels in its WAVE order); the heights fold
// onto their side of the floor.
std::vector<double> surroundmix(int32_t channels, uint32_t mask) {
    // Each coefficient is 1/sqrt(2); a back centre gets its square, 0.5, on each side.
    constexpr double kMinus3dB = 0.70710678118654752;
    // The result holds the left row in mix[0..n-1] and the right row in mix[n..2n-1], one
    // coefficient per source channel in its order.
    const auto speakers = speakersOf(effectiveChannelMask(mask, channels));
    const size_t n = speakers.size();
    std::vector<double> mix(2 * n, 0.0);
    for (size_t c = 0; c < n; ++c) {
        double& l = mix[c];
        double& r = mix[n + c];
        switch (speakers[c]) {
            case kSpeakerFrontLeft:
            case kSpeakerFrontLeftOfCenter:
                l = 1;
                break;
            case kSpeakerFrontRight:
            case kSpeakerFrontRightOfCenter:
                r = 1;
                break;
            case kSpeakerFrontCenter:
            case kSpeakerTopCenter:
            case kSpeakerTopFrontCenter:
                l = r = kMinus3dB;
                break;
            case kSpeakerBackLeft:
            case kSpeakerSideLeft:
            case kSpeakerTopFrontLeft:
            case kSpeakerTopBackLeft:
                l = kMinus3dB;
                break;
            case kSpeakerBackRight:
            case kSpeakerSideRight:
            case kSpeakerTopFrontRight:
            case kSpeakerTopBackRight:
                r = kMinus3dB;
                break;
            case kSpeakerBackCenter:
            case kSpeakerTopBackCenter:
                l = r = kMinus3dB * kMinus3dB;
                break;
            default:  // the LFE
                break;
        }
    }
    // Dividing each row by its own sum makes a full-scale in-phase signal on every speaker come
    // out at full scale. For example, with 5.1 (FL FR FC LFE BL BR) the left sum is 1 + 0.7071 +
    // 0.7071 = 2.4142, so FL gets 0.4142 and FC and BL get 0.2929 each.
    for (size_t row = 0; row < 2; ++row) {
        double sum = 0;
        for (size_t c = 0; c < n; ++c) sum += mix[row * n + c];
        for (size_t c = 0; c < n; ++c) mix[row * n + c] /= sum;
    }
    return mix;
}

// Round half to even for |v| < 2^51 without leaving the SSE registers (lrint and
// nearbyint become library calls unless math-errno is off or SSE4.1 is on).
inline double roundEven(double v) {
    // Adding 1.5 * 2^52 leaves no fraction bits, so the FPU's round-to-nearest-even mode does the
    // rounding before the constant is taken back off: 2.5 gives 2 and 3.5 gives 4. This assumes
    // the default rounding mode.
    constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
    return (v + kMagic) - kMagic;
}

// memcpy reads a sample at any byte offset without alignment or aliasing trouble.
template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

// S24 is packed in 3 bytes. Float is 4-byte IEEE. Any other code gives 0, which knownType treats
// as unsupported.
int32_t sampleBytes(int32_t sampleType) {
    switch (sampleType) {
        case kSampleU8:
            return 1;
        case kSampleS16:
            return 2;
        case kSampleS24:
            return 3;
        case kSampleS32:
            return 4;
        case kSampleFloat:
            return 4;
        default:
            return 0;
    }
}

// Lets resampler_ free its libsoxr instance through soxr_delete.
void TSampleConverter::SoxrDeleter::operator()(soxr* s) const { soxr_delete(s); }

TSampleConverter::TSampleConverter(int32_t srcRate, int32_t dstRate, int32_t srcChannels,
                                   int32_t dstChannels, int32_t srcType, int32_t dstType,
                                   int32_t quality, uint32_t channelMask)
    : srcRate_(srcRate),
      dstRate_(dstRate),
      srcChannels_(srcChannels),
      dstChannels_(dstChannels),
      srcType_(srcType),
      dstType_(dstType) {
    // The checks run before anything is allocated, so a rejected layout leaves no libsoxr instance
    // behind.
    if (!knownType(srcType))
        throw ConversionError("Unsupported source sample type " + std::to_string(srcType));
    if (!knownType(dstType))
        throw ConversionError("Unsupported output sample type " + std::to_string(dstType));
    if (srcChannels < 1 || srcChannels > kMaxSurroundChannels)
        throw ConversionError("Unsupported channel count " + std::to_string(srcChannels));
    if (dstChannels != 1 && dstChannels != 2 && dstChannels != srcChannels)
        throw ConversionError("Unsupported channel count " + std::to_string(dstChannels));
    // Only a 3-or-more-channel source going to 1 or 2 channels gets a mix matrix. A mono target
    // then averages the mixed stereo in convert.
    if (dstChannels != srcChannels && srcChannels > 2)
        surround_ = surroundmix(srcChannels, channelMask);
    for (int32_t rate : {srcRate, dstRate})
        if (rate < kMinRate || rate > kMaxRate)
            throw ConversionError("Unsupported sample rate " + std::to_string(rate));
    if (quality != 1)
        throw ConversionError("Unsupported converter mode " + std::to_string(quality));

    srcFrameBytes_ = srcChannels * sampleBytes(srcType);
    dstFrameBytes_ = dstChannels * sampleBytes(dstType);

    if (srcRate != dstRate) {
        // Resample the narrower of the two channel layouts: downmix before, upmix after.
        const unsigned channels = static_cast<unsigned>(std::min(srcChannels, dstChannels));
        // Interleaved doubles in and out match work_ and resampled_, so no repacking is needed.
        // The runtime spec asks for a single thread.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        resampler_.reset(soxr_create(srcRate, dstRate, channels, &error, &io, &q, &runtime));
        if (error || !resampler_)
            throw ConversionError(std::string("Cannot create the rate converter: ") +
                                  soxr_strerror(error));
    }
}

TSampleConverter::~TSampleConverter() = default;

// Ceiling of frames * dst / src plus the slack. For example, 441 frames from 44100 to 48000 Hz
// give exactly 480, so the bound is 484. With equal rates the bound is simply the input count.
uint64_t TSampleConverter::boundFrames(uint64_t resamplerInFrames) const {
    if (!resampler_) return resamplerInFrames;
    const uint64_t src = static_cast<uint64_t>(srcRate_);
    const uint64_t dst = static_cast<uint64_t>(dstRate_);
    return (resamplerInFrames * dst + src - 1) / src + kResamplerSlackFrames;
}

size_t TSampleConverter::maxOutputBytes(size_t inBytes) const {
    const uint64_t asked = std::min<uint64_t>(inBytes, kMaxFramesAsked);
    // partial_ bytes count toward this call's frames, because process completes that frame first.
    const uint64_t frames = (partial_.size() + asked) / static_cast<uint64_t>(srcFrameBytes_);
    const uint64_t bound = boundFrames(framesIn_ + frames);
    // The bound is cumulative over the whole stream, so frames already delivered are taken off.
    // Once the bound is reached, nothing more is promised.
    return bound > framesOut_ ? static_cast<size_t>(bound - framesOut_) * dstFrameBytes_ : 0;
}

size_t TSampleConverter::maxInputBytes(size_t outCapacity) const {
    const uint64_t capacityFrames =
        std::min<uint64_t>(outCapacity / static_cast<uint64_t>(dstFrameBytes_), kMaxFramesAsked);
    uint64_t frames = 0;
    if (!resampler_) {
        frames = capacityFrames;
    } else {
        // Largest k with boundFrames(framesIn_ + k) - framesOut_ <= capacityFrames.
        const uint64_t allowed = framesOut_ + capacityFrames;
        if (allowed <= kResamplerSlackFrames) return 0;
        // Inverts boundFrames with the quotient rounded down. With nothing converted yet and a
        // capacity of 484 frames at 44100 to 48000 Hz, total is 480 * 44100 / 48000 = 441 frames,
        // which boundFrames maps back to 484.
        const uint64_t total = (allowed - kResamplerSlackFrames) * static_cast<uint64_t>(srcRate_) /
                               static_cast<uint64_t>(dstRate_);
        if (total <= framesIn_) return 0;
        frames = total - framesIn_;
    }
    if (frames == 0) return 0;
    // The bytes already held in partial_ count toward the first frame. For example, with 4-byte
    // frames, 2 held bytes and room for 10 frames, this returns 38, and (2 + 38) / 4 gives exactly
    // 10 frames.
    return static_cast<size_t>(frames * static_cast<uint64_t>(srcFrameBytes_) - partial_.size());
}

size_t TSampleConverter::maxFlushBytes() const {
    const size_t pendingFrames = pending_.size() / static_cast<size_t>(dstChannels_);
    // Before flushing, the resampler may still release frames up to the bound, so the larger of
    // that and what is already pending is reported.
    if (!resampler_ || flushed_) return pendingFrames * dstFrameBytes_;
    return std::max<size_t>(maxOutputBytes(0), pendingFrames * dstFrameBytes_);
}

size_t TSampleConverter::process(const void* in, size_t inBytes, void* out, size_t outCapacity) {
    if (flushed_) throw ConversionError("The converter was already flushed");
    // The capacity check comes before any state changes, which is what lets a rejected call
    // consume nothing.
    const size_t needed = maxOutputBytes(inBytes);
    if (outCapacity < needed)
        throw ConversionError("Output buffer too small: " + std::to_string(outCapacity) +
                              " bytes for up to " + std::to_string(needed));
    if (inBytes > 0 && !in) throw ConversionError("No input buffer");

    const auto* bytes = static_cast<const uint8_t*>(in);
    const size_t frameBytes = static_cast<size_t>(srcFrameBytes_);
    // When the held bytes plus the input still make no whole frame, frames is 0. Everything is
    // then appended to partial_, and convert returns at once.
    const size_t frames = (partial_.size() + inBytes) / frameBytes;
    work_.resize(frames * static_cast<size_t>(srcChannels_));

    size_t done = 0;  // frames decoded into work_
    if (!partial_.empty() && frames > 0) {
        // Complete the frame left over from the last call.
        const size_t take = frameBytes - partial_.size();
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        inBytes -= take;
        decode(partial_.data(), 0, 1);
        partial_.clear();
        done = 1;
    }
    // Decodes after the completed carried-over frame; the bytes past the last whole frame are kept
    // in partial_ for the next call.
    decode(bytes, done, frames - done);
    const size_t consumed = (frames - done) * frameBytes;
    partial_.insert(partial_.end(), bytes + consumed, bytes + inBytes);
    framesIn_ += frames;

    convert(frames, false);
    const uint64_t bound = boundFrames(framesIn_);
    // Delivery is capped at the bound that maxOutputBytes promised. Anything beyond it stays in
    // pending_ for later calls or flush.
    const uint64_t allowed = bound > framesOut_ ? bound - framesOut_ : 0;
    return deliver(static_cast<uint8_t*>(out), static_cast<size_t>(allowed));
}

size_t TSampleConverter::flush(void* out, size_t outCapacity) {
    if (!flushed_) {
        flushed_ = true;
        // A trailing incomplete frame is dropped here. convert(0, true) then only drains the
        // resampler.
        partial_.clear();
        work_.clear();
        convert(0, true);
    }
    // Limited by the caller's capacity rather than the bound, so a small buffer drains pending_
    // over several calls.
    return deliver(static_cast<uint8_t*>(out), outCapacity / static_cast<size_t>(dstFrameBytes_));
}

void TSampleConverter::decode(const uint8_t* in, size_t firstFrame, size_t frames) {
    const size_t samples = frames * static_cast<size_t>(srcChannels_);
    double* dst = work_.data() + firstFrame * static_cast<size_t>(srcChannels_);
    switch (srcType_) {
        case kSampleU8:
            // U8 is offset binary: 128 is silence.
            for (size_t i = 0; i < samples; ++i) dst[i] = (in[i] - 128) * (1.0 / 128);
            break;
        case kSampleS16:
            for (size_t i = 0; i < samples; ++i) dst[i] = load<int16_t>(in + 2 * i) * (1.0 / 32768);
            break;
        case kSampleS24:
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t* p = in + 3 * i;
                // Assembles the three little-endian bytes. Shifting left then arithmetically right
                // by 8 sign-extends bit 23, so FF FF FF becomes -1.
                const auto u = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
                dst[i] = (static_cast<int32_t>(u << 8) >> 8) * (1.0 / 8388608);
            }
            break;
        case kSampleS32:
            for (size_t i = 0; i < samples; ++i)
                dst[i] = load<int32_t>(in + 4 * i) * (1.0 / 2147483648.0);
            break;
        case kSampleFloat:
            // Float input is taken as-is. Values beyond +-1.0 are clipped only later, by integer
            // encoding.
            for (size_t i = 0; i < samples; ++i) dst[i] = load<float>(in + 4 * i);
            break;
    }
}

void TSampleConverter::convert(size_t frames, bool end) {
    // Calls with no whole frame do nothing, but the end-of-stream call must still reach the
    // resampler.
    if (frames == 0 && !end) return;
    // Downmix before resampling (less work), upmix after.
    if (!surround_.empty()) mixsurround(frames);
    // True only for a mono target from a stereo or already surround-mixed source. Averaging in
    // place is correct because frame i reads 2i and 2i+1, which are never behind i.
    if (dstChannels_ < std::min(srcChannels_, 2)) {
        for (size_t i = 0; i < frames; ++i) work_[i] = 0.5 * (work_[2 * i] + work_[2 * i + 1]);
        work_.resize(frames);
    }
    const std::vector<double>* mapped = &work_;
    size_t mappedFrames = frames;
    if (resampler_) {
        resample(work_.data(), frames, end);
        mapped = &resampled_;
        mappedFrames =
            resampled_.size() / static_cast<size_t>(std::min(srcChannels_, dstChannels_));
    }
    // Since the output has 1, 2 or the source's channel count, this branch is only mono to stereo.
    if (dstChannels_ > srcChannels_) {
        const size_t base = pending_.size();
        pending_.resize(base + 2 * mappedFrames);
        for (size_t i = 0; i < mappedFrames; ++i)
            pending_[base + 2 * i] = pending_[base + 2 * i + 1] = (*mapped)[i];
    } else {
        pending_.insert(pending_.end(), mapped->begin(),
                        mapped->begin() + static_cast<std::ptrdiff_t>(
                                              mappedFrames * static_cast<size_t>(dstChannels_)));
    }
}

void TSampleConverter::mixsurround(size_t frames) {
    const size_t channels = static_cast<size_t>(srcChannels_);
    const double* left = surround_.data();
    const double* right = left + channels;
    // In place: frame i is read from i * channels before 2 * i and 2 * i + 1 are written.
    for (size_t i = 0; i < frames; ++i) {
        const double* in = work_.data() + i * channels;
        double l = 0, r = 0;
        for (size_t c = 0; c < channels; ++c) {
            l += left[c] * in[c];
            r += right[c] * in[c];
        }
        work_[2 * i] = l;
        work_[2 * i + 1] = r;
    }
    work_.resize(2 * frames);
}

// With end set, a null input tells libsoxr the stream is over, and the loop drains its filter tail
// until it returns nothing.
void TSampleConverter::resample(const double* in, size_t frames, bool end) {
    const size_t channels = static_cast<size_t>(std::min(srcChannels_, dstChannels_));
    const double ratio = static_cast<double>(dstRate_) / srcRate_;
    resampled_.clear();
    size_t left = end ? 0 : frames;
    for (;;) {
        // Output room per pass is the expected count plus 256 frames of margin. Extra passes
        // append further output to resampled_.
        const size_t room = static_cast<size_t>(std::ceil(left * ratio)) + 256;
        const size_t base = resampled_.size();
        resampled_.resize(base + room * channels);
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t error = soxr_process(resampler_.get(), end ? nullptr : in, left, &used,
                                                resampled_.data() + base, room, &made);
        // Shrinks to the frames actually made before the error check, so resampled_ never holds
        // unwritten space.
        resampled_.resize(base + made * channels);
        if (error)
            throw ConversionError(std::string("Rate conversion failed: ") + soxr_strerror(error));
        in += used * channels;
        left -= used;
        if (end) {
            if (made == 0) break;
        } else if (left == 0 && made < room) {
            break;
        } else if (used == 0 && made == 0) {
            throw ConversionError("Rate conversion made no progress");
        }
    }
}

size_t TSampleConverter::deliver(uint8_t* out, size_t maxFrames) {
    const size_t channels = static_cast<size_t>(dstChannels_);
    const size_t frames = std::min(pending_.size() / channels, maxFrames);
    if (frames == 0) return 0;
    // Takes whole frames from the front of pending_; the rest stays queued in order.
    encode(pending_.data(), frames * channels, out);
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    // framesOut_ feeds the bounds of later calls.
    framesOut_ += frames;
    return frames * static_cast<size_t>(dstFrameBytes_);
}

double TSampleConverter::tpdf() {
    // xorshift64*: two uniform halves whose difference is triangular on (-1, 1) LSB.
    dither_ ^= dither_ >> 12;
    dither_ ^= dither_ << 25;
    dither_ ^= dither_ >> 27;
    const uint64_t r = dither_ * 0x2545F4914F6CDD1Dull;
    constexpr double kUnit = 1.0 / 4294967296.0;
    // Two uniform values in [0, 1) from the high and low 32 bits. Their difference has a
    // triangular distribution on (-1, 1), in units of the output's LSB.
    return static_cast<double>(r >> 32) * kUnit - static_cast<double>(r & 0xFFFFFFFFu) * kUnit;
}

void TSampleConverter::encode(const double* in, size_t samples, uint8_t* out) {
    // Integer widths: scale to the output's LSB, clip, round; narrowing to 16 or 8 bits
    // dithers only the samples that are not already on the output grid.
    auto integers = [&](double scale, bool dither, auto put) {
        const double lo = -scale;
        // The range is asymmetric like two's complement: for S16, -32768 to 32767, so an input of
        // exactly 1.0 clips to 32767.
        const double hi = scale - 1;
        for (size_t i = 0; i < samples; ++i) {
            double v = in[i] * scale;
            // A NaN would otherwise survive the clamp and make the integer cast undefined.
            if (std::isnan(v)) v = 0;
            v = std::clamp(v, lo, hi);
            double r = roundEven(v);
            // A value already on the output grid is not dithered. For example, a 16-bit 1000
            // widened and narrowed again scales back to exactly 1000.0 and stays 1000. The
            // dithered result is clamped again because the noise can push it past the range.
            if (dither && r != v) r = std::clamp(roundEven(v + tpdf()), lo, hi);
            put(i, static_cast<int32_t>(r));
        }
    };
    switch (dstType_) {
        case kSampleU8:
            integers(128.0, true,
                     [&](size_t i, int32_t v) { out[i] = static_cast<uint8_t>(v + 128); });
            break;
        case kSampleS16:
            integers(32768.0, true,
                     [&](size_t i, int32_t v) { store(out + 2 * i, static_cast<int16_t>(v)); });
            break;
        case kSampleS24:
            // 24 and 32 bits are never dithered: double input already fits their grid to within
            // rounding. The lambda stores the low three bytes of the two's-complement value.
            integers(8388608.0, false, [&](size_t i, int32_t v) {
                const auto u = static_cast<uint32_t>(v);
                out[3 * i] = static_cast<uint8_t>(u);
                out[3 * i + 1] = static_cast<uint8_t>(u >> 8);
                out[3 * i + 2] = static_cast<uint8_t>(u >> 16);
            });
            break;
        case kSampleS32:
            integers(2147483648.0, false, [&](size_t i, int32_t v) { store(out + 4 * i, v); });
            break;
        case kSampleFloat:
            // Float output keeps values beyond +-1.0 unclipped.
            for (size_t i = 0; i < samples; ++i) store(out + 4 * i, static_cast<float>(in[i]));
            break;
    }
}

}  // namespace sonomorph
