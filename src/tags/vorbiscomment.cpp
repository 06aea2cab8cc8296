/*
 * Parses and builds the Vorbis comment list over unsigned byte buffers and splits one item into an
 * upper-cased name and its value. A single cursor moves through the vendor, the count and the
 * items. Any length that would pass the end of the span fails the whole parse. The builder writes
 * the same layout with its size worked out beforehand.
 */
#include "tags/vorbiscomment.h"

#include <algorithm>

#include "tags/tagfile.h"

namespace sonomorph {

std::optional<VorbisCommentList> parseVorbisComments(std::span<const uint8_t> data,
                                                     size_t itemLimit) {
    VorbisCommentList list;
    size_t pos = 0;
    // One length-prefixed string; false when the length runs past the data.
    auto next = [&](std::string& out, size_t limit) {
        // pos stays within the span, so testing the remaining space cannot overflow.
        if (data.size() - pos < 4) return false;
        const uint32_t length = le32(data.data() + pos);
        pos += 4;
        if (length > data.size() - pos) return false;
        const size_t kept = limit == 0 ? length : std::min<size_t>(length, limit);
        // Only the kept bytes are copied, while pos advances by the full length so the next item
        // stays aligned.
        out.assign(reinterpret_cast<const char*>(data.data() + pos), kept);
        pos += length;
        return true;
    };
    if (!next(list.vendor, 0)) return std::nullopt;
    if (data.size() - pos < 4) return std::nullopt;
    const uint32_t count = le32(data.data() + pos);
    pos += 4;
    // Each item takes at least its 4-byte length, so the count cannot outrun the data.
    if (count > (data.size() - pos) / 4) return std::nullopt;
    list.items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string item;
        if (!next(item, itemLimit)) return std::nullopt;
        list.items.push_back(std::move(item));
    }
    list.end = pos;
    return list;
}

std::vector<uint8_t> buildVorbisComments(std::string_view vendor,
                                         const std::vector<std::string>& items) {
    std::vector<uint8_t> out;
    // The 4-byte vendor length and the 4-byte count, then 4 per item, so one reserve covers the
    // whole output.
    size_t total = 8 + vendor.size();
    for (const auto& item : items) total += 4 + item.size();
    out.reserve(total);
    appendLe32(out, static_cast<uint32_t>(vendor.size()));
    out.insert(out.end(), vendor.begin(), vendor.end());
    appendLe32(out, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        appendLe32(out, static_cast<uint32_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

bool splitComment(std::string_view item, std::string& name, std::string_view& value) {
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    // value is a view into item, valid only while item's storage lives.
    name = upperAscii(item.substr(0, eq));
    value = item.substr(eq + 1);
    return true;
}

}  // namespace sonomorph
