#pragma once
// Ogg Vorbis output: 32-bit float PCM encoded through the Vorbis binding.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/ogg/vorbis_encoder.h"
#include "formats/writer.h"

namespace sonomorph {

class OGGwriter : public Twriter {
  public:
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    /// Float PCM at config.oggquality. Throws WriterError "Can not create output file" or
    /// "Can not initialize Vorbis encoder".
    OGGwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~OGGwriter() override { finishQuietly(); }

    /// Throws WriterError "Data write error".
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

  protected:
    void complete() override;

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    bool store(const std::vector<uint8_t>& bytes);

    std::string fileName_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    static constexpr int32_t kSamplesPerCall = 1024;
    VorbisEncParams params_;
    VorbisEncHandle encoder_;
    std::vector<uint8_t> output_;
};

}  // namespace sonomorph
