#pragma once
// TAACReader: raw AAC files (ADTS, ADIF), decoded by the AAC decoder component.

#include <memory>
#include <string>

#include "formats/aac/aac_decoder.h"
#include "formats/aac/aac_info.h"

namespace sonomorph {

/// Claims ".aac". Format facts and tags from TAACfile; 16-bit PCM from the component.
class TAACReader : public TAACDecoderReader {
  public:
    explicit TAACReader(const std::string& fileName);

    /// ID3v1, then ID3v2, then APE.
    void getTags(TagFrame& tags) override;

  private:
    TAACfile analyser_;
};

}  // namespace sonomorph
