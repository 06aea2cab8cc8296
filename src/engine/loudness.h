#pragma once
// Loudness of the PCM handed to a writer (ITU-R BS.1770-4 with the EBU R128 gating,
// through libebur128) and the tag values made from it: ReplayGain 2.0 gains and peaks,
// and the R128 gains of Opus files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tags/tag_map.h"

namespace sonomorph {

/// ReplayGain 2.0 plays every track at this loudness (LUFS).
inline constexpr double kReplayGainReference = -18.0;
/// Opus's R128_* gains are relative to this loudness (LUFS), as RFC 7845 says.
inline constexpr double kR128Reference = -23.0;
/// The absolute gate: a signal quieter than this all along counts as this loud.
inline constexpr double kSilentLoudness = -70.0;

/// One measurement over interleaved PCM in the WAVE channel order. Owns its libebur128
/// state. Not thread-safe: one thread at a time.
class TLoudnessMeter {
  public:
    /// `sampleType` is a sample type code (1, 2, 4, 8 or 16), `channelMask` the speakers
    /// of the channels (0: the usual layout of their count). The low-frequency channel
    /// is left out and the surrounds weigh 1.41, as BS.1770 says. Throws
    /// std::runtime_error for a layout the library refuses.
    TLoudnessMeter(int32_t rate, int32_t channels, uint32_t channelMask, int32_t sampleType);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    /// Takes `size` more bytes of the stream; a frame split between calls is joined.
    void add(const uint8_t* data, size_t size);
    /// Integrated loudness in LUFS, no lower than kSilentLoudness.
    double loudness() const;
    /// The largest sample (or true-peak) value of all channels, 1.0 being full scale.
    double peak() const;

    /// The loudness of several measurements taken as one stream (an album), no lower
    /// than kSilentLoudness; kSilentLoudness for none.
    static double loudness(const std::vector<const TLoudnessMeter*>& meters);

  private:
    struct State;  // the library's state, which it declares without a name of its own
    struct StateDeleter {
        void operator()(State* state) const;
    };
    std::unique_ptr<State, StateDeleter> state_;
    int32_t channels_;
    int32_t sampleType_;
    size_t frameBytes_;
    std::vector<uint8_t> partial_;  // the start of a frame the last call ended inside
    std::vector<float> scratch_;
};

/// Multiplies `size` bytes of interleaved samples of `sampleType` by `gain` in place;
/// integer samples are rounded and kept within their range.
void scalePcm(uint8_t* data, size_t size, int32_t sampleType, double gain);

/// A ReplayGain gain as text: the reference minus `loudness`, "+1.23 dB" / "-6.54 dB".
std::string replayGainText(double loudness);
/// A peak as text with six decimals ("0.988553").
std::string replayPeakText(double peak);
/// An Opus R128 gain: `reference` minus `loudness` in Q7.8 (1/256 dB), rounded and kept
/// within 16 bits.
int32_t r128Gain(double loudness, double reference = kR128Reference);

/// Which values a measurement gives: one track's, or its album's.
enum class GainScope { Track, Album };

/// Puts measured values into a tag map, replacing any the source had: REPLAYGAIN_*_GAIN
/// and _PEAK, or for an Opus file (`opus`) R128_*_GAIN and no REPLAYGAIN_* field at all.
void setLoudnessFields(TagMap& fields, GainScope scope, bool opus, double loudness, double peak);

}  // namespace sonomorph
