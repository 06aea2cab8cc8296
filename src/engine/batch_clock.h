#pragma once
// Times a batch shows its user: how long it took and how long it still has to go.

#include <cstdint>
#include <optional>
#include <string>

namespace sonomorph {

/// "0:05", "1:23", or "1:02:03" from an hour on.
std::string clocktext(int64_t seconds);

/// Seconds still to go when `percent` of a batch took `elapsed` seconds, assuming the
/// rest goes as fast; none before the first percent or once it is complete.
std::optional<int64_t> secondsleft(double elapsed, int percent);

}  // namespace sonomorph
