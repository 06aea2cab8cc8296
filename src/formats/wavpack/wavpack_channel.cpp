// WavPack decoding through libwavpack for the stream channel.

#include <wavpack/wavpack.h>

#include <array>
#include <cstring>

#include "formats/channel_layout.h"
#include "formats/pcm_source.h"

namespace sonomorph {

namespace {

// Owns a libwavpack context and closes it through WavpackCloseFile when the pointer goes out of
// scope.
struct WavpackCloser {
    void operator()(WavpackContext* p) const { WavpackCloseFile(p); }
};
using WavpackPtr = std::unique_ptr<WavpackContext, WavpackCloser>;

// Frames decoded per WavpackUnpackSamples call; each call fills kFramesPerPiece × channels 32-bit
// slots.
constexpr uint32_t kFramesPerPiece = 4096;
// Opens the correction file when one is present, normalises float samples and decodes DSD as PCM,
// so DSD files are delivered through the same PCM path.
constexpr int kOpenFlags = OPEN_WVC | OPEN_NORMALIZE | OPEN_DSD_AS_PCM;

// Returns a null pointer when libwavpack cannot open the file; the error text the library writes
// is not passed on.
WavpackPtr openContext(const std::string& fileName) {
    // libwavpack reads standard input for the name "-".
    const std::string name = fileName == "-" ? "./-" : fileName;
    std::array<char, 81> error{};  // the library writes at most 80 characters
    return WavpackPtr(WavpackOpenFileInput(name.c_str(), error.data(), kOpenFlags, 0));
}

// Sample frames of a file that does not state its length (written as a stream).
int64_t countByDecoding(const std::string& fileName) {
    // Uses a second context of its own, so the position of the source's context is not disturbed;
    // the whole file is decoded just to count frames.
    const WavpackPtr context = openContext(fileName);
    if (!context) return -1;
    const int channels = WavpackGetNumChannels(context.get());
    if (channels <= 0) return -1;
    // Sized for one full piece of interleaved samples; the decoded values are thrown away.
    std::vector<int32_t> scratch(static_cast<size_t>(kFramesPerPiece) * channels);
    int64_t frames = 0;
    while (const uint32_t n = WavpackUnpackSamples(context.get(), scratch.data(), kFramesPerPiece))
        frames += n;
    return frames;
}

// Decodes one piece per next() call and hands it on either as raw 32-bit floats or, through
// appendFloatAsS16, as 16-bit integers; bytesPerSample() reports the width chosen by useFloat, not
// the file's own width.
class WavPackSource final : public PcmSource {
  public:
    WavPackSource(const std::string& fileName, WavpackPtr context, bool useFloat)
        : fileName_(fileName),
          context_(std::move(context)),
          channels_(WavpackGetNumChannels(context_.get())),
          rate_(static_cast<int>(WavpackGetSampleRate(context_.get()))),
          bytesPerSample_(WavpackGetBytesPerSample(context_.get())),
          isFloat_((WavpackGetMode(context_.get()) & MODE_FLOAT) != 0),
          useFloat_(useFloat) {}

    // The bytes-per-sample range keeps the shift in next() between 7 and 31 bits.
    bool valid() const {
        return channels_ > 0 && rate_ > 0 && bytesPerSample_ >= 1 && bytesPerSample_ <= 4;
    }

    // After the first empty decode, ended_ keeps every later call returning false without touching
    // the library again.
    bool next(std::vector<uint8_t>& out) override {
        if (ended_) return false;
        unpacked_.resize(static_cast<size_t>(kFramesPerPiece) * channels_);
        const uint32_t frames =
            WavpackUnpackSamples(context_.get(), unpacked_.data(), kFramesPerPiece);
        if (frames == 0) {
            ended_ = true;
            return false;
        }
        const size_t count = static_cast<size_t>(frames) * channels_;
        samples_.resize(count);
        if (isFloat_) {
            // For float files the library's 32-bit words already hold float bit patterns, so they
            // are copied as is rather than scaled.
            std::memcpy(samples_.data(), unpacked_.data(), count * sizeof(float));
        } else {
            // Integers come right-justified: full scale is 2^(bits - 1).
            const float scale = 1.0f / static_cast<float>(int64_t{1} << (8 * bytesPerSample_ - 1));
            // Example: 2 bytes per sample gives scale 1/32768, so 16384 becomes 0.5; 3 bytes gives
            // 1/8388608.
            for (size_t i = 0; i < count; ++i)
                samples_[i] = static_cast<float>(unpacked_[i]) * scale;
        }
        // Appends to `out` rather than replacing it, so the caller controls when the buffer is
        // emptied.
        if (useFloat_) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(samples_.data());
            out.insert(out.end(), bytes, bytes + count * sizeof(float));
        } else {
            appendFloatAsS16(samples_.data(), count, out);
        }
        return true;
    }

    // A negative count from the library means the length is not stated; the count is then found by
    // decoding the whole file, at the cost of one full decode per call.
    int64_t samples() override {
        const int64_t n = WavpackGetNumSamples64(context_.get());
        return n >= 0 ? n : countByDecoding(fileName_);
    }
    int channels() const override { return channels_; }
    /// WavPack keeps the channels in the WAVE order of the mask it stores.
    uint32_t channelMask() const override {
        return namedChannelMask(static_cast<uint32_t>(WavpackGetChannelMask(context_.get())),
                                channels_);
    }
    int rate() const override { return rate_; }
    int bytesPerSample() const override { return useFloat_ ? 4 : 2; }
    StreamCodec codec() const override { return StreamCodec::WavPack; }
    uint32_t origres() const override {
        const int mode = WavpackGetMode(context_.get());
        // Only lossless files, or lossy ones completed by a correction file, report their bits per
        // sample; pure lossy files report 0.
        const bool lossless = (mode & MODE_LOSSLESS) || (mode & MODE_WVC);
        return lossless ? static_cast<uint32_t>(WavpackGetBitsPerSample(context_.get())) : 0;
    }

  private:
    std::string fileName_;
    WavpackPtr context_;
    int channels_;
    int rate_;
    int bytesPerSample_;
    bool isFloat_;
    bool useFloat_;
    bool ended_ = false;
    std::vector<int32_t> unpacked_;
    std::vector<float> samples_;
};

}  // namespace

// Leaves `out` untouched on either failure; both a file libwavpack refuses and one with an
// unusable channel count, rate or sample width report FileForm.
ChannelFailure openWavPackSource(const std::string& fileName, bool useFloat,
                                 std::unique_ptr<PcmSource>& out) {
    WavpackPtr context = openContext(fileName);
    if (!context) return ChannelFailure::FileForm;
    auto source = std::make_unique<WavPackSource>(fileName, std::move(context), useFloat);
    if (!source->valid()) return ChannelFailure::FileForm;
    out = std::move(source);
    return ChannelFailure::None;
}

}  // namespace sonomorph
