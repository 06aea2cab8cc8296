#pragma once
// The extensions of the last-resort reader: formats FFmpeg decodes that no reader of our
// own claims. The reader table, the file filters and the file-manager integration all
// take them from here.

#include <array>
#include <string_view>

namespace sonomorph {

/// Lower case, with the dot, in the order the file filter lists them.
inline constexpr std::array<std::string_view, 12> kFallbackExtensions{
    ".ac3", ".eac3", ".dts", ".dtshd", ".dsf", ".dff",
    ".tak", ".shn",  ".mka", ".oga",   ".m4b", ".w64"};

}  // namespace sonomorph
