#pragma once
// OptimFROG sources: 32-bit float PCM from the stream decoding library; format text, duration,
// validity and tags from the TOptimFrog analyser.

#include <string>

#include "decoders/bass_reader.h"
#include "tags/OptimFROG.h"

namespace sonomorph {

class TOFRReader : public TBassReader {
  public:
    explicit TOFRReader(const std::string& fileName);
    void GetTags(TagFrame& tags) override;

  private:
    TOptimFrog Analyser;
};

}  // namespace sonomorph
