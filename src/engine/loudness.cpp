/*
 * Measures the loudness and sample peak of interleaved PCM with libebur128 and turns the results
 * into ReplayGain and Opus R128 tag values. A TLoudnessMeter maps each channel to a BS.1770 weight
 * when it is built. After that, add converts incoming bytes to floats and feeds the library,
 * carrying a split frame over to the next call. loudness and peak read the library's state, and
 * the static loudness pools several meters as one album. scalePcm applies a gain to raw samples in
 * place, and setLoudnessFields writes the formatted values into a TagMap under R128 or ReplayGain
 * keys.
 */
#include "engine/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/sample_converter.h"
#include "formats/channel_layout.h"
#include "formats/reader.h"

namespace sonomorph {

namespace {

// The weight BS.1770 gives a speaker, as libebur128 names it: the low-frequency channels
// count for nothing, the surrounds (side, back, top back) for 1.41, the rest for 1.0.
int channelOf(uint32_t speaker) {
    constexpr uint32_t kLeftSurrounds = kSpeakerBackLeft | kSpeakerSideLeft | kSpeakerBackCenter |
                                        kSpeakerTopBackLeft | kSpeakerTopBackCenter;
    constexpr uint32_t kRightSurrounds =
        kSpeakerBackRight | kSpeakerSideRight | kSpeakerTopBackRight;
    // `speaker` is a single bit. Front left, and any bit in none of the sets below, falls through
    // to EBUR128_LEFT at weight 1.0.
    if (speaker == kSpeakerLowFrequency) return EBUR128_UNUSED;
    if (speaker == kSpeakerFrontRight) return EBUR128_RIGHT;
    if (speaker == kSpeakerFrontCenter) return EBUR128_CENTER;
    if ((speaker & kLeftSurrounds) != 0) return EBUR128_LEFT_SURROUND;
    if ((speaker & kRightSurrounds) != 0) return EBUR128_RIGHT_SURROUND;
    return EBUR128_LEFT;
}

float sampleAt(const uint8_t* p, int32_t type) {
    switch (type) {
        case kSampleU8:
            // Unsigned 8-bit is offset by 128: 0 gives -1.0, 128 gives 0, 255 gives 127/128.
            return static_cast<float>(static_cast<int32_t>(p[0]) - 128) / 128.0f;
        case kSampleS16: {
            int16_t v = 0;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v) / 32768.0f;
        }
        case kSampleS24: {
            // The three little-endian bytes go into the top 24 bits, and the arithmetic shift
            // right by 8 sign-extends them. Bytes 00 00 80 give 0x80000000 >> 8 = -8388608, which
            // is -1.0.
            const auto v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                static_cast<uint32_t>(p[1]) << 16 |
                                                static_cast<uint32_t>(p[2]) << 24) >>
                           8;
            return static_cast<float>(v) / 8388608.0f;
        }
        case kSampleS32: {
            int32_t v = 0;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        default: {
            // Every other type code is read as a 4-byte float, unscaled.
            float v = 0;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
}

size_t widthOf(int32_t type) {
    const int32_t bytes = sampleBytes(type);
    if (bytes <= 0) throw std::runtime_error("The loudness of this sample type cannot be measured");
    return static_cast<size_t>(bytes);
}

double floored(double loudness) {
    // The library reports silence as -HUGE_VAL, and NaN is possible too; both become
    // kSilentLoudness (-70).
    return std::isfinite(loudness) ? std::max(loudness, kSilentLoudness) : kSilentLoudness;
}

}  // namespace

struct TLoudnessMeter::State {
    ebur128_state* library = nullptr;
};

void TLoudnessMeter::StateDeleter::operator()(State* state) const {
    if (state->library) ebur128_destroy(&state->library);
    delete state;
}

TLoudnessMeter::TLoudnessMeter(int32_t rate, int32_t channels, uint32_t channelMask,
                               int32_t sampleType)
    : channels_(channels),
      sampleType_(sampleType),
      frameBytes_(widthOf(sampleType) * static_cast<size_t>(std::max(channels, 1))) {
    // widthOf in the initializer has already thrown for an unknown sample type. std::max keeps
    // frameBytes_ nonzero until this check rejects zero channels.
    if (channels < 1 || rate < 1) throw std::runtime_error("No loudness without channels");
    // Integrated loudness and the sample peak; a true peak needs four times oversampling
    // of every channel, which costs about as much as a fast encoder.
    state_.reset(
        new State{ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                               EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK)});
    if (!state_->library) throw std::runtime_error("The loudness meter cannot be made");
    // Mono stays one channel of weight 1.0, as in BS.1770 and the ffmpeg filter.
    uint32_t rest = channels > 1 ? effectiveChannelMask(channelMask, channels) : 0;
    for (int32_t i = 0; i < channels; ++i) {
        // `rest & -rest` keeps the lowest set bit, so channel i gets the i-th speaker from the
        // lowest bit up, which is the WAVE order. For a 5.1 mask of 0x3F the speakers are 0x1,
        // 0x2, 0x4, 0x8, 0x10, 0x20 in turn.
        const uint32_t speaker = rest & (~rest + 1);
        rest &= rest - 1;
        int channel = EBUR128_LEFT;
        // Once the mask runs out of bits, the remaining channels count as front left, at weight
        // 1.0.
        if (speaker != 0) channel = channelOf(speaker);
        if (ebur128_set_channel(state_->library, static_cast<unsigned>(i), channel) !=
            EBUR128_SUCCESS)
            throw std::runtime_error("The loudness meter refuses the channel layout");
    }
}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::add(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // A frame split by the last call is completed first.
    if (!partial_.empty()) {
        // `need` is at most what completes the frame, so a short call only extends partial_ and
        // returns.
        const size_t need = std::min(frameBytes_ - partial_.size(), size);
        partial_.insert(partial_.end(), data, data + need);
        data += need;
        size -= need;
        if (partial_.size() < frameBytes_) return;
        // Swapping empties partial_ before the recursive call. The one-frame call then skips this
        // branch and does not read from the buffer it overwrites at its end.
        std::vector<uint8_t> frame;
        frame.swap(partial_);
        add(frame.data(), frame.size());
    }
    const size_t frames = size / frameBytes_;
    // The byte width of one sample, for example 2 for S16.
    const size_t width = frameBytes_ / static_cast<size_t>(channels_);
    const size_t samples = frames * static_cast<size_t>(channels_);
    scratch_.resize(samples);
    for (size_t i = 0; i < samples; ++i) scratch_[i] = sampleAt(data + i * width, sampleType_);
    if (frames > 0 &&
        ebur128_add_frames_float(state_->library, scratch_.data(), frames) != EBUR128_SUCCESS)
        throw std::runtime_error("The loudness meter ran out of memory");
    // Keeps the bytes of an unfinished frame, always fewer than frameBytes_. For stereo S16
    // (4-byte frames) and 10 bytes, two frames are measured and 2 bytes wait for the next call.
    partial_.assign(data + frames * frameBytes_, data + size);
}

double TLoudnessMeter::loudness() const {
    // If the library call fails, the preset -HUGE_VAL makes the result kSilentLoudness.
    double value = -HUGE_VAL;
    ebur128_loudness_global(state_->library, &value);
    return floored(value);
}

double TLoudnessMeter::peak() const {
    // Only the sample-peak mode was enabled. A channel whose query fails is skipped, and with no
    // channels answering the result is 0.
    double most = 0;
    for (int32_t i = 0; i < channels_; ++i) {
        double value = 0;
        if (ebur128_sample_peak(state_->library, static_cast<unsigned>(i), &value) ==
            EBUR128_SUCCESS)
            most = std::max(most, value);
    }
    return most;
}

double TLoudnessMeter::loudness(const std::vector<const TLoudnessMeter*>& meters) {
    std::vector<ebur128_state*> states;
    for (const TLoudnessMeter* meter : meters)
        if (meter) states.push_back(meter->state_->library);
    if (states.empty()) return kSilentLoudness;
    double value = -HUGE_VAL;
    ebur128_loudness_global_multiple(states.data(), states.size(), &value);
    return floored(value);
}

void scalePcm(uint8_t* data, size_t size, int32_t sampleType, double gain) {
    const size_t width = widthOf(sampleType);
    const auto scaled = [gain](double v, double low, double high) {
        return std::clamp(std::nearbyint(v * gain), low, high);
    };
    // A trailing partial sample smaller than `width` is left untouched.
    for (size_t at = 0; at + width <= size; at += width) {
        uint8_t* p = data + at;
        switch (sampleType) {
            case kSampleU8:
                // The sample is centred on 0 before scaling and shifted back by 128 after
                // clamping.
                p[0] = static_cast<uint8_t>(scaled(p[0] - 128.0, -128, 127) + 128);
                break;
            case kSampleS16: {
                int16_t v = 0;
                std::memcpy(&v, p, sizeof v);
                // With gain 2, 20000 becomes 40000 and is clamped to 32767.
                v = static_cast<int16_t>(scaled(v, -32768, 32767));
                std::memcpy(p, &v, sizeof v);
                break;
            }
            case kSampleS24: {
                const auto v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                    static_cast<uint32_t>(p[1]) << 16 |
                                                    static_cast<uint32_t>(p[2]) << 24) >>
                               8;
                // The clamped value's two's-complement low three bytes are written back
                // little-endian.
                const auto out =
                    static_cast<uint32_t>(static_cast<int32_t>(scaled(v, -8388608, 8388607)));
                p[0] = static_cast<uint8_t>(out);
                p[1] = static_cast<uint8_t>(out >> 8);
                p[2] = static_cast<uint8_t>(out >> 16);
                break;
            }
            case kSampleS32: {
                int32_t v = 0;
                std::memcpy(&v, p, sizeof v);
                v = static_cast<int32_t>(scaled(v, -2147483648.0, 2147483647.0));
                std::memcpy(p, &v, sizeof v);
                break;
            }
            default: {
                float v = 0;
                std::memcpy(&v, p, sizeof v);
                // Float samples are not clamped, so they can exceed ±1.0.
                v = static_cast<float>(v * gain);
                std::memcpy(p, &v, sizeof v);
                break;
            }
        }
    }
}

std::string replayGainText(double loudness) {
    char text[32];
    // A track at -23 LUFS gets -18 - (-23) = +5.00 dB.
    double gain = kReplayGainReference - loudness;
    // No "-0.00 dB".
    if (std::fabs(gain) < 0.005) gain = 0;
    std::snprintf(text, sizeof text, "%+.2f dB", gain);
    return text;
}

std::string replayPeakText(double peak) {
    char text[32];
    // Negative peaks are written as 0.000000.
    std::snprintf(text, sizeof text, "%.6f", std::max(peak, 0.0));
    return text;
}

int32_t r128Gain(double loudness, double reference) {
    // Q7.8 fixed point. Loudness -18 against reference -23 gives (-5) × 256 = -1280.
    const double q = std::round((reference - loudness) * 256.0);
    return static_cast<int32_t>(std::clamp(q, -32768.0, 32767.0));
}

void setLoudnessFields(TagMap& fields, GainScope scope, bool opus, double loudness, double peak) {
    const bool album = scope == GainScope::Album;
    const std::string_view gainKey = album ? "REPLAYGAIN_ALBUM_GAIN" : "REPLAYGAIN_TRACK_GAIN";
    const std::string_view peakKey = album ? "REPLAYGAIN_ALBUM_PEAK" : "REPLAYGAIN_TRACK_PEAK";
    const std::string_view r128Key = album ? "R128_ALBUM_GAIN" : "R128_TRACK_GAIN";
    // A source's reference differs from the one these values were measured against.
    fields.erase("REPLAYGAIN_REFERENCE_LOUDNESS");
    if (opus) {
        // Opus players read the R128 gains only; ReplayGain fields would be applied twice
        // by those that read both.
        std::vector<std::string> stale;
        // Keys are gathered first and erased afterwards, so the map is not changed while it is
        // being walked. This removes every REPLAYGAIN_ key, album ones included, whatever the
        // scope.
        for (const auto& entry : fields.entries())
            if (sameTagKey(entry.key.substr(0, std::min<size_t>(entry.key.size(), 11)),
                           "REPLAYGAIN_"))
                stale.push_back(entry.key);
        for (const auto& key : stale) fields.erase(key);
        fields.set(r128Key, {std::to_string(r128Gain(loudness))});
        return;
    }
    // Only the R128 gain of this scope is dropped; the other scope's R128 field stays.
    fields.erase(r128Key);
    fields.set(gainKey, {replayGainText(loudness)});
    fields.set(peakKey, {replayPeakText(peak)});
}

}  // namespace sonomorph
