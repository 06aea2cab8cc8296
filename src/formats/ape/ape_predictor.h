#pragma once
// First prediction stage of Monkey's Audio (file versions 3.95 and later): a scaled
// first-order filter followed by short sign-sign adaptive predictors. Each Compress call
// returns the residual from which the decoder rebuilds the given sample exactly.

#include <array>
#include <cstdint>

namespace sonomorph::ape {

/// Mono: a four-tap predictor on the channel's own filtered history. The decoder keeps
/// this sum in 32 bits (wrapping), so the residual is computed the same way.
class MonoPredictor {
  public:
    MonoPredictor() { reset(); }
    void reset();
    /// False when the sample cannot be reached from any 32-bit residual (input outside
    /// the 24-bit range); `residual` is then meaningless.
    bool compress(int32_t sample, int32_t& residual);

  private:
    int32_t lastA_;
    int64_t filterA_;
    std::array<int64_t, 4> history_;  // the last value, then the last three differences
    std::array<int64_t, 4> coeffs_;
};

/// Stereo: the side channel (X = right - left) and the mid channel (Y = left + X / 2) are
/// predicted in turn, sample by sample; each from its own history (four taps) and from
/// the other channel's latest filtered value (five taps).
///
/// How wide the prediction sums are kept is a decoder convention that matters only once
/// a loud 24-bit signal overflows 32 bits: the reference decoder cuts them to 32 bits;
/// FFmpeg 5.1 as shipped in Debian 12 (our reader) does so below level 5000 and keeps
/// 64 bits at level 5000. `wideSums` selects the 64-bit form; conventionsDiffer() then
/// tells whether any prediction so far would come out otherwise in 32 bits, that is,
/// whether the two kinds of decoder would give different samples.
class StereoPredictor {
  public:
    explicit StereoPredictor(bool wideSums = false) : wideSums_(wideSums) { reset(); }
    void reset();
    /// Residuals of one sample pair; the side channel first, as the decoder reads them.
    /// False when a sample is outside the 24-bit range (the pair cannot be coded).
    bool compress(int32_t side, int32_t mid, int32_t& sideResidual, int32_t& midResidual);
    /// Sticky over reset(): some 64-bit prediction differed from its 32-bit form.
    bool conventionsDiffer() const { return differ_; }

  private:
    struct Channel {
        int64_t lastA;
        int64_t filterA;
        int64_t filterB;
        std::array<int64_t, 4> historyA;  // last value, then the last three differences
        std::array<int64_t, 5> historyB;  // cross value, then the last four differences
        std::array<int64_t, 4> coeffsA;
        std::array<int64_t, 5> coeffsB;
    };
    int32_t compressChannel(Channel& self, int64_t otherFilterA, int32_t sample, bool& ok);

    bool wideSums_;
    bool differ_ = false;
    std::array<Channel, 2> channels_;
};

}  // namespace sonomorph::ape
