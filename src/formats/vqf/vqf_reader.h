#pragma once
// TVQFReader: TwinVQ (.vqf) sources.

#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/vqf/vqf_decoder.h"
#include "formats/vqf/vqf_info.h"

namespace sonomorph {

/// Claims ".vqf". Validity, layout, length, format text and tags come from the file's
/// own header (TTwinVQ); each reader has its own decoder, so two may be open at once.
class TVQFReader : public TBasicDecoder {
  public:
    static std::unique_ptr<TDecoder> CreateForFile(const std::string& fileName);
    explicit TVQFReader(const std::string& fileName);

    /// 16-bit PCM; throws ReaderError when the decoder keeps failing.
    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    int32_t GetProgress() override { return Progress; }
    /// "NAME", "AUTH" and "ALBM" as title, artist and album; track "0", this year, genre
    /// "Unknown".
    void GetTags(TagFrame& tags) override;

  private:
    std::string FileName;
    TTwinVQ Analyser;
    std::unique_ptr<VQFdecoder> Decoder;  // opened once the header is known to be whole
    std::vector<uint8_t> Buffer;
    int64_t Position = 0;  // bytes delivered
    int32_t Progress = 0;
    int32_t Produced = 0;
};

}  // namespace sonomorph
