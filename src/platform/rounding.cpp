/*
 * Rounds to the nearest integer by comparing the distance above the floor with one half, so the
 * floating-point rounding mode never affects the result.
 */
#include "platform/rounding.h"

#include <cmath>
#include <limits>

namespace sonomorph {

int32_t roundhalfeven(double value) {
    using Limits = std::numeric_limits<int32_t>;
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(Limits::min())) return Limits::min();
    if (value >= static_cast<double>(Limits::max())) return Limits::max();
    const double lower = std::floor(value);
    const double diff = value - lower;
    double result = lower;
    // A tie rounds up only from an odd floor: 2.5 has floor 2 and gives 2, 3.5 has floor 3 and
    // gives 4.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0)) result = lower + 1.0;
    return static_cast<int32_t>(result);
}

int32_t wholeseconds(double seconds) { return seconds > 0 ? roundhalfeven(seconds) : 0; }

}  // namespace sonomorph
