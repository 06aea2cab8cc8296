#pragma once
// WavPack sources: 32-bit float PCM from the stream channel; format text, duration,
// validity and tags from the TWAVPackfile analyser.

#include <string>

#include "formats/stream_reader.h"
#include "formats/wavpack/wavpack_info.h"

namespace sonomorph {

class TWVReader : public TBassReader {
  public:
    explicit TWVReader(const std::string& fileName);
    void GetTags(TagFrame& tags) override;

  private:
    TWAVPackfile Analyser;
};

}  // namespace sonomorph
