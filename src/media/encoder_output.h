#pragma once
// One audio encoder feeding one muxer that writes one file: the set-up and packet
// writing that every writer built on FFmpeg's encoders shares. Float input, planar unless
// the encoder takes interleaved samples only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/ffmpeg.h"

namespace sonomorph::av {

/// What the encoded output is made of.
struct EncoderSettings {
    const char* encoder = nullptr;  // FFmpeg's encoder name: "aac", "wmav2"
    const char* muxer = nullptr;    // FFmpeg's muxer name: "ipod", "asf"
    /// Planar or interleaved float, whichever the encoder takes.
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLTP;
    int sampleRate = 0;
    int channels = 0;
    /// Speakers of the channels (FFmpeg's native order, the WAVE bits); 0: the default
    /// layout of `channels`.
    uint64_t channelMask = 0;
    int64_t bitRate = 0;
    int profile = FF_PROFILE_UNKNOWN;
    /// Options of the encoder, generic or its own ("compression_level", "vbr"); one it
    /// does not know refuses the encoder.
    std::vector<std::pair<const char*, std::string>> encoderOptions;
    /// The stream's id in the container; 0 leaves the muxer's own.
    int streamId = 0;
    /// Integer options of the muxer's header ("movie_timescale").
    std::vector<std::pair<const char*, int64_t>> muxerOptions;
};

/// Where opening stopped.
enum class EncoderOpen { Ok, NoEncoder, NoMuxer, EncoderRefused, NoFile, HeaderRefused };

/// Owns the encoder, the muxer and the output file. Used by one thread at a time.
class EncoderOutput {
  public:
    /// Opens the encoder and the muxer, creates `path` (always as a file) and writes the
    /// container's header.
    EncoderOpen open(const std::string& path, const EncoderSettings& settings);

    /// The opened encoder: its frame size, time base, delay.
    const AVCodecContext& codec() const { return *codec_; }

    /// A writable frame of `samples` sample frames in the encoder's sample format and
    /// layout; false when memory runs out.
    bool allocFrame(AVFrame& frame, int samples) const;

    /// Sends `frame` (null: the input has ended) and writes every packet that follows.
    /// `bytes` and `packets` grow by what was written. False when the encoder or the
    /// muxer fails.
    bool encode(const AVFrame* frame, int64_t& bytes, int64_t& packets);
    bool encode(const AVFrame* frame) {
        int64_t bytes = 0, packets = 0;
        return encode(frame, bytes, packets);
    }

    /// Writes a packet made by the caller, its times in the encoder's time base, as the
    /// encoder's own are written. False when the muxer fails.
    bool writePacket(AVPacket& packet);

    /// Writes the container's trailer and closes the file; false when the trailer
    /// could not be written. The file is closed either way.
    bool finish();

  private:
    OutputPtr muxer_;
    CodecPtr codec_;
    PacketPtr packet_;
    AVStream* stream_ = nullptr;
};

/// Puts `samples` sample frames of interleaved 16-bit PCM into the planes of `frame`
/// (planar float, as many channels as the frame's layout), scaled to [-1, 1); the
/// frame's samples after them are silence.
void fillFromS16(AVFrame& frame, const int16_t* pcm, int samples);

}  // namespace sonomorph::av
