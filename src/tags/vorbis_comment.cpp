/*
 * Reads and writes the Vorbis comment list and converts its items to and from a TagMap.
 * parseVorbisComments walks the length-prefixed fields with one cursor and checks every length
 * against what is left. splitComment and utf8Prefix turn each raw item into a name and a text
 * value, which vorbisCommentMap collects while skipping picture fields and fields that describe
 * the file. vorbisCommentItems and buildVorbisComments go the other way, from map entries to items
 * to bytes.
 */
#include "tags/vorbis_comment.h"

#include <algorithm>

#include "tags/bytes.h"

namespace sonomorph {

std::optional<VorbisCommentList> parseVorbisComments(std::string_view data, size_t itemLimit) {
    VorbisCommentList list;
    size_t pos = 0;
    // One length-prefixed string; false when the length runs past the data.
    auto next = [&](std::string& out, size_t limit) {
        // pos never passes data.size(), so testing what is left cannot wrap the way pos + 4 could
        // overflow.
        if (data.size() - pos < 4) return false;
        const uint32_t length = le32(ubytes(data) + pos);
        pos += 4;
        if (length > data.size() - pos) return false;
        // A capped item keeps only its first limit bytes, but pos still moves past the whole
        // stored length so the next item is found.
        out.assign(data.substr(pos, limit == 0 ? length : std::min<size_t>(length, limit)));
        pos += length;
        return true;
    };
    if (!next(list.vendor, 0)) return std::nullopt;
    if (data.size() - pos < 4) return std::nullopt;
    const uint32_t count = le32(ubytes(data) + pos);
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

std::string buildVorbisComments(std::string_view vendor, const std::vector<std::string>& items) {
    std::string out;
    // 8 bytes for the vendor length and the count, plus 4 for each item's length.
    size_t total = 8 + vendor.size();
    for (const auto& item : items) total += 4 + item.size();
    out.reserve(total);
    appendLe32(out, static_cast<uint32_t>(vendor.size()));
    out += vendor;
    appendLe32(out, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        appendLe32(out, static_cast<uint32_t>(item.size()));
        out += item;
    }
    return out;
}

bool splitComment(std::string_view item, std::string& name, std::string_view& value) {
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    name.assign(item.substr(0, eq));
    // Only a to z change; bytes above 127 pass through, so UTF-8 in a name is kept as it is.
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    value = item.substr(eq + 1);
    return true;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
size_t sequenceLength(std::string_view text) {
    // text[0] is read without a check, so callers pass a non-empty view; overlong forms and
    // surrogates are caught after the payload is assembled.
    const auto b0 = static_cast<uint8_t>(text[0]);
    if (b0 < 0x80) return 1;
    size_t length;
    uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string utf8Prefix(std::string_view value) {
    size_t pos = 0;
    while (pos < value.size()) {
        const size_t n = sequenceLength(value.substr(pos));
        // The first invalid or cut-off sequence ends the value: "ab\xFFcd" gives "ab".
        if (n == 0) break;
        pos += n;
    }
    return std::string(value.substr(0, pos));
}

namespace {

// Older names of the totals, as some taggers write them.
std::string_view canonicalName(std::string_view name) {
    // The old spellings map onto the same keys later passed to splitNumberPair, so they join
    // values written under the current names.
    if (name == "TOTALTRACKS") return tagkey::kTrackTotal;
    if (name == "TOTALDISCS") return tagkey::kDiscTotal;
    return name;
}

bool isPictureName(std::string_view name) {
    return name == "METADATA_BLOCK_PICTURE" || name == "COVERART" || name == "COVERARTMIME";
}

bool validCommentName(std::string_view name) {
    // Accepts 0x20 to 0x7D except '=', so a tilde, a control byte or any non-ASCII byte drops the
    // whole entry.
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

}  // namespace

TagMap vorbisCommentMap(const std::vector<std::string>& items) {
    TagMap map;
    for (const auto& item : items) {
        std::string name;
        std::string_view value;
        // An item without '=' is skipped rather than failing the whole map.
        if (!splitComment(item, name, value) || isPictureName(name) || describesFile(name))
            continue;
        map.add(canonicalName(name), utf8Prefix(value));
    }
    // Runs only after every item is in the map, so a number and a total given in separate items
    // are both present when the pair is handled.
    splitNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal);
    splitNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal);
    return map;
}

std::vector<std::string> vorbisCommentItems(const TagMap& map) {
    std::vector<std::string> items;
    for (const auto& entry : map.entries()) {
        // A failing name is left out before upper-casing; a key with several values gives one item
        // per value, in the map's order.
        if (!validCommentName(entry.key)) continue;
        const std::string name = upperTagKey(entry.key);
        for (const auto& value : entry.values) items.push_back(name + "=" + value);
    }
    return items;
}

}  // namespace sonomorph
