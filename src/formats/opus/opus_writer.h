#pragma once
// Ogg Opus output: 48 kHz float PCM through FFmpeg's libopus encoder into FFmpeg's Ogg
// muxer. The encoder's look-ahead becomes the header's pre-skip and the last page's
// granule position ends the stream at its last real sample, so decoders give back
// exactly the samples written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "formats/writer.h"
#include "media/encoder_output.h"

namespace sonomorph {

/// The values of config.opusmode and config.opusapplication.
enum OpusMode : int32_t { kOpusVBR = 0, kOpusConstrainedVBR = 1, kOpusCBR = 2 };
enum OpusApplication : int32_t { kOpusAudio = 0, kOpusVoip = 1, kOpusLowDelay = 2 };

/// Created and completed on the job thread, written on the hand-off thread; never two
/// calls at once. Owns the output file, the encoder and the muxer.
class OPUSwriter : public Twriter {
  public:
    /// Writer-table factory: 32-bit float PCM at 48000 Hz, one to eight channels (more than
    /// two coded with channel mapping family 1, in the Vorbis order); bitrate,
    /// mode, complexity and application from the config.opus* settings. Throws WriterError.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);

    OPUSwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~OPUSwriter() override { finishQuietly(); }

    /// Takes any number of whole float sample frames; returns the Opus bytes written
    /// during this call. Throws WriterError "Data write error".
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

    /// The stream's bit/s for `kbitPerPair` (config.opusbitrate, kbit/s for a stereo
    /// pair) and `channels`: a mono stream gets half, never less than 6 kbit/s.
    static int64_t bitrateOf(int32_t kbitPerPair, int channels);

  protected:
    void complete() override;

  private:
    struct FifoFreer {
        void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
    };
    /// Encodes whole frames from the queue while it holds at least `least` samples (1: also
    /// a last, shorter frame); returns the bytes written.
    int64_t encodeQueued(int least);
    bool writeEmptyStream();

    std::string fileName_;
    av::EncoderOutput output_;
    av::FramePtr frame_;
    std::unique_ptr<AVAudioFifo, FifoFreer> queue_;  // samples of an incomplete frame
    int frameLength_ = 0;                            // samples per channel per packet
    int64_t samplesIn_ = 0;
    std::vector<int32_t> order_;    // surround: the input channel of each encoder channel
    std::vector<uint8_t> ordered_;  // a block in the encoder's order
};

}  // namespace sonomorph
