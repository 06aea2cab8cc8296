/*
 * Reads and writes fixed-width unsigned integers at a position in a byte buffer. The readers take
 * a raw byte pointer, which ubytes gives for a std::string_view, while the writers fill a byte
 * array, overwrite bytes of a string at an index, or append to a string. None of them checks
 * bounds, so the caller must have the 2, 3, 4 or 8 bytes in place.
 */
#pragma once
// Little- and big-endian fields in byte buffers. Buffers of file bytes are std::string,
// as the tag file helpers hand them out.

#include <cstdint>
#include <string>
#include <string_view>

namespace sonomorph {

inline const uint8_t* ubytes(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
/// A RIFF chunk id as the little-endian number it reads as.
constexpr uint32_t fourcc(const char (&id)[5]) {
    // Each character is cast to uint8_t before shifting so one above 0x7F cannot sign-extend. The
    // first character lands in the low byte, which is what le32 returns for the same four file
    // bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | be24(p + 1); }
inline void putBe24(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 16);
    s[at + 1] = static_cast<char>(v >> 8);
    s[at + 2] = static_cast<char>(v);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void appendLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void appendBe24(std::string& out, uint32_t v) {
    for (int i = 2; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace sonomorph
