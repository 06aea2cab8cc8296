#pragma once
// Ogg Vorbis sources, decoded to 16-bit PCM; facts and tags from the Ogg analyser.

#include <memory>
#include <string>
#include <vector>

#include "formats/ogg/ogg_info.h"
#include "formats/ogg/vorbis_decoder.h"
#include "formats/reader.h"

namespace sonomorph {

class TOGGReader : public TBasicDecoder {
  public:
    /// Throws OggFileError when the file cannot be opened.
    explicit TOGGReader(const std::string& fileName);

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    void getTags(TagFrame& tags) override { getOggTags(analyser_, tags); }
    /// The last granule position, as the decoding library counts it.
    int64_t getStatedFrames() override {
        return valid_ && context_.total > 0 ? context_.total : -1;
    }
    int64_t getPresentFrames() override { return getStatedFrames(); }
    /// Holes in the data, and a stream that ends without its last page.
    std::string getDamage() override;

  private:
    TOggVorbis analyser_;
    VorbisDecContext context_;
};

}  // namespace sonomorph
