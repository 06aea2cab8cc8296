#pragma once
// Tags kept in the chunks of RIFF WAVE and AIFF (AIFF-C) files: an ID3v2 tag in an
// "id3 " or "ID3 " chunk, and the texts of a WAVE file's LIST/INFO chunk.

#include <cstdint>
#include <string>
#include <string_view>

#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/tag_map.h"

namespace sonomorph {

/// Reads the tags of a WAVE or AIFF file into `tags`: the ID3v2 chunk's values, with the
/// LIST/INFO texts filling what it leaves empty. With `pictures`, the ID3v2 chunk's
/// pictures are gathered too. `tags` is left empty for a file of another kind or
/// without tag chunks; no chunk is read past the end of the file.
void readIffTags(const std::string& fileName, TagFrame& tags, TPictureList* pictures = nullptr);

/// The fields of a LIST/INFO chunk's body (after "INFO") under the common names; ids
/// without one keep their own four letters.
TagMap parseInfoList(std::string_view body);
/// A LIST/INFO chunk (header included) of the fields that have an INFO id; empty when
/// none has.
std::string buildInfoList(const TagMap& fields);

/// Writes `tags` into a finished WAVE file as a LIST/INFO chunk and an "id3 " chunk
/// (ID3v2.3 with the pictures), replacing chunks of those kinds it already has.
/// `track` is the track number (0: none). The file is replaced as a whole, so a failure
/// leaves it as it was; false then, and for a file that is no WAVE file or that the new
/// chunks would take past the format's 4 GiB.
bool saveWAVTags(const std::string& fileName, const TagFrame& tags, uint32_t track);

}  // namespace sonomorph
