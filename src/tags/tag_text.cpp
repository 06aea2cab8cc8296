/*
 * Converts tag text between Latin-1, UTF-8 and UTF-16 and trims it. Every UTF-8 input goes through
 * decodeUtf8, which checks each sequence strictly. Callers replace an invalid byte with '?' or
 * U+FFFD and advance by one byte, while appendUtf8 writes code points back out.
 */
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// Treats the space and every byte below it as trimmable, so trimming removes padding spaces as
// well as NULs.
bool isControl(char c) { return static_cast<unsigned char>(c) <= 32; }

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes cover U+0080 to U+07FF: U+00E9 gives C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos`; returns its length, 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF count as invalid).
size_t decodeUtf8(std::string_view s, size_t pos, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t len;
    uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        // min is the smallest value that needs this length; anything below it is an overlong form,
        // such as C0 80 encoding 0.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid.
    if (s.size() - pos < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string trimControl(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isControl(text[begin])) ++begin;
    while (end > begin && isControl(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string trimRightControl(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && isControl(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

bool isValidUtf8(std::string_view bytes) {
    uint32_t cp;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t len = decodeUtf8(bytes, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each byte is its own code point, so bytes 0x80 to 0xFF become two UTF-8 bytes each.
    for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string legacyToUtf8(std::string_view bytes) {
    // Text that already decodes as UTF-8 is kept; anything else is read as Latin-1.
    return isValidUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

bool fitsLatin1(std::string_view utf8) {
    uint32_t cp;
    for (size_t pos = 0; pos < utf8.size();) {
        const size_t len = decodeUtf8(utf8, pos, cp);
        if (len == 0 || cp > 0xFF) return false;
        pos += len;
    }
    return true;
}

std::string utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    uint32_t cp;
    for (size_t pos = 0; pos < utf8.size();) {
        // An invalid byte becomes '?' and only that one byte is skipped, so decoding resumes at
        // the next byte.
        size_t len = decodeUtf8(utf8, pos, cp);
        if (len == 0) {
            len = 1;
            cp = '?';
        }
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        pos += len;
    }
    return out;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // An odd trailing byte is ignored as half a unit.
    const size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unitAt(i);
        // A zero unit ends the text, so terminated UTF-16 strings stop at their terminator.
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner, including a high surrogate in the last unit, becomes
        // U+FFFD.
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

std::string utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t unit) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    uint32_t cp;
    for (size_t pos = 0; pos < utf8.size();) {
        size_t len = decodeUtf8(utf8, pos, cp);
        if (len == 0) {
            len = 1;
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // Code points above U+FFFF split into a surrogate pair: 0x1F600 gives D83D then DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        pos += len;
    }
    return out;
}

std::string_view cutUtf8(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    // The byte at maxBytes is the first one dropped; when it is a continuation byte, its lead byte
    // is dropped too, so no partial character remains. C3 A9 with maxBytes 1 gives an empty view.
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the sequence that was cut.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

}  // namespace sonomorph
