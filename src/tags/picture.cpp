/*
 * Converts embedded pictures between the binary layouts of FLAC picture blocks and ASF picture
 * values, maps picture types to APE item names, encodes and decodes base64, and guesses a MIME
 * type from leading bytes. TPictureList keeps pictures whose data fit its size limit and counts
 * those it turns away. Each parser checks every stated length against the bytes left before
 * reading, and returns nothing on any shortfall.
 */
#include "tags/picture.h"

#include <array>

#include "tags/bytes.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// APE item names by picture type, as taggers write them.
constexpr std::array<std::string_view, kApePictureTypes> kApeNames{
    "Cover Art (Other)",
    "Cover Art (Icon)",
    "Cover Art (Other Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

// The standard base64 alphabet; a character's index is its 6-bit value.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A UTF-16LE string up to its zero unit; `rest` is left just after the terminator.
std::optional<std::string> takeUtf16z(std::string_view& rest) {
    // Steps in whole 2-byte units, so the high byte of one unit and the low byte of the next are
    // never taken together for the terminator. Without a terminator nothing is returned and rest
    // is untouched.
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        if (rest[i] == 0 && rest[i + 1] == 0) {
            std::string text = utf16ToUtf8(rest.substr(0, i), false);
            rest.remove_prefix(i + 2);
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace

bool TPictureList::admit(uint64_t size) {
    // A size equal to the limit still passes; admit takes only a size, so it can be asked before
    // the bytes are read.
    if (size <= limit) return true;
    ++skipped;
    return false;
}

void TPictureList::add(TPicture picture) {
    if (admit(picture.data.size())) pictures.push_back(std::move(picture));
}

// Every number is a big-endian 32-bit value: type, MIME length and text, description length and
// text, width, height, depth, colour count, then data length and data.
std::string buildFLACPicture(const TPicture& p) {
    std::string out;
    appendBe32(out, p.type);
    appendBe32(out, static_cast<uint32_t>(p.mime.size()));
    out += p.mime;
    appendBe32(out, static_cast<uint32_t>(p.description.size()));
    out += p.description;
    appendBe32(out, p.width);
    appendBe32(out, p.height);
    appendBe32(out, p.depth);
    appendBe32(out, p.colors);
    appendBe32(out, static_cast<uint32_t>(p.data.size()));
    out += p.data;
    return out;
}

std::optional<TPicture> parseFLACPicture(std::string_view data, size_t* length) {
    TPicture p;
    size_t at = 0;
    // Comparing n with data.size() - at rather than at + n with data.size() keeps a huge stated
    // length from wrapping around.
    auto number = [&](uint32_t& out) {
        if (data.size() - at < 4) return false;
        out = be32(ubytes(data) + at);
        at += 4;
        return true;
    };
    auto bytes = [&](std::string& out) {
        uint32_t n = 0;
        if (!number(n) || n > data.size() - at) return false;
        out.assign(data.substr(at, n));
        at += n;
        return true;
    };
    std::string description;
    if (!number(p.type) || !bytes(p.mime) || !bytes(description) || !number(p.width) ||
        !number(p.height) || !number(p.depth) || !number(p.colors) || !bytes(p.data))
        return std::nullopt;
    p.description = legacyToUtf8(description);
    // When length is given, it receives the count of bytes consumed, which marks where the block
    // ends within data.
    if (length) *length = at;
    return p;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each group of 3 bytes becomes 4 characters of 6 bits each.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(v >> shift) & 63];
    }
    // A tail of 1 or 2 bytes is padded with '=' to four characters: "M" gives TQ== and "Ma" gives
    // TWE=.
    if (const size_t left = bytes.size() - i; left > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (left == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += left == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // With the padding stripped, one leftover character holds only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t v = 0;
    int bits = 0;
    for (const char c : text) {
        const size_t digit = kBase64.find(c);
        if (digit == std::string_view::npos) return std::nullopt;
        v = (v << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        // A byte is emitted whenever 8 bits are buffered. Bits left over at the end are padding
        // and are dropped, so TQ decodes to M.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

std::string pictureMIME(std::string_view data) {
    if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (data.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (data.starts_with("GIF8")) return "image/gif";
    if (data.starts_with("BM")) return "image/bmp";
    return {};
}

std::string apePictureName(uint32_t type) {
    // Types past the end of the table fall back to index 0.
    return std::string(type < kApeNames.size() ? kApeNames[type] : kApeNames[0]);
}

std::optional<uint32_t> apePictureType(std::string_view name) {
    // Names are matched ignoring ASCII case, and the index found is returned as the type.
    for (size_t i = 0; i < kApeNames.size(); ++i)
        if (sameNoCase(name, kApeNames[i])) return static_cast<uint32_t>(i);
    return std::nullopt;
}

std::string buildASFPicture(const TPicture& p) {
    // Layout: one type byte, the data length as little-endian 32 bits, then MIME and description
    // as UTF-16LE, each closed by two zero bytes, then the data.
    std::string out(1, static_cast<char>(p.type));
    appendLe32(out, static_cast<uint32_t>(p.data.size()));
    out += utf8ToUtf16(p.mime, false);
    out.append(2, '\0');
    out += utf8ToUtf16(p.description, false);
    out.append(2, '\0');
    out += p.data;
    return out;
}

std::optional<TPicture> parseASFPicture(std::string_view value) {
    if (value.size() < 5) return std::nullopt;
    TPicture p;
    p.type = static_cast<uint8_t>(value[0]);
    const uint32_t size = le32(ubytes(value) + 1);
    value.remove_prefix(5);
    const auto mime = takeUtf16z(value);
    if (!mime) return std::nullopt;
    const auto description = takeUtf16z(value);
    // A stated size larger than the bytes left is rejected; any bytes after the data are ignored.
    if (!description || size > value.size()) return std::nullopt;
    p.mime = *mime;
    p.description = *description;
    p.data.assign(value.substr(0, size));
    return p;
}

}  // namespace sonomorph
