#pragma once
// Builds ID3v2 tags byte by byte, for cases no tagging tool writes on purpose
// (unsynchronisation, extended headers, compressed frames, odd sizes).

#include <cstdint>
#include <string>

namespace sonomorph::test::id3 {

inline std::string syncsafe(uint32_t n) {
    std::string s;
    for (int shift = 21; shift >= 0; shift -= 7) s += static_cast<char>((n >> shift) & 0x7F);
    return s;
}

inline std::string be32(uint32_t n) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((n >> shift) & 0xFF);
    return s;
}

/// Inserts a zero byte after every 0xFF.
inline std::string unsynchronise(const std::string& data) {
    std::string out;
    for (char c : data) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
    }
    return out;
}

/// A version 2.3 frame (plain 32-bit size).
inline std::string frame3(const std::string& id, const std::string& data, uint8_t format = 0) {
    return id + be32(static_cast<uint32_t>(data.size())) + '\0' + static_cast<char>(format) + data;
}

/// A version 2.4 frame (syncsafe size).
inline std::string frame4(const std::string& id, const std::string& data, uint8_t format = 0) {
    return id + syncsafe(static_cast<uint32_t>(data.size())) + '\0' + static_cast<char>(format) +
           data;
}

/// A version 2.2 frame (three-letter id, 24-bit size).
inline std::string frame2(const std::string& id, const std::string& data) {
    const auto n = static_cast<uint32_t>(data.size());
    return id + static_cast<char>(n >> 16) + static_cast<char>((n >> 8) & 0xFF) +
           static_cast<char>(n & 0xFF) + data;
}

/// A tag of the version whose body is `body` followed by `padding` zero bytes.
inline std::string tag(uint8_t version, uint8_t flags, const std::string& body,
                       size_t padding = 0) {
    std::string t = "ID3";
    t += static_cast<char>(version);
    t += '\0';
    t += static_cast<char>(flags);
    t += syncsafe(static_cast<uint32_t>(body.size() + padding));
    return t + body + std::string(padding, '\0');
}

/// Latin-1 text frame data: encoding byte 0 and the bytes.
inline std::string latin1(const std::string& bytes) { return std::string(1, '\0') + bytes; }

}  // namespace sonomorph::test::id3
