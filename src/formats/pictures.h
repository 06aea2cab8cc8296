#pragma once
// The reading of a file's pictures from whichever tag kind it carries.

#include <string>

#include "tags/picture.h"

namespace sonomorph {

/// Reads the pictures of a file from the tag kind it carries: FLAC PICTURE blocks, Ogg
/// METADATA_BLOCK_PICTURE (or COVERART) comments, MP4 "covr" items, ASF "WM/Picture"
/// attributes, the pictures FFmpeg finds attached to DSD and Matroska files; for other files the
/// APIC frames of an ID3v2 tag in front, else the "Cover Art" items of an APE tag. A file it cannot
/// read has no pictures.
void readPictures(const std::string& fileName, TPictureList& pictures);

}  // namespace sonomorph
