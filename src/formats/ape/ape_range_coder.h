#pragma once
// Entropy coding of Monkey's Audio frames (file version 3.99): a carry-propagating range
// coder and the adaptive residual code that rides on it.

#include <cstdint>
#include <vector>

namespace sonomorph::ape {

/// Range encoder whose every step is the inverse of the Monkey's Audio range decoder:
/// the same 32-bit window, the same interval widths (range / total or range >> shift,
/// times the symbol frequency) and the same byte-wise normalisation. The decoder drops
/// the first byte it reads, so the encoder starts with a zero byte in its carry buffer.
class RangeEncoder {
  public:
    /// Starts a new frame's stream, appending bytes to `out` from now on.
    void start(std::vector<uint8_t>& out);
    /// Codes the interval [low, low + freq) of a total of 1 << shift.
    void encodeShift(uint32_t low, uint32_t freq, int shift);
    /// Codes the interval [low, low + freq) of `total` (at most 65536).
    void encodeFreq(uint32_t low, uint32_t freq, uint32_t total);
    /// `bits` raw bits (at most 16).
    void encodeBits(uint32_t value, int bits) { encodeShift(value, 1, bits); }
    /// Flushes the window: after the last byte the decoder holds exactly the low end of
    /// the final interval, and it never reads past what was written.
    void finish();

  private:
    void normalize();
    void put(uint8_t byte) { out_->push_back(byte); }

    static constexpr uint32_t kTop = 1u << 31;
    static constexpr uint32_t kBottom = kTop >> 8;
    static constexpr int kShiftBits = 23;

    std::vector<uint8_t>* out_ = nullptr;
    uint32_t low_ = 0;  // 31-bit window; bit 31 is a carry not yet passed on
    uint32_t range_ = kTop;
    uint8_t carryByte_ = 0;   // newest byte, still open to a carry
    uint32_t pendingFF_ = 0;  // 0xFF bytes after it that a carry would turn into 0x00
};

/// Adaptation state of one channel's residual code.
struct ResidualState {
    uint32_t ksum = 16 * 1024;
};

/// Codes one signed residual the way the 3.99 decoder reads it: the magnitude split into
/// an overflow count (fixed model, escape to 32 raw bits) and a remainder below a pivot
/// that follows the running mean of recent magnitudes.
void encodeResidual(RangeEncoder& coder, ResidualState& state, int32_t value);

}  // namespace sonomorph::ape
