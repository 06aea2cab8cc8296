#pragma once
// Rate, channel and sample-type converter between a reader's PCM and the writer's
// negotiated layout: libsoxr for the rate, our own channel mapping and width conversion.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "formats/channel_layout.h"
#include "formats/reader.h"  // SampleType codes

struct soxr;

namespace sonomorph {

/// Raised for a layout the converter cannot handle, an output buffer that is too small,
/// or a failure of the rate converter.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Bytes of one sample of a sample type code; 0 for an unknown code.
int32_t sampleBytes(int32_t sampleType);

/// Converts interleaved little-endian PCM from one layout (rate, channels, sample type) to
/// another in a single pass. Rates are changed with libsoxr's high-quality recipe; the
/// same channel count passes through unchanged (any count up to kMaxSurroundChannels);
/// mono to stereo duplicates, stereo to mono averages; a surround source (3 to
/// kMaxSurroundChannels channels in the WAVE order of its channel mask) is mixed to stereo
/// with the ITU-R BS.775 coefficients (centre and surrounds at -3 dB, a back centre at
/// -6 dB, LFE left out), each output row scaled by the sum of its coefficients so that
/// nothing clips; narrowing to 16 or 8 bits
/// adds TPDF dither to exactly those samples that need rounding, so integer widening
/// followed by narrowing at the same rate is bit-exact. Float input beyond +-1.0 clips
/// for integer outputs; float output is not clipped.
///
/// Input may be split anywhere, even inside a frame: an incomplete frame is kept until
/// the next call. Output is always whole frames. The resampler holds back some frames
/// (its filter delay); `flush` delivers them at the end.
///
/// Owns its libsoxr instance. Not thread-safe: one thread at a time.
class TSampleConverter {
  public:
    /// `quality` is the converter's mode word; 1 (high quality) is the only mode.
    /// `channelMask` names the source's speakers (0: the usual layout of its count).
    /// Throws ConversionError for an unknown sample type (including 0 and -1), a source
    /// channel count outside 1 to kMaxSurroundChannels, an output channel count other than
    /// 1, 2 or the source's, a rate outside kMinRate..kMaxRate, or another quality.
    TSampleConverter(int32_t srcRate, int32_t dstRate, int32_t srcChannels, int32_t dstChannels,
                     int32_t srcType, int32_t dstType, int32_t quality = 1,
                     uint32_t channelMask = 0);
    ~TSampleConverter();
    TSampleConverter(const TSampleConverter&) = delete;
    TSampleConverter& operator=(const TSampleConverter&) = delete;

    static constexpr int32_t kMinRate = 1000;
    static constexpr int32_t kMaxRate = 768000;

    /// Most bytes the next `process` call with `inBytes` input can write (whole frames).
    size_t maxOutputBytes(size_t inBytes) const;
    /// Most input bytes the next `process` call may take so that its output fits in
    /// `outCapacity` bytes; 0 when not even one frame would fit.
    size_t maxInputBytes(size_t outCapacity) const;
    /// Most bytes `flush` can deliver now.
    size_t maxFlushBytes() const;

    /// Converts `inBytes` of input into `out` and returns the bytes written (0 allowed).
    /// Throws ConversionError, consuming nothing, when `outCapacity` is below
    /// maxOutputBytes(inBytes), or after `flush`.
    size_t process(const void* in, size_t inBytes, void* out, size_t outCapacity);

    /// Ends the stream and delivers the frames still held back, as many as fit in
    /// `outCapacity`; call again until it returns 0 when the buffer was smaller than
    /// maxFlushBytes(). An incomplete trailing input frame is dropped.
    size_t flush(void* out, size_t outCapacity);

    int32_t srcFrameBytes() const { return srcFrameBytes_; }
    int32_t dstFrameBytes() const { return dstFrameBytes_; }

  private:
    struct SoxrDeleter {
        void operator()(soxr* s) const;
    };

    void decode(const uint8_t* in, size_t firstFrame, size_t frames);
    void convert(size_t frames, bool end);
    void mixsurround(size_t frames);
    void resample(const double* in, size_t frames, bool end);
    size_t deliver(uint8_t* out, size_t maxFrames);
    void encode(const double* in, size_t samples, uint8_t* out);
    uint64_t boundFrames(uint64_t resamplerInFrames) const;
    double tpdf();

    int32_t srcRate_, dstRate_, srcChannels_, dstChannels_, srcType_, dstType_;
    int32_t srcFrameBytes_, dstFrameBytes_;
    std::unique_ptr<soxr, SoxrDeleter> resampler_;  // null when the rates are equal
    std::vector<double> surround_;                  // 2 x source channels: the mix to stereo
    std::vector<uint8_t> partial_;                  // incomplete input frame
    std::vector<double> work_;                      // decoded input, downmixed
    std::vector<double> resampled_;                 // resampler output of one call
    std::vector<double> pending_;                   // converted samples not yet delivered
    uint64_t framesIn_ = 0;                         // whole frames taken in so far
    uint64_t framesOut_ = 0;                        // frames delivered so far
    bool flushed_ = false;
    uint64_t dither_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace sonomorph
