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
    /// The speakers of the Vorbis order of its channel count.
    uint32_t getChannelMask() override { return mask_; }

  private:
    TOggVorbis analyser_;
    VorbisDecContext context_;
    uint32_t mask_ = 0;
    std::vector<int32_t> order_;    // for each WAVE channel, its Vorbis channel
    std::vector<uint8_t> decoded_;  // in the Vorbis order, before reordering
};

}  // namespace sonomorph
