#pragma once
// Ogg Speex sources: PCM from the stream channel; no tag source.

#include <string>

#include "formats/stream_reader.h"

namespace sonomorph {

class TSPXReader : public TBassReader {
  public:
    explicit TSPXReader(const std::string& fileName);
};

}  // namespace sonomorph
