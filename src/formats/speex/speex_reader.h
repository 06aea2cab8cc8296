#pragma once
// Ogg Speex sources: PCM from the stream channel. The comment header is read for the full
// tag map only; the six common values stay empty, as they always have for Speex.

#include <string>

#include "formats/ogg/ogg_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kSPXFacts{.formatName = "Speex "};

class TSPXReader final : public TBassReader {
  public:
    explicit TSPXReader(const std::string& fileName) : TBassReader(fileName, kSPXFacts) {
        try {
            comments_.readFromFile(fileName);
        } catch (const OggFileError&) {
            // The channel reports a file it cannot open; the tags are merely absent.
        }
    }
    void getTags(TagFrame& tags) override {
        tags = TagFrame{};
        if (comments_.streamKind == kOggSpeex) tags.fields = comments_.tagMap;
    }

  private:
    TOggVorbis comments_;
};

}  // namespace sonomorph
