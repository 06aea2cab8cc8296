/*
 * Implements one sign-sign LMS stage. compress predicts from the taps and the recent inputs and
 * subtracts the rounded prediction. It then moves every tap by its step in the direction of the
 * output's sign, and push records the input with a new step. Inputs and steps live in arrays of
 * order+512 slots, with pos_ sliding forward and the last order_ entries copied back to the front
 * when it reaches 512. reset returns all of this to zero at a frame start.
 */
#include "formats/ape/ape_nn_filter.h"

#include <algorithm>
#include <cstring>

namespace sonomorph::ape {

namespace {

// -1 for positive, 1 for negative, 0 for zero: the orientation the format adapts with.
inline int32_t negSign(int32_t x) { return (x < 0) - (x > 0); }

// Stored inputs are clamped, e.g. 40000 is kept as 32767.
inline int16_t saturate16(int32_t x) {
    return static_cast<int16_t>(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX));
}

}  // namespace

NNFilter::NNFilter(int order, int shift)
    : order_(order),
      shift_(shift),
      taps_(static_cast<size_t>(order)),
      history_(static_cast<size_t>(order + kWindow)),
      steps_(static_cast<size_t>(order + kWindow)) {
    reset();
}

void NNFilter::reset() {
    std::fill(taps_.begin(), taps_.end(), int16_t{0});
    std::fill(history_.begin(), history_.end(), int16_t{0});
    std::fill(steps_.begin(), steps_.end(), int16_t{0});
    pos_ = 0;
    meanMagnitude_ = 0;
}

int32_t NNFilter::compress(int32_t input) {
    int16_t* __restrict taps = taps_.data();
    const int16_t* __restrict recent = history_.data() + pos_;
    const int16_t* __restrict steps = steps_.data() + pos_;

    // Dot product with the taps as they are, before this sample adapts them.
    uint32_t dot = 0;
    // Accumulated unsigned so that the sum wraps at 32 bits as the decoder's does, without signed
    // overflow.
    for (int i = 0; i < order_; ++i)
        dot += static_cast<uint32_t>(static_cast<int32_t>(taps[i]) * recent[i]);
    // Adds half the divisor before shifting, e.g. dot 100, shift 4 gives (100+8)>>4 = 6; this
    // needs a shift of at least 1.
    const int64_t rounded =
        (static_cast<int64_t>(static_cast<int32_t>(dot)) + (int64_t{1} << (shift_ - 1))) >> shift_;
    const auto output =
        static_cast<int32_t>(static_cast<uint32_t>(input) - static_cast<uint32_t>(rounded));

    // The decoder steps its taps by the sign of what it reads, which is our output.
    const int32_t direction = negSign(output);
    if (direction > 0) {
        for (int i = 0; i < order_; ++i) taps[i] = static_cast<int16_t>(taps[i] + steps[i]);
    } else if (direction < 0) {
        for (int i = 0; i < order_; ++i) taps[i] = static_cast<int16_t>(taps[i] - steps[i]);
    }

    // Pushed after the taps adapt, so the next sample sees this input in its window.
    push(input);
    return output;
}

void NNFilter::push(int32_t input) {
    // The new slot lies just past the current order_ entries.
    const int at = pos_ + order_;
    history_[static_cast<size_t>(at)] = saturate16(input);

    const uint32_t magnitude =
        input < 0 ? 0u - static_cast<uint32_t>(input) : static_cast<uint32_t>(input);
    int16_t step = 0;
    if (magnitude != 0) {
        // The scale counts how many thresholds are passed; with a mean of 300, a magnitude of 350
        // gives step 8, 450 gives 16 and 1000 gives 32, signed by negSign of the input.
        const int scale = (static_cast<int64_t>(magnitude) > int64_t{meanMagnitude_} * 3) +
                          (magnitude > meanMagnitude_ + meanMagnitude_ / 3);
        step = static_cast<int16_t>(negSign(input) * (8 << scale));
    }
    steps_[static_cast<size_t>(at)] = step;
    // The mean moves a sixteenth of the way toward the new magnitude, truncated; e.g. 300 and 1000
    // give 300+43 = 343.
    meanMagnitude_ += static_cast<uint32_t>(static_cast<int32_t>(magnitude - meanMagnitude_) / 16);

    // Older steps fade: halved after one, two and eight samples.
    steps_[static_cast<size_t>(at - 1)] >>= 1;
    steps_[static_cast<size_t>(at - 2)] >>= 1;
    steps_[static_cast<size_t>(at - 8)] >>= 1;

    // After 512 pushes the last order_ values are copied to the front, so the window always reads
    // contiguous memory.
    if (++pos_ == kWindow) {
        std::memmove(history_.data(), history_.data() + kWindow, sizeof(int16_t) * order_);
        std::memmove(steps_.data(), steps_.data() + kWindow, sizeof(int16_t) * order_);
        pos_ = 0;
    }
}

}  // namespace sonomorph::ape
