#pragma once
// APEwriter: Monkey's Audio output through our compressor's library-shaped calls.

#include <memory>
#include <string>

#include "formats/ape/ape_compress.h"
#include "formats/writer.h"

namespace sonomorph {

/// Output format index 6. Takes integer PCM of 8, 16 or 24 bits, 1 or 2 channels, in the
/// layout it is created with, at the level config.apecompression x 1000.
class APEwriter : public Twriter {
  public:
    /// Throws WriterError "Can not create APE compressor" or "Can not start APE compressor".
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    ~APEwriter() override;

    /// Throws WriterError "Can not compress APE data" when the compressor fails.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }
    /// Says so when the file was written below the level asked for (see
    /// ape::Compressor::Level).
    std::string notice() const override { return levelNotice_; }

  protected:
    /// Throws WriterError "Can not finish APE file" when the file cannot be completed.
    void complete() override;

  private:
    APEwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);

    struct Destroy {
        void operator()(ape::Compressor* handle) const { c_APECompress_Destroy(handle); }
    };

    static constexpr int kMaxAudioBytes = kMaxAudioBytesUnknown;

    std::string fileName_;  // the path with ".ape"
    std::string path_;      // handed to the compressor unchanged
    std::unique_ptr<ape::Compressor, Destroy> compressor_;
    int lastStatus_ = 0;
    int level_ = 0;  // asked for
    std::string levelNotice_;
};

}  // namespace sonomorph
