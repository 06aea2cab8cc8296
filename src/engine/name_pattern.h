#pragma once
// Output names from tags: a pattern such as "{albumartist}/{album}/{tracknumber:02} {title}"
// filled from one source's tags and name. Plain functions of their arguments; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "tags/tag_map.h"

namespace sonomorph {

struct TagFrame;

/// What a naming pattern is filled from.
struct NameValues {
    TagMap tags;           // the source's fields, the six common values included
    std::string filename;  // the source's file name less its extension
    std::string folder;    // the name of the folder that holds the source
    std::string ext;       // the output's extension, without the dot
};

/// Longest file or folder name most file systems take, in bytes.
inline constexpr std::size_t kSegmentMax = 255;
/// What stands for a folder or file name that came out empty.
inline constexpr std::string_view kEmptySegment = "Unknown";

/// The values of `source` (a path) with `tags` read from it, for an output of extension
/// `ext`.
NameValues namevalues(const std::string& source, const TagFrame& tags, std::string_view ext);

/// Why `pattern` cannot name outputs (an unclosed or stray brace, an empty field name, a
/// width that is not a number, an absolute path, an empty, "." or ".." folder); empty
/// when it can.
std::string namepatternerror(std::string_view pattern);

/// `text` as one file or folder name: "/" , NUL and control characters replaced by "_"
/// (with `safenames` also <>:"\|?*), leading spaces and dots and trailing spaces and dots
/// removed, cut to `limit` bytes on a UTF-8 character boundary, kEmptySegment when
/// nothing is left.
std::string safesegment(std::string_view text, bool safenames, std::size_t limit = kSegmentMax);

/// The output's path below its folder: `pattern` filled from `values`, "/" between its
/// folders, ending in "." and the extension. No value adds a folder: each has "/", NUL
/// and control characters (with `safenames` also <>:"\|?*) replaced, its leading dots
/// and trailing spaces and dots removed. Every folder and the file name is a safesegment, the
/// extension counted in the file name's bytes. A pattern namepatternerror refuses is still
/// expanded, its stray braces taken as text.
std::string expandnamepattern(std::string_view pattern, const NameValues& values, bool safenames);

/// Whether `path` lies below `folder` once "." and ".." are resolved in both (as text;
/// links are not followed).
bool insidefolder(const std::string& folder, const std::string& path);

}  // namespace sonomorph
