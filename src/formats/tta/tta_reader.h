#pragma once
// True Audio sources: 32-bit float PCM from the stream channel; format text, duration,
// validity and tags from the TTTA analyser.

#include <string>

#include "formats/stream_reader.h"
#include "formats/tta/tta_info.h"

namespace sonomorph {

class TTTAReader : public TBassReader {
  public:
    explicit TTTAReader(const std::string& fileName);
    void GetTags(TagFrame& tags) override;

  private:
    TTTA Analyser;
};

}  // namespace sonomorph
