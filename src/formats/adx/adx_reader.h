#pragma once
// CRI ADX sources: PCM from the stream decoding library; no tag source.

#include <string>

#include "formats/stream_reader.h"

namespace sonomorph {

class TADXReader : public TBassReader {
  public:
    explicit TADXReader(const std::string& fileName);
};

}  // namespace sonomorph
