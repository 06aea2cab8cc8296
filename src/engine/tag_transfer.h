#pragma once
// Tag transfer: after a successful conversion the source's six tag values are written
// into the output file in the tag format of the output's type.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_frame.h"

namespace sonomorph {

struct TConfig;

/// Track text as the number the numeric tag formats store: the whole text must be a
/// decimal integer (optional sign) from 1 to 65535, anything else gives 0 (no track).
uint32_t tracknumber(std::string_view track);

/// Whether `config` lets an output at `outputPath` get tags: the tags switch is on, and
/// so is its type's own switch where the type has one (WAV's). Whether the type has a tag
/// writer at all is transfertags' business.
bool outputtakestags(const TConfig& config, std::string_view outputPath);

/// Writes `tags` into the file at `outputPath` with the tag writer of the output format
/// its extension names (ASCII case ignored). Types without a tag writer are left alone.
/// Returns false only when a tag writer failed; the file is then as it was. Called by
/// the conversion job on its own thread; it shares nothing with other calls.
bool transfertags(const std::string& outputPath, const TagFrame& tags);

/// Keeps the pictures the tag format of the output's type can hold and returns how many
/// it cannot. An output type that carries no tags (WAV, AMR, ...) keeps none and counts
/// none: it simply has no pictures.
uint32_t fitpictures(std::string_view outputPath, std::vector<TPicture>& pictures);

}  // namespace sonomorph
