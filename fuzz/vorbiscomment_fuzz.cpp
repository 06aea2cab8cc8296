// The Vorbis comment list parser takes any bytes; a list it accepts is built again into
// the same list. Its map gives items that read back into the same map.
// seeds: ogg flac opus
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "tags/vorbis_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = parseVorbisComments(bytes);
    if (!list) return 0;
    if (list->end > size) std::abort();
    const auto again = parseVorbisComments(buildVorbisComments(list->vendor, list->items));
    if (!again || again->vendor != list->vendor || again->items != list->items) std::abort();
    for (const auto& item : list->items) {
        std::string name;
        std::string_view value;
        if (splitComment(item, name, value)) (void)utf8Prefix(value);
    }
    const TagMap map = vorbisCommentMap(list->items);
    const bool allNamesValid =
        std::all_of(map.entries().begin(), map.entries().end(), [](const TagMap::Entry& e) {
            return std::all_of(e.key.begin(), e.key.end(),
                               [](char c) { return c >= 0x20 && c <= 0x7D; });
        });
    if (allNamesValid && vorbisCommentMap(vorbisCommentItems(map)) != map) std::abort();
    return 0;
}
