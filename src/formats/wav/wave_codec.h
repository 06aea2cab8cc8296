#pragma once
// The wave codec layer: turns the sample data of non-PCM wave formats (ADPCM kinds,
// A-law, mu-law, GSM 6.10, MPEG audio, WAVE_FORMAT_EXTENSIBLE, ...) into PCM through
// the FFmpeg decoder that matches the format tag.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wave_format.h"

namespace sonomorph {

inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

/// A wave format record as a "fmt " chunk holds it: the WAVEFORMATEX head and the
/// extra bytes that follow it (head.cbSize == extra.size()).
struct WaveFormatRecord {
    WaveFormatEx head;
    std::vector<uint8_t> extra;
};

/// The PCM format a source format decodes to: 16-bit integer PCM at the source's rate
/// and channel count; for WAVE_FORMAT_EXTENSIBLE with an integer or float sub-format,
/// the equivalent plain record (the samples pass through unchanged). Nothing when no
/// decoder exists for the format.
std::optional<WaveFormatEx> suggestPcmFormat(const WaveFormatRecord& source);

/// One conversion from a source format to a PCM format. Created, used and destroyed
/// by one thread at a time.
class TWaveCodecStream {
  public:
    /// A conversion from `source` to `pcm` (as suggested above), or null when the
    /// decoder cannot be opened for the source.
    static std::unique_ptr<TWaveCodecStream> open(const WaveFormatRecord& source,
                                                  const WaveFormatEx& pcm);

    virtual ~TWaveCodecStream() = default;
    TWaveCodecStream(const TWaveCodecStream&) = delete;
    TWaveCodecStream& operator=(const TWaveCodecStream&) = delete;

    /// Source bytes to hand to one Convert so that it yields about `pcmBytes` of PCM: a
    /// whole multiple of sourceAlignment(). 0 when no size can be given.
    virtual uint32_t sourceSizeFor(uint32_t pcmBytes) const = 0;

    /// The unit the source data is cut in: the block alignment for block codecs, 1 for
    /// self-framing bitstreams (MPEG audio and the like), whose frames ignore it.
    virtual uint32_t sourceAlignment() const = 0;

    /// Allocates the working state for source pieces of up to `sourceBytes`; false
    /// when that fails.
    virtual bool prepare(size_t sourceBytes) = 0;

    /// Decodes a piece of source data into the queue of pending PCM. An empty piece
    /// means the source has ended: the decoder gives out what it still holds. Pieces
    /// the decoder rejects as damaged are dropped; false on any other failure.
    virtual bool convert(const uint8_t* source, size_t size) = 0;

    /// PCM bytes decoded and not yet taken.
    size_t pending() const { return pending_.size() - taken_; }

    /// Moves whole PCM frames, at most `capacity` bytes, out of the queue; returns the
    /// number of bytes moved.
    size_t take(uint8_t* destination, size_t capacity);

  protected:
    explicit TWaveCodecStream(const WaveFormatEx& pcm) : pcm_(pcm) {}

    /// Appends decoded PCM in the target layout to the queue.
    void queue(const uint8_t* data, size_t size);
    /// The queue with the bytes already taken dropped, for appending to.
    std::vector<uint8_t>& queued();

    const WaveFormatEx pcm_;

  private:
    std::vector<uint8_t> pending_;
    size_t taken_ = 0;
};

}  // namespace sonomorph
