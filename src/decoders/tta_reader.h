#pragma once
// True Audio sources: 32-bit float PCM from the stream decoding library; format text, duration,
// validity and tags from the TTTA analyser.

#include <string>

#include "decoders/bass_reader.h"
#include "tags/TTA.h"

namespace sonomorph {

class TTTAReader : public TBassReader {
  public:
    explicit TTTAReader(const std::string& fileName);
    void GetTags(TagFrame& tags) override;

  private:
    TTTA Analyser;
};

}  // namespace sonomorph
