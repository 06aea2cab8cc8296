#pragma once
// TMP4Reader: MP4/M4A files holding AAC or Apple Lossless, decoded by the AAC decoder
// component.

#include <memory>
#include <string>

#include "formats/aac/aac_decoder.h"
#include "formats/aac/mp4_info.h"

namespace sonomorph {

/// Claims ".mp4" and ".m4a". Format facts and tags from TAudioMP4. AAC comes as 16-bit
/// PCM; Apple Lossless keeps its width (24-bit for 20 and 24 bits, 32-bit above).
class TMP4Reader : public TAACDecoderReader {
  public:
    explicit TMP4Reader(const std::string& fileName);

    /// The item list's title, artist, album, track, year and genre.
    void getTags(TagFrame& tags) override;

  private:
    TAudioMP4 analyser_;
};

}  // namespace sonomorph
