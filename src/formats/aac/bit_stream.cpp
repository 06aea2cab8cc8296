/*
 * Keeps its own copy of the bytes and reads bit fields from it, most significant bit first,
 * checking each read against the bit count.
 */
#include "formats/aac/bit_stream.h"

namespace sonomorph {

void TBitStream::clear() {
    // One zero byte, so a fresh stream yields 0 for reads of up to 8 bits instead of throwing.
    bytes_.assign(1, 0);
    bits_ = 8;
    position_ = 0;
}

void TBitStream::loadBytes(std::string_view bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    bits_ = static_cast<int64_t>(bytes_.size()) * 8;
    position_ = 0;
}

bool TBitStream::bitAt(int64_t position) const {
    if (position < 0 || position >= bits_) throw BitStreamError();
    return (bytes_[static_cast<size_t>(position / 8)] >> (7 - position % 8)) & 1;
}

uint32_t TBitStream::peekBits(int64_t position, int n) const {
    if (n > 32 || n < 0) return 0;
    // The whole range is checked before any bit is read, so a failing read leaves the position
    // unchanged.
    if (position < 0 || position + n > bits_) throw BitStreamError();
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | (bitAt(position + i) ? 1u : 0u);
    return value;
}

uint32_t TBitStream::readBits(int n) {
    if (n > 32 || n < 0) return 0;
    const uint32_t value = peekBits(position_, n);
    position_ += n;
    return value;
}

}  // namespace sonomorph
