/*
 * Quotes a file name only when it could disturb a one-line-per-file listing; every other name
 * passes through unchanged, so an ordinary name prints exactly as stored.
 */
#include "cli/escape.h"

#include <algorithm>

namespace sonomorph::cli {

namespace {

// Bytes below 0x20 and DEL count as control; bytes from 0x80 up, as in UTF-8 names, do not, so
// they are copied raw.
bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string escapeName(std::string_view name) {
    // A leading double quote forces quoting too, so a bare name can never look like an escaped
    // one.
    if (std::none_of(name.begin(), name.end(), isControl) && (name.empty() || name.front() != '"'))
        return std::string(name);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : name) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                // Any other control byte becomes two lower-case hex digits: byte 0x1B gives \x1b.
                if (isControl(c)) {
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace sonomorph::cli
