/*
 * Checks how the batch clock writes a count of seconds as text and how it estimates the seconds
 * left from the time spent and the percent done.
 */
#include "engine/batch_clock.h"

#include <gtest/gtest.h>

namespace sonomorph {
namespace {

TEST(BatchClock, ClockTextGrowsAnHourFieldOnlyWhenNeeded) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00"},       {5, "0:05"},       {83, "1:23"}, {3599, "59:59"},
        {3600, "1:00:00"}, {3723, "1:02:03"}, {-4, "0:00"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(clocktext(seconds), text) << seconds;
}

TEST(BatchClock, TimeLeftScalesWhatTheDonePartTook) {
    // Ten seconds for 25 % scale to 40 seconds in all, which leaves 30.
    EXPECT_EQ(secondsleft(10.0, 25), std::optional<int64_t>(30));
    EXPECT_EQ(secondsleft(90.0, 90), std::optional<int64_t>(10));
    EXPECT_EQ(secondsleft(1.0, 3), std::optional<int64_t>(32));  // 32.33 rounded
    for (int percent : {0, -1, 100, 101}) EXPECT_EQ(secondsleft(10.0, percent), std::nullopt);
}

}  // namespace
}  // namespace sonomorph
