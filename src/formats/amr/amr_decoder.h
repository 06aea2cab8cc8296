#pragma once
// Reading AMR outputs back: the program has no reader of its AMR outputs, so they are
// decoded by FFmpeg's AMR decoders through the shared FFmpeg layer for their length.

#include <string>

#include "formats/output_table.h"

namespace sonomorph {

/// Decodes an AMR file to its end, counting frames; a damaged frame ends it with a
/// failure. Any thread.
DecodedLength decodeAMRLength(const std::string& path);

}  // namespace sonomorph
