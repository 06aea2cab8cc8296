#pragma once
// WMA output from FFmpeg's wmav1/wmav2 encoders and ASF muxer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/wma/wma_formats.h"
#include "formats/writer.h"
#include "media/encoder_output.h"
#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// Windows Media Audio file from 16-bit PCM in the chosen format's layout. Created and
/// completed on the job thread, written on the hand-off thread.
/// Whether this FFmpeg has all that WMA needs (the ASF demuxer and muxer, the WMA
/// encoders). Computed once; any thread.
bool wmaCodecsPresent();

class WMAwriter : public Twriter {
  public:
    /// Writer-table factory: the entry `config.wmaformat` of the format table. Throws
    /// WriterError with the message of the step that failed.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    /// As Create, with the format table entry given.
    WMAwriter(const std::string& path, const WMAFormatEntry& entry, const WaveFormatEx& format);
    ~WMAwriter() override { finishQuietly(); }

    /// Throws WriterError.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }
    /// Presentation time of the next sample, 100 ns units.
    double presentationtime() const { return presentationTime_; }

  protected:
    /// Throws WriterError "Can not end writing" when the file cannot be completed.
    void complete() override;

  private:
    /// Encodes one frame from the first `samples` sample frames of Pending; the rest of
    /// the frame is silence.
    bool encodeFrame(int samples);

    std::string fileName_;
    WaveFormatEx format_;
    av::EncoderOutput output_;
    av::FramePtr frame_;
    int frameSamples_ = 0;          // sample frames per encoded frame
    size_t blockAlign_ = 2;         // bytes per sample frame
    std::vector<uint8_t> pending_;  // interleaved 16-bit PCM not yet a whole frame
    int64_t nextPts_ = 0;           // in sample frames
    bool writing_ = false;
    double presentationTime_ = 0;
};

}  // namespace sonomorph
