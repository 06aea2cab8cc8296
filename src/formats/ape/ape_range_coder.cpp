#include "formats/ape/ape_range_coder.h"

#include <array>

namespace sonomorph::ape {

void RangeEncoder::start(std::vector<uint8_t>& out) {
    out_ = &out;
    low_ = 0;
    range_ = kTop;
    carryByte_ = 0;
    pendingFF_ = 0;
}

void RangeEncoder::normalize() {
    while (range_ <= kBottom) {
        if (low_ < (0xFFu << kShiftBits)) {
            // The top byte cannot receive a carry any more: settle the older bytes.
            put(carryByte_);
            for (; pendingFF_ > 0; --pendingFF_) put(0xFF);
            carryByte_ = static_cast<uint8_t>(low_ >> kShiftBits);
        } else if (low_ & kTop) {
            put(static_cast<uint8_t>(carryByte_ + 1));
            for (; pendingFF_ > 0; --pendingFF_) put(0x00);
            carryByte_ = static_cast<uint8_t>(low_ >> kShiftBits);
        } else {
            // A 0xFF byte: whether it stays depends on a carry still to come.
            ++pendingFF_;
        }
        range_ <<= 8;
        low_ = (low_ << 8) & (kTop - 1);
    }
}

void RangeEncoder::encodeShift(uint32_t low, uint32_t freq, int shift) {
    normalize();
    const uint32_t unit = range_ >> shift;
    low_ += unit * low;
    range_ = unit * freq;
}

void RangeEncoder::encodeFreq(uint32_t low, uint32_t freq, uint32_t total) {
    normalize();
    const uint32_t unit = range_ / total;
    low_ += unit * low;
    range_ = unit * freq;
}

void RangeEncoder::finish() {
    // The decoder normalises once more when it closes a frame; doing the same here keeps
    // the frame length equal to what a sequential decoder consumes.
    normalize();
    const bool carry = (low_ & kTop) != 0;
    put(static_cast<uint8_t>(carryByte_ + (carry ? 1 : 0)));
    for (; pendingFF_ > 0; --pendingFF_) put(carry ? 0x00 : 0xFF);
    const uint32_t window = low_ << 1;  // 31 bits, left-aligned
    put(static_cast<uint8_t>(window >> 24));
    put(static_cast<uint8_t>(window >> 16));
    put(static_cast<uint8_t>(window >> 8));
    put(static_cast<uint8_t>(window));
}

namespace {

// Cumulative frequencies (of 65536) of overflow counts 0..20 in the 3.98+ model; counts
// 21..62 take one unit each right above, and 63 (the last unit) escapes to 32 raw bits.
constexpr std::array<uint32_t, 22> kOverflowCumulative = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
    65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};
constexpr uint32_t kModelSymbols = 21;
constexpr uint32_t kEscape = 63;

void encodeOverflow(RangeEncoder& coder, uint32_t overflow) {
    if (overflow < kModelSymbols) {
        coder.encodeShift(kOverflowCumulative[overflow],
                          kOverflowCumulative[overflow + 1] - kOverflowCumulative[overflow], 16);
    } else if (overflow < kEscape) {
        coder.encodeShift(65535 - kEscape + overflow, 1, 16);
    } else {
        coder.encodeShift(65535, 1, 16);
        coder.encodeBits(overflow >> 16, 16);
        coder.encodeBits(overflow & 0xFFFF, 16);
    }
}

}  // namespace

void encodeResidual(RangeEncoder& coder, ResidualState& state, int32_t value) {
    // Zig-zag: positive v -> 2v - 1, zero and negative v -> -2v.
    const uint32_t x =
        value > 0 ? 2u * static_cast<uint32_t>(value) - 1u : 0u - 2u * static_cast<uint32_t>(value);
    uint32_t pivot = state.ksum >> 5;
    if (pivot == 0) pivot = 1;

    encodeOverflow(coder, x / pivot);
    const uint32_t base = x % pivot;
    if (pivot < 0x10000) {
        coder.encodeFreq(base, 1, pivot);
    } else {
        // The remainder goes in two parts so that no total exceeds 16 bits.
        int lowBits = 0;
        while ((pivot >> lowBits) & ~0xFFFFu) ++lowBits;
        coder.encodeFreq(base >> lowBits, 1, (pivot >> lowBits) + 1);
        coder.encodeFreq(base & ((1u << lowBits) - 1), 1, 1u << lowBits);
    }

    state.ksum += (x + 1) / 2 - ((state.ksum + 16) >> 5);
}

}  // namespace sonomorph::ape
