#pragma once
// The Vorbis comment list shared by Ogg Vorbis, Opus and FLAC: a vendor string, a count,
// and that many length-prefixed "NAME=value" items, all lengths 32-bit little-endian,
// values in UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_map.h"

namespace sonomorph {

struct VorbisCommentList {
    std::string vendor;              // raw bytes
    std::vector<std::string> items;  // raw bytes of each item, at most the item limit
    size_t end = 0;                  // offset just after the last item
};

/// Parses the list at the start of `data`. Every length is checked against what is left;
/// a list that runs past `data` gives nullopt. `itemLimit` caps how many bytes of each
/// item are kept (0 keeps them whole); the next item is still found after a capped one.
std::optional<VorbisCommentList> parseVorbisComments(std::string_view data, size_t itemLimit = 0);

/// The list in its binary form. Items must already be UTF-8 "NAME=value" texts.
std::string buildVorbisComments(std::string_view vendor, const std::vector<std::string>& items);

/// Splits an item at its first "=" into the upper-cased (A to Z) name and the raw value;
/// false when the item has no "=".
bool splitComment(std::string_view item, std::string& name, std::string_view& value);

/// A comment value as text: its bytes up to the first truncated or invalid UTF-8
/// sequence, which ends the value.
std::string utf8Prefix(std::string_view value);

/// The map of a list's items: names upper-cased, values up to their first invalid UTF-8
/// sequence, "n/total" numbers split, pictures and fields that describe the file left out.
TagMap vorbisCommentMap(const std::vector<std::string>& items);

/// The "NAME=value" items of a map, one per value. A name a comment cannot carry (empty,
/// with "=" or outside printable ASCII) is dropped.
std::vector<std::string> vorbisCommentItems(const TagMap& map);

}  // namespace sonomorph
