#pragma once
// FLAC output: integer PCM of 8, 16 or 24 bits encoded by the libFLAC stream encoder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/writer.h"

namespace sonomorph {

class FLACwriter : public Twriter {
  public:
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    /// Integer PCM of 8, 16 or 24 bits at config.flaccompression. Throws WriterError
    /// "Can not initialize FLAC encoder".
    FLACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~FLACwriter() override;

    /// Throws WriterError "Data write error" when the library fails to encode or store.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

  protected:
    void complete() override;

  private:
    struct Stream;  // the libFLAC stream encoder: finished, then deleted
    std::unique_ptr<Stream> encoder_;
    std::string fileName_;
    int32_t channels_ = 0;
    int32_t bitsPerSample_ = 0;
    int32_t blockAlign_ = 0;
    std::vector<int32_t> values_;  // one block converted for the library, reused
};

}  // namespace sonomorph
