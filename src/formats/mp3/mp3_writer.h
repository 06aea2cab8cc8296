#pragma once
// MP3 output through libmp3lame. The writer writes the encoded bytes into its own file;
// on completion the LAME info frame (frame count, encoder delay and padding) is put at
// the start, so players know the exact length of CBR and VBR files alike.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/writer.h"
#include "platform/config.h"
#include "platform/wave_format.h"

struct lame_global_struct;

namespace sonomorph {

/// Created and completed on the job thread, written on the hand-off thread; never two
/// calls at once. Owns the output file and the encoder instance.
class MP3writer : public Twriter {
  public:
    /// Writer-table factory. `format` must be 16-bit with one or two channels. Throws
    /// WriterError.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);

    MP3writer(const std::string& path, const TConfig& config, const WaveFormatEx& format);
    ~MP3writer() override;

    /// Encodes interleaved 16-bit frames; returns the number of MP3 bytes produced.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

  protected:
    void complete() override;

  private:
    struct LameCloser {
        void operator()(lame_global_struct* encoder) const;
    };
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void writeOut(const unsigned char* bytes, size_t count);

    std::string fileName_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<lame_global_struct, LameCloser> encoder_;
    int channels_ = 0;
    std::vector<int16_t> samples_;       // one piece of input, aligned for the encoder
    std::vector<unsigned char> output_;  // room for the MP3 bytes of one piece
};

}  // namespace sonomorph
