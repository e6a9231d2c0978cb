// The real clock's date-time must measure elapsed time as it passes, whatever the wall clock
// does, and start at the local time.
#include "app/platform/SystemClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

// Would catch a clock whose days are not days (a unit slip turns the limit creep 1000 times
// too fast or too slow) or that starts far from the local time.
TEST(SystemClock, StartsAtLocalTimeAndCountsSteadyTime) {
    kel::SystemClock clock;
    const auto t0 = kel::SystemClock::Steady::now();
    const double start = clock.NowFrom(t0);
    EXPECT_NEAR(kel::LocalNow(), start, 60.0 / 86400);
    EXPECT_NEAR(1.0, clock.NowFrom(t0 + 24h) - start, 1e-9);
    EXPECT_NEAR(2.0 / 1440, clock.NowFrom(t0 + 2min) - start, 1e-9);
    EXPECT_GE(clock.Now(), start);
}
