#pragma once
// The adaptive FIR stages ("NN filters") of Monkey's Audio compression levels 2000 to 5000.

#include <cstdint>
#include <vector>

namespace sonomorph::ape {

/// One sign-sign LMS filter of 16-bit taps over the recent (saturated) inputs. Compress
/// returns what the decoder's filter of the same order and shift turns back into the
/// input, with the same integer arithmetic: 16-bit wrapping taps, a 32-bit wrapping dot
/// product, rounding by the shift, and step sizes of 8, 16 or 32 chosen against the mean
/// magnitude of recent inputs.
class NNFilter {
  public:
    NNFilter(int order, int shift);

    /// Back to the state at the start of a frame.
    void reset();
    int32_t compress(int32_t input);

  private:
    void push(int32_t input);

    static constexpr int kWindow = 512;

    int order_;
    int shift_;
    std::vector<int16_t> taps_;
    // The last `order_` inputs and step values live at [pos_, pos_ + order_) of windows
    // that slide along and are copied back to their start when full.
    std::vector<int16_t> history_;
    std::vector<int16_t> steps_;
    int pos_ = 0;
    uint32_t meanMagnitude_ = 0;
};

}  // namespace sonomorph::ape
