#pragma once
// The one rounding rule of durations and percentages.

#include <cstdint>

namespace sonomorph {

/// Nearest integer, halves to the even neighbour, whatever the floating-point rounding
/// mode. Values beyond the int32_t range are held at its limits; NaN gives 0.
int32_t roundhalfeven(double value);

/// Whole seconds of a duration by the rule above; negative or NaN durations give 0.
int32_t wholeseconds(double seconds);

}  // namespace sonomorph
