#pragma once
// A decoder behind one stream of the stream decoding library (BASS.h): interleaved
// little-endian PCM of a fixed layout, 16-bit signed or 32-bit float, in pieces.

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
    virtual DWORD ctype() const = 0;
    /// Bits per sample of a lossless source, else 0.
    virtual DWORD origres() const = 0;
    /// Pieces of the source the decoder refused so far (they are skipped).
    virtual uint64_t errors() const { return 0; }

    int blockAlign() const { return channels() * bytesPerSample(); }
};

/// WavPack through libwavpack, with the correction file ("name.wvc") when one lies beside
/// the file. Returns BASS_OK, or the error code of a file it cannot decode.
int openWavPackSource(const std::string& fileName, bool useFloat, std::unique_ptr<PcmSource>& out);

/// The audio CD track that a ".cda" record names, read from `drive` (a device or a
/// disc image libcdio opens; empty: the first CD drive libcdio finds) through
/// libcdio-paranoia with its error correction. BASS_ERROR_FILEFORM for a file that is
/// no CD track record.
int openCDTrackSource(const std::string& fileName, const std::string& drive, bool useFloat,
                      std::unique_ptr<PcmSource>& out);

/// Float samples to 16-bit: scaled by 32768, rounded, clipped.
void appendFloatAsS16(const float* samples, size_t count, std::vector<uint8_t>& out);

}  // namespace sonomorph
