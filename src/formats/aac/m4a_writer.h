#pragma once
// M4A output: AAC-LC from FFmpeg's native encoder in an MP4 (iTunes) file from FFmpeg's
// muxer. The encoder delay and padding are recorded twice, as the edit list and as the
// iTunes gapless item, so decoders give back exactly the source's length.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/writer.h"
#include "media/encoder_output.h"

namespace sonomorph {

/// Created and completed on the job thread, written on the hand-off thread; never two
/// calls at once. Owns the output file, the encoder and the muxer.
class AACwriter : public Twriter {
  public:
    /// Writer-table factory: 16-bit PCM, one to eight channels, at most 48000 Hz; the
    /// bitrate from config.aacbitrate. Throws WriterError.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);

    AACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~AACwriter() override;

    /// Takes any number of whole 16-bit sample frames; returns the AAC bytes written
    /// during this call.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

    /// Bit rate in bit/s of a config.aacbitrate index; 0 for an index outside the table.
    static int32_t bitrateOf(int32_t index);

  protected:
    void complete() override;

  private:
    /// Encodes `samples` sample frames from `pcm` (null: the end of the stream) and writes
    /// the packets that come out; returns their bytes.
    int32_t encode(const int16_t* pcm, int samples);

    std::string fileName_;
    av::EncoderOutput output_;
    av::FramePtr frame_;
    int channels_ = 0;
    int frameLength_ = 0;           // samples per channel per AAC frame
    std::vector<uint8_t> pending_;  // bytes of an incomplete frame
    int64_t samplesIn_ = 0;         // sample frames handed to the encoder
    int64_t samplesOut_ = 0;        // sample frames the packets cover
    std::vector<int32_t> order_;    // surround: the input channel of each encoder channel
    std::vector<int16_t> ordered_;  // a frame in the encoder's order
};

/// The iTunes gapless text for an encoder delay, the padding after the last sample and
/// the length in sample frames.
std::string iTunSMPB(uint32_t delay, uint32_t padding, uint64_t length);

}  // namespace sonomorph
