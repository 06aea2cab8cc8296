/*
 * Formats a count of seconds as clock text and estimates the time left from the elapsed time and
 * the percentage done.
 */
#include "engine/batch_clock.h"

#include <cmath>
#include <cstdio>

namespace sonomorph {

std::string clocktext(int64_t seconds) {
    // Negative counts print as "0:00"; 3725 gives "1:02:05".
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

std::optional<int64_t> secondsleft(double elapsed, int percent) {
    // The negated test also rejects a NaN elapsed time. For example, 30 s at 25 % gives 30 × 75 /
    // 25 = 90 s left.
    if (percent <= 0 || percent >= 100 || !(elapsed >= 0)) return std::nullopt;
    return static_cast<int64_t>(std::llround(elapsed * (100 - percent) / percent));
}

}  // namespace sonomorph
