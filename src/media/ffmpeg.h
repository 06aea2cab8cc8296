#pragma once
// FFmpeg glue shared by every reader and writer built on libavformat/libavcodec: owning
// handles, channel layouts, the resampler, opening a file as a file, and the
// send/receive decode loop. Nothing here keeps state between calls; every object is
// used by one thread at a time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonomorph::av {

// --- Owning handles ----------------------------------------------------------------------

struct InputCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
/// Closes the output file (unless the muxer has none), then frees the context. Writing
/// the trailer is the writer's business before it lets go.
struct OutputCloser {
    void operator()(AVFormatContext* p) const;
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct ParserCloser {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct SwrFreer {
    void operator()(SwrContext* p) const { swr_free(&p); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// --- Channel layouts ---------------------------------------------------------------------

/// An AVChannelLayout that releases what it holds.
class ChannelLayout {
  public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;

    /// A copy of `from`; when it cannot be copied, the default order of its channels.
    void assign(const AVChannelLayout& from);
    /// The default order for `channels` channels.
    void assignDefault(int channels);
    /// A copy of `from` when its order is known, else the default order of its channel
    /// count (of `fallbackChannels` when it states none).
    void assignOrdered(const AVChannelLayout& from, int fallbackChannels);

    int channels() const { return layout_.nb_channels; }
    const AVChannelLayout* get() const { return &layout_; }
    AVChannelLayout* get() { return &layout_; }
    bool operator==(const AVChannelLayout& other) const {
        return av_channel_layout_compare(&layout_, &other) == 0;
    }

  private:
    AVChannelLayout layout_{};
};

// --- Resampling --------------------------------------------------------------------------

/// A converter between two PCM layouts, initialised; null when FFmpeg refuses either.
SwrPtr makeResampler(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                     const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate);

/// Converts `samples` input samples (null input: drains what the converter holds) and
/// appends the interleaved result, `frameBytes` per sample frame, to `out`. Returns the
/// sample frames appended, or a negative AVERROR.
int appendResampled(SwrContext* swr, const uint8_t* const* input, int samples, size_t frameBytes,
                    std::vector<uint8_t>& out);

// --- Opening -------------------------------------------------------------------------------
// Every file name reaches FFmpeg through these two: as a local file and nothing else,
// whatever it looks like ("http:...", "pipe:1", "concat:a|b" are names of files).

/// Opens `path` for reading with only the demuxers named in `demuxers` (FFmpeg's
/// comma-separated list), so a crafted file cannot make FFmpeg fetch URLs or open
/// further files. `forced` skips probing. Returns 0 or a negative AVERROR.
int openFile(const std::string& path, const std::string& demuxers, InputPtr& out,
             const AVInputFormat* forced = nullptr);

/// Creates (or truncates) `path` as the output file of `muxer`, which must want one.
/// Returns 0 or a negative AVERROR; the muxer's OutputCloser closes the file.
int createFile(const std::string& path, AVFormatContext& muxer);

/// Why a stream's decoder could not be opened.
enum class OpenResult { Ok, NoDecoder, NoMemory, Refused };

/// Allocates, fills from the stream's parameters and opens the decoder of `stream`.
OpenResult openDecoder(const AVStream& stream, CodecPtr& out);

// --- Decoding -----------------------------------------------------------------------------

/// What one step of decoding gave.
enum class DecodeStatus { Frame, End, Failed };

/// The send/receive loop of one decoder. Frames are pulled (next: packets of one stream
/// are read from a demuxer as the decoder asks for them, then the decoder is drained)
/// or pushed (push: the caller hands in packets and takes every frame that follows).
class FrameDecoder {
  public:
    /// What happens to input the decoder refuses or cannot read.
    enum class Damage {
        /// Damaged packets are dropped and a read error ends the input, as FFmpeg's own
        /// tools do; a decoder that keeps failing without taking input ends it too.
        Skip,
        /// Any refusal or read error fails the stream.
        Fail,
    };

    FrameDecoder(AVCodecContext* codec, Damage damage);

    /// The next frame of stream `stream` of `input` into `frame`, which the caller
    /// unrefs when done with it.
    DecodeStatus next(AVFormatContext* input, int stream, AVFrame* frame);
    /// After `next` failed: whether reading the input failed (else decoding).
    bool readFailed() const { return readFailed_; }

    /// Sends `packet` (null: the input has ended) and hands every frame that is ready to
    /// `sink`, unreffing it after. False when the sink refuses a frame, memory runs out,
    /// or (Damage::Fail) the decoder refuses the input.
    bool push(const AVPacket* packet, AVFrame* frame,
              const std::function<bool(const AVFrame&)>& sink);

    /// Packets and frames the decoder refused (Damage::Skip).
    uint64_t rejected() const { return rejected_; }

  private:
    bool feed(AVFormatContext* input, int stream);

    AVCodecContext* codec_;
    Damage damage_;
    PacketPtr packet_;
    bool draining_ = false;
    bool readFailed_ = false;
    int errorsInARow_ = 0;
    uint64_t rejected_ = 0;
};

/// The best audio stream of an opened input, ready to decode: the other streams are
/// discarded, the decoder opened and a frame kept to decode into. Damaged packets are
/// skipped (FrameDecoder::Damage::Skip).
class AudioDecoding {
  public:
    /// Takes `input`, reads its stream information and picks its best audio stream.
    /// False when it has none.
    bool findStream(InputPtr input);
    /// Opens the decoder of the stream findStream picked.
    OpenResult openDecoder();

    /// The next frame into frame(), which the caller unrefs when done with it.
    DecodeStatus next() { return decoder_->next(input_.get(), index_, frame_.get()); }
    /// Decodes everything that remains and counts its sample frames at `rate`: what a
    /// reader of the stream delivers, damage skipped as it skips it.
    int64_t countFrames(int rate);

    AVFormatContext* input() const { return input_.get(); }
    const AVStream& stream() const { return *input_->streams[index_]; }
    int streamIndex() const { return index_; }
    AVCodecContext* codec() const { return codec_.get(); }
    AVFrame* frame() const { return frame_.get(); }
    /// Packets and frames the decoder refused so far.
    uint64_t rejected() const { return decoder_ ? decoder_->rejected() : 0; }

  private:
    InputPtr input_;
    CodecPtr codec_;
    FramePtr frame_;
    std::unique_ptr<FrameDecoder> decoder_;
    int index_ = -1;
};

}  // namespace sonomorph::av
