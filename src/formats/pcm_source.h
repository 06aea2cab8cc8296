#pragma once
// A decoder behind a stream channel: interleaved little-endian PCM of a fixed layout,
// 16-bit signed or 32-bit float, in pieces.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/stream_channel.h"

namespace sonomorph {

class PcmSource {
  public:
    virtual ~PcmSource() = default;
    /// Appends the PCM of the next piece to `out`; false once the source is exhausted
    /// (a read error ends it too).
    virtual bool next(std::vector<uint8_t>& out) = 0;
    /// Exact length in sample frames; -1 when only decoding everything can tell.
    virtual int64_t samples() = 0;
    virtual int channels() const = 0;
    virtual int rate() const = 0;
    /// 2 (16-bit) or 4 (float).
    virtual int bytesPerSample() const = 0;
    virtual StreamCodec codec() const = 0;
    /// Bits per sample of a lossless source, else 0.
    virtual uint32_t origres() const = 0;
    /// Speakers of the channels as a WAVE channel mask, the PCM in its order; 0 when the
    /// source names none.
    virtual uint32_t channelMask() const { return 0; }
    /// Pieces of the source the decoder refused so far (they are skipped).
    virtual uint64_t errors() const { return 0; }

    int blockAlign() const { return channels() * bytesPerSample(); }
};

/// WavPack through libwavpack, with the correction file ("name.wvc") when one lies beside
/// the file. Returns None, or why it cannot decode the file.
ChannelFailure openWavPackSource(const std::string& fileName, bool useFloat,
                                 std::unique_ptr<PcmSource>& out);

/// The audio CD track that a ".cda" record names, read from `drive` (a device or a
/// disc image libcdio opens; empty: the first CD drive libcdio finds) through
/// libcdio-paranoia with its error correction. FileForm for a file that is no CD track
/// record.
ChannelFailure openCDTrackSource(const std::string& fileName, const std::string& drive,
                                 bool useFloat, std::unique_ptr<PcmSource>& out);

/// MPEG audio, TTA, Speex, ADX and Opus through FFmpeg (inside the FFmpeg plug-in).
/// Returns None, or why it cannot decode the file.
ChannelFailure openFFmpegSource(const std::string& fileName, bool useFloat,
                                std::unique_ptr<PcmSource>& out);
/// Whether this FFmpeg has the decoder and demuxer of a family it decodes.
bool ffmpegFamilyAvailable(StreamCodec codec);

/// Float samples to 16-bit: scaled by 32768, rounded, clipped.
void appendFloatAsS16(const float* samples, size_t count, std::vector<uint8_t>& out);

}  // namespace sonomorph
