#pragma once
// TBitStream: reads bit fields, most significant bit first, from a byte array (used for
// the AAC AudioSpecificConfig).

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Raised by a read past the end of the bits.
class BitStreamError : public std::out_of_range {
  public:
    BitStreamError() : std::out_of_range("Index out of array bounds!") {}
};

/// Owns a copy of its bytes. Not shared between threads.
class TBitStream {
  public:
    TBitStream() { clear(); }

    /// One zero byte, 8 bits, position 0.
    void clear();
    void loadBytes(std::string_view bytes);

    /// The next n bits as an unsigned number; the position advances by n. More than 32
    /// bits gives 0 without moving. Throws BitStreamError past the end.
    uint32_t readBits(int n);
    uint32_t peekBits(int64_t position, int n) const;
    bool bitAt(int64_t position) const;
    int64_t bitPosition() const { return position_; }
    int64_t bitsLeft() const { return bits_ - position_; }

  private:
    std::vector<uint8_t> bytes_;
    int64_t bits_ = 0;
    int64_t position_ = 0;
};

}  // namespace sonomorph
