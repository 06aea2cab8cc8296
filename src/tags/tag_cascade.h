#pragma once
// What the tag classes share with their users: the cascade that turns a source's
// ID3v1, ID3v2 and APE tags into the six common tag values.

#include "tags/tag_frame.h"

namespace sonomorph {

class TID3v1;
class TID3v2;
class TAPETag;

/// The six values of each tag object, in the order ID3v1, ID3v2, APE. A tag that is
/// present replaces all six values, empty ones included (the last present tag wins as a
/// whole; values are never merged). Absent or null tags are skipped; with none present
/// the frame is six empty strings. The map of fields comes from the same tag as the six
/// values (none from ID3v1). Pass null for a tag the format does not read.
void getCascadeTags(const TID3v1* id3v1, const TID3v2* id3v2, const TAPETag* ape, TagFrame& tags);

}  // namespace sonomorph
