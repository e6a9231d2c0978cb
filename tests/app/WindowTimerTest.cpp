#include "app/window/WindowTimer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The machine's clocks, moved by hand; the toolkit's own countdown still runs on the real
// monotonic clock, so each case calls the probe's look itself.
struct Clocks {
    int64_t Mono = 1000;
    int64_t Boot = 1000;
    kel::SleepClocks Seam() {
        return {[this] { return Mono; }, [this] { return Boot; }};
    }
    void Pass(int64_t ms) {
        Mono += ms;
        Boot += ms;
    }
    void Sleep(int64_t ms) { Boot += ms; }
};

class SleepyTimer : public ::testing::Test {
protected:
    void SetUp() override {
        T.OnTimer = [this] { ++Ticks; };
        T.SetSleepClocks(C.Seam());
    }
    Clocks C;
    kel::WindowTimer T{60000, true};
    int Ticks = 0;
};

// Would catch a check that stays up to a whole interval late after a resume: a tick due during
// the sleep comes at the first look, once, and the countdown starts over from it.
TEST_F(SleepyTimer, TickDueDuringASleepComesAtOnceAndOnce) {
    C.Pass(20000);
    T.LookForSleep();
    EXPECT_EQ(Ticks, 0);
    C.Sleep(3 * 3600 * 1000);
    T.LookForSleep();
    EXPECT_EQ(Ticks, 1);
    EXPECT_TRUE(T.Running());
    EXPECT_GT(T.RemainingMs(), 55000);
    C.Pass(2000);
    T.LookForSleep();
    EXPECT_EQ(Ticks, 1);
    EXPECT_EQ(T.Interval(), 60000);
}

// Would catch a short sleep that leaves the tick late by the time slept, or fires it early.
TEST_F(SleepyTimer, TickNotYetDueComesWhenDueInRealTime) {
    C.Sleep(40000);
    T.LookForSleep();
    EXPECT_EQ(Ticks, 0);
    EXPECT_LE(T.RemainingMs(), 20000);
    EXPECT_GT(T.RemainingMs(), 15000);
}

// Would catch a wall clock set back or forward (both clocks run on alike, or neither moves)
// firing an extra check, and a stopped timer or one of the beep's short interval ticking after a
// sleep.
TEST_F(SleepyTimer, NoExtraTicksWithoutASleepOrWhenStopped) {
    C.Pass(2 * 365LL * 24 * 3600 * 1000);
    T.LookForSleep();
    T.LookForSleep();
    EXPECT_EQ(Ticks, 0);
    T.SetEnabled(false);
    EXPECT_FALSE(T.Probing());
    C.Sleep(3600 * 1000);
    T.LookForSleep();
    EXPECT_EQ(Ticks, 0);
    EXPECT_FALSE(T.Running());

    kel::WindowTimer beeps(900, true);
    int beepTicks = 0;
    beeps.OnTimer = [&] { ++beepTicks; };
    beeps.SetSleepClocks(C.Seam());
    EXPECT_FALSE(beeps.Probing());
    EXPECT_TRUE(beeps.Running());
}

// Would catch the probe changing the timer's rules: an equal interval keeps the countdown, a
// different one restarts it, and the probe runs exactly while a long timer runs.
TEST_F(SleepyTimer, KeepsTheToolkitsRules) {
    EXPECT_TRUE(T.Probing());
    C.Sleep(30000);
    T.LookForSleep(); // cut the countdown to what is left in real time
    const int left = T.RemainingMs();
    ASSERT_LE(left, 30000);
    T.SetInterval(60000);
    EXPECT_LE(T.RemainingMs(), left);
    T.SetInterval(120000);
    EXPECT_GT(T.RemainingMs(), 110000);
    T.SetInterval(0);
    EXPECT_FALSE(T.Running());
    EXPECT_FALSE(T.Probing());
    EXPECT_TRUE(T.Enabled());
    T.SetInterval(60000);
    EXPECT_TRUE(T.Running());
    EXPECT_TRUE(T.Probing());
}

} // namespace
