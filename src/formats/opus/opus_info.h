#pragma once
// Ogg Opus head and comments, read for the tags of Opus sources.

#include <string>

#include "formats/ogg/ogg_info.h"

namespace sonomorph {

class TOggOpus : public TOggFields {
  public:
    void clear() { TOggFields::clear(); }
    /// True once the file's first packet is an Opus head. Throws OggFileError when the
    /// file cannot be opened.
    bool readFromFile(const std::string& fileName);
};

/// Reading routing for Opus sources: the same six values as for Ogg Vorbis.
inline void getOpusTags(const TOggOpus& opus, TagFrame& tags) { getOggTags(opus, tags); }

}  // namespace sonomorph
