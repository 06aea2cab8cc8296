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

    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    void GetTags(TagFrame& tags) override { GetOggTags(Analyser, tags); }
    /// The last granule position, as the decoding library counts it.
    int64_t GetStatedFrames() override { return valid_ && Context.total > 0 ? Context.total : -1; }
    int64_t GetPresentFrames() override { return GetStatedFrames(); }
    /// Holes in the data, and a stream that ends without its last page.
    std::string GetDamage() override;

  private:
    TOggVorbis Analyser;
    VorbisDecContext Context;
};

}  // namespace sonomorph
