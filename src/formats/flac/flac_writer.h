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
    static std::unique_ptr<Twriter> Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    /// Integer PCM of 8, 16 or 24 bits at config.flaccompression. Throws WriterError
    /// "Can not initialize FLAC encoder".
    FLACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~FLACwriter() override;

    /// Throws WriterError "Data write error" when the library fails to encode or store.
    int32_t Write(const uint8_t* data, int32_t size) override;
    std::string GetFileName() const override { return FileName; }

  protected:
    void Complete() override;

  private:
    struct Stream;  // the libFLAC stream encoder: finished, then deleted
    std::unique_ptr<Stream> Encoder;
    std::string FileName;
    int32_t Channels = 0;
    int32_t BitsPerSample = 0;
    int32_t BlockAlign = 0;
    std::vector<int32_t> Values;  // one block converted for the library, reused
};

}  // namespace sonomorph
