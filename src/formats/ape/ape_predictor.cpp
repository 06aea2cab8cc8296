#include "formats/ape/ape_predictor.h"

#include <cstddef>
#include <limits>

namespace sonomorph::ape {

namespace {

// -1 for positive, 1 for negative, 0 for zero; the decoder takes it of the low 32 bits.
inline int64_t negSign(int64_t x) {
    const auto v = static_cast<int32_t>(x);
    return (v < 0) - (v > 0);
}

inline bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The decoder's 64-bit sums wrap; unsigned arithmetic gives the same bits without UB.
template <std::size_t N>
inline uint64_t dot(const std::array<int64_t, N>& a, const std::array<int64_t, N>& b) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += static_cast<uint64_t>(a[i]) * static_cast<uint64_t>(b[i]);
    return sum;
}

// (previous filtered value * 31) >> 5: the scaled first-order filter.
inline int64_t decay(int64_t filtered) {
    return static_cast<int64_t>(static_cast<uint64_t>(filtered) * 31u) >> 5;
}

// Shifts a history of one value and its differences: the new value enters at 0, the
// difference to the old value at 1, and older differences move back.
template <std::size_t N>
inline void pushHistory(std::array<int64_t, N>& history, int64_t value) {
    for (std::size_t i = N - 1; i >= 2; --i) history[i] = history[i - 1];
    history[1] =
        static_cast<int64_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(history[0]));
    history[0] = value;
}

template <std::size_t N>
inline void adapt(std::array<int64_t, N>& coeffs, const std::array<int64_t, N>& history,
                  int64_t direction) {
    for (std::size_t i = 0; i < N; ++i) coeffs[i] += negSign(history[i]) * direction;
}

constexpr std::array<int64_t, 4> kInitialCoeffsA = {360, 317, -109, 98};

}  // namespace

void MonoPredictor::reset() {
    lastA_ = 0;
    filterA_ = 0;
    history_ = {};
    coeffs_ = kInitialCoeffsA;
}

bool MonoPredictor::compress(int32_t sample, int32_t& residual) {
    pushHistory(history_, lastA_);
    // Kept to 32 bits by the decoder before the shift.
    const auto prediction = static_cast<int32_t>(static_cast<uint32_t>(dot(history_, coeffs_)));
    const int64_t current = int64_t{sample} - decay(filterA_);
    if (!fitsInt32(current)) return false;

    residual = static_cast<int32_t>(static_cast<uint32_t>(current) -
                                    static_cast<uint32_t>(prediction >> 10));
    adapt(coeffs_, history_, negSign(residual));
    lastA_ = static_cast<int32_t>(current);
    filterA_ = sample;
    return true;
}

void StereoPredictor::reset() {
    for (auto& c : channels_) {
        c.lastA = 0;
        c.filterA = 0;
        c.filterB = 0;
        c.historyA = {};
        c.historyB = {};
        c.coeffsA = kInitialCoeffsA;
        c.coeffsB = {};
    }
}

int32_t StereoPredictor::compressChannel(Channel& self, int64_t otherFilterA, int32_t sample,
                                         bool& ok) {
    pushHistory(self.historyA, self.lastA);
    const uint64_t sumA = dot(self.historyA, self.coeffsA);

    pushHistory(self.historyB, otherFilterA - decay(self.filterB));
    self.filterB = otherFilterA;
    const uint64_t sumB = dot(self.historyB, self.coeffsB);

    const int64_t lastA = int64_t{sample} - decay(self.filterA);
    int64_t residual = 0;
    // Both sums, their combination and lastA cut to 32 bits (wrapping).
    const auto a = static_cast<int32_t>(static_cast<uint32_t>(sumA));
    const auto b = static_cast<int32_t>(static_cast<uint32_t>(sumB));
    const int32_t narrow = static_cast<int32_t>(static_cast<uint32_t>(int64_t{a} + (b >> 1))) >> 10;
    if (wideSums_) {
        // lastA = residual + prediction, all in 64 bits: the residual must fit 32 bits.
        const int64_t prediction =
            static_cast<int64_t>(sumA + static_cast<uint64_t>(static_cast<int64_t>(sumB) >> 1)) >>
            10;
        residual = lastA - prediction;
        // A 32-bit decoder rebuilds residual + narrow in 32 bits: the same sample only
        // when both predictions agree in their low 32 bits.
        if (static_cast<uint32_t>(prediction) != static_cast<uint32_t>(narrow)) differ_ = true;
    } else {
        residual =
            static_cast<int32_t>(static_cast<uint32_t>(lastA) - static_cast<uint32_t>(narrow));
    }
    if (!fitsInt32(lastA) || !fitsInt32(residual)) {
        ok = false;
        return 0;
    }

    const int64_t direction = negSign(residual);
    adapt(self.coeffsA, self.historyA, direction);
    adapt(self.coeffsB, self.historyB, direction);
    self.lastA = lastA;
    self.filterA = sample;
    return static_cast<int32_t>(residual);
}

bool StereoPredictor::compress(int32_t side, int32_t mid, int32_t& sideResidual,
                               int32_t& midResidual) {
    // The side channel sees the mid channel's previous value, the mid channel the side
    // channel's current one.
    bool ok = true;
    sideResidual = compressChannel(channels_[0], channels_[1].filterA, side, ok);
    midResidual = compressChannel(channels_[1], channels_[0].filterA, mid, ok);
    return ok;
}

}  // namespace sonomorph::ape
