// The beep's silence: the beep timer keeps flashing but stays quiet while it runs, and the beep
// comes back by itself, at a latch clear, or when the clock is set back.
#include "MonitorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

constexpr double Minute = 1.0 / (24 * 60);

// Catches a silence that ends early or late (off by one at its end), that also stops the
// flashing, or that is stretched by a clock set back.
TEST(Snooze, BeepIsSilentOnlyWhileTheSilenceRuns) {
    struct Case {
        const char* Name;
        int Minutes;
        double MinutesLater; // when the tick comes, counted from the start of the silence
        bool Beeps;
    };
    const std::vector<Case> cases = {
        {"15 min, at once", 15, 0, false},     {"15 min, after 14:59", 15, 14.0 + 59.0 / 60, false},
        {"15 min, after 15", 15, 15.01, true}, {"60 min, after 59", 60, 59, false},
        {"60 min, after 61", 60, 61, true},    {"clock set back a minute", 15, -1, true},
        {"zero minutes", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h; // sounding allowed all day (0 to 0)
        h.Mon.AlarmOn();
        h.Mon.BeepSnooze.Start(c.Minutes);
        h.Clk.AdvanceDays(c.MinutesLater * Minute);
        h.Mon.tiBetweenBeepsTimer();
        EXPECT_EQ(c.Beeps ? 1 : 0, h.Snd.Beeps);
        EXPECT_EQ(Colour::Red, h.View.BrushColour(Ctl::shVisualAlarmBell)); // flashing goes on
    }
}

// Catches a silence that outlives the latch it was meant for: the next alarm must beep at once.
TEST(Snooze, ClearingTheLatchEndsTheSilence) {
    MonitorHarness h;
    int cleared = 0;
    h.Mon.LatchCleared = [&] { ++cleared; };
    h.Mon.AlarmOn();
    h.Mon.BeepSnooze.Start(60);
    h.Mon.tiBetweenBeepsTimer();
    EXPECT_EQ(0, h.Snd.Beeps);
    h.Mon.buAlarmLatchClearClick();
    EXPECT_EQ(1, cleared);
    EXPECT_FALSE(h.Mon.BeepSnooze.Active());
    EXPECT_EQ(0.0, h.Mon.BeepSnooze.Until());
    h.Mon.AlarmOn();
    h.Mon.tiBetweenBeepsTimer();
    EXPECT_EQ(1, h.Snd.Beeps);
}

// Catches a test beep that obeys the silence: it is the operator's check that the sound works.
TEST(Snooze, TestBeepStillSounds) {
    MonitorHarness h;
    h.Mon.BeepSnooze.Start(15);
    h.Mon.buTestBeepClick();
    EXPECT_EQ(1, h.Snd.Beeps);
}

// Catches a second silence added to the first instead of replacing it.
TEST(Snooze, ANewSilenceReplacesTheRunningOne) {
    MonitorHarness h;
    h.Mon.BeepSnooze.Start(60);
    h.Mon.BeepSnooze.Start(15);
    EXPECT_NEAR(h.Clk.Now() + 15 * Minute, h.Mon.BeepSnooze.Until(), 1e-9);
}

} // namespace
} // namespace kel::test
