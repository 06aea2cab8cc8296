#pragma once
// AMR output: narrow band at 8000 Hz through libopencore-amrnb, wide band at 16000 Hz
// through libvo-amrwbenc, written in the AMR storage format (a magic line, then the
// frames, each with its header byte).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/writer.h"
#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// Created and completed on the job thread, written on the hand-off thread; never two
/// calls at once. Owns the output file and the encoder state.
class AMRwriter : public Twriter {
  public:
    /// Writer-table factory. `format` must be mono 16-bit at 8000 Hz (narrow band) or
    /// 16000 Hz (wide band); config.amrbitrate indexes that band's bitrate list. Throws
    /// WriterError.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);

    AMRwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~AMRwriter() override;

    /// Encodes every whole 20 ms frame the block completes; the rest waits for the next
    /// block. Returns -1. Throws WriterError when encoding or writing fails.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

    /// The bitrate in bit/s the writer encodes at.
    int32_t bitrate() const { return bitrateBps_; }

  protected:
    /// Pads a last partial frame with silence and encodes it, then closes the file.
    void complete() override;

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void encodeFrame();
    void writeOut(const void* bytes, size_t count);

    std::string fileName_;
    bool wideBand_ = false;
    int32_t bitrateBps_ = 0;
    int mode_ = 0;          // the library's mode number for the bitrate
    size_t frameSize_ = 0;  // bytes of PCM in one 20 ms frame
    std::unique_ptr<std::FILE, FileCloser> file_;
    // The band's own release call goes with the state.
    std::unique_ptr<void, void (*)(void*)> encoder_{nullptr, nullptr};
    std::vector<uint8_t> pending_;  // one frame of PCM being filled
    size_t filled_ = 0;
    std::vector<int16_t> speech_;        // the frame as samples
    std::vector<unsigned char> output_;  // one encoded frame
};

}  // namespace sonomorph
