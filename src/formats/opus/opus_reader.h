#pragma once
// Ogg Opus sources: PCM from the stream channel (its pre-skip dropped), tags
// from the Opus comment header.

#include <string>

#include "formats/opus/opus_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kOPUSFacts{.formatName = "Ogg Opus "};

class TOpusReader : public TBassReader {
  public:
    explicit TOpusReader(const std::string& fileName);
    void getTags(TagFrame& tags) override { getOpusTags(analyser_, tags); }

  private:
    TOggOpus analyser_;
};

}  // namespace sonomorph
