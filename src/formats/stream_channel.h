#pragma once
// The decoding channel of the stream readers: one file decoded to interleaved,
// little-endian PCM of a fixed layout, 16-bit or 32-bit float, with its exact length
// known once it is open. MPEG audio, TTA, Speex, ADX and Opus go through FFmpeg's
// demuxers and decoders in the media layer, WavPack through libwavpack, audio CD tracks
// through libcdio-paranoia. Only decoding exists; nothing is ever played.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonomorph {

class PcmSource;

/// The PCM a channel delivers.
enum class StreamSamples { S16, Float };

/// The codec family a channel decodes.
enum class StreamCodec { None, MP1, MP2, MP3, WavPack, TTA, Speex, OptimFROG, ADX, CD, Opus };

/// Why a channel did not open.
enum class ChannelFailure {
    None,
    FileOpen,  // the file cannot be opened
    FileForm,  // it is no file of a family this build decodes
    Codec,     // no decoder for its codec
    Memory,
    Device,     // the CD drive a track record names cannot be read
    Component,  // its decoder lives in the FFmpeg plug-in, which cannot be loaded
};

/// Whether this build decodes a family: every one but OptimFROG, for which no free
/// decoder exists, when FFmpeg has the decoder and demuxer it needs.
bool streamCodecAvailable(StreamCodec codec);

/// The CD drive (a device or a disc image libcdio opens) that ".cda" track records are
/// read from; empty: the first CD drive libcdio finds. Channels opened afterwards use
/// it. Any thread.
void setStreamCDDrive(const std::string& drive);

/// One decoding channel over one file. Opens the file when constructed and releases
/// everything when destroyed. Used by one thread at a time; separate channels are
/// independent.
class StreamChannel {
  public:
    /// Opens `fileName`, taken literally (never as a URL). A file that cannot be opened
    /// gives a channel that is not open and says why.
    StreamChannel(const std::string& fileName, StreamSamples samples);
    ~StreamChannel();
    StreamChannel(const StreamChannel&) = delete;
    StreamChannel& operator=(const StreamChannel&) = delete;

    bool isOpen() const { return source_ != nullptr; }
    /// Why the channel is not open; None when it is.
    ChannelFailure failure() const { return failure_; }

    // The delivered layout; 0 (None) while the channel is not open.
    int channels() const;
    int rate() const;
    /// Bytes of one sample frame.
    int blockAlign() const;
    StreamCodec codec() const;
    /// Bits per sample of a lossless source, else 0.
    uint32_t sourceBits() const;
    /// Speakers of the delivered channels (WAVE channel mask, the PCM in its order); 0
    /// when the source names none.
    uint32_t channelMask() const;

    /// Exact length of the decoded PCM in bytes.
    uint64_t length() const { return length_; }
    /// Seconds of PCM in `bytes`.
    double seconds(uint64_t bytes) const;
    /// True while PCM remains, false once everything has been handed out.
    bool active() const;
    /// Writes up to `length` bytes (rounded down to whole sample frames) of PCM into
    /// `buffer` and returns the count; less only at the end.
    size_t read(uint8_t* buffer, size_t length);
    /// Pieces of the source (packets, frames) the decoder refused so far, each skipped.
    uint64_t errors() const;

  private:
    ChannelFailure open(const std::string& fileName, bool useFloat);
    void pull();
    void decodeAhead();

    std::unique_ptr<PcmSource> source_;
    ChannelFailure failure_ = ChannelFailure::None;
    uint64_t length_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
    bool ended_ = false;
};

}  // namespace sonomorph
