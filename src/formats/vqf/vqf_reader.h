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
    explicit TVQFReader(const std::string& fileName);

    /// 16-bit PCM; throws ReaderError when the decoder keeps failing.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    /// "NAME", "AUTH" and "ALBM" as title, artist and album; track "0", this year, genre
    /// "Unknown".
    void getTags(TagFrame& tags) override;

  private:
    TTwinVQ analyser_;
    std::unique_ptr<VQFdecoder> decoder_;  // opened once the header is known to be whole
    int64_t position_ = 0;                 // bytes delivered
};

}  // namespace sonomorph
