/*
 * Computes an MD5 digest incrementally. update buffers bytes until 64 are ready and passes each
 * full 64-byte block to block, which mixes it into the four-word state. finish pads the input and
 * appends its length in bits, which completes the last block, then reads the digest out of the
 * state. Because finish changes bytes_ and the state, reset must run before the object takes new
 * input.
 */
#include "platform/md5.h"

#include <bit>
#include <cstring>

namespace sonomorph {

namespace {

constexpr std::array<uint32_t, 64> kSines{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr std::array<int, 16> kShifts{7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Reads four bytes as one little-endian word.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void Md5::reset() {
    state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    bytes_ = 0;
}

void Md5::block(const uint8_t* data) {
    std::array<uint32_t, 16> m{};
    for (size_t i = 0; i < 16; ++i) m[i] = le32(data + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f = 0;
        int g = 0;
        // The 64 steps fall into four rounds of 16. Each round has its own mixing function and its
        // own order of message words g.
        switch (i / 16) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        // The shift comes from a row of four per round, chosen by i % 4. For example, i = 17 gives
        // index 4 + 1 = 5, a shift of 9.
        const uint32_t rotated =
            std::rotl(a + f + kSines[static_cast<size_t>(i)] + m[static_cast<size_t>(g)],
                      kShifts[static_cast<size_t>(i / 16 * 4 + i % 4)]);
        // Moves the registers along by one, with the rotated sum added to b.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // The bytes already buffered, counted before this call's size is added.
    size_t used = static_cast<size_t>(bytes_ % 64);
    bytes_ += size;
    if (used > 0) {
        const size_t n = std::min(size, 64 - used);
        std::memcpy(pending_.data() + used, data, n);
        data += n;
        size -= n;
        used += n;
        // The buffer is still short of a block, so it waits for more input.
        if (used < 64) return;
        block(pending_.data());
    }
    // Full blocks are hashed straight from the input without copying them.
    for (; size >= 64; data += 64, size -= 64) block(data);
    // Keeps the remaining fewer than 64 bytes for the next call.
    std::memcpy(pending_.data(), data, size);
}

std::array<uint8_t, 16> Md5::finish() {
    // Taken before padding, because the padding bytes also go through update and raise bytes_.
    const uint64_t bits = bytes_ * 8;
    const uint8_t pad = 0x80;
    update(&pad, 1);
    const uint8_t zero = 0;
    while (bytes_ % 64 != 56) update(&zero, 1);
    std::array<uint8_t, 8> length{};
    for (size_t i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length.data(), length.size());
    std::array<uint8_t, 16> digest{};
    for (size_t i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
}

}  // namespace sonomorph
