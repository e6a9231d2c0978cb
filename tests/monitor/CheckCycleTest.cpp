#include "MonitorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// Catches the failed-reads alarm firing at the fifth check, after the sixth check's fetch
// instead of before it, or without its cause labels.
TEST(CheckCycle, SixthFailedCheckAlarmsBeforeItsFetch) {
    MonitorHarness h;
    int fetches = 0;
    std::vector<std::string> stateSeenByFetch;
    h.Mon.GetHTML = [&] {
        ++fetches;
        stateSeenByFetch.push_back(h.Text(Ctl::laAlarmState));
        if (fetches == 6) {
            EXPECT_EQ(h.Mon.State.ChecksSinceLastSuccess, 6);
            EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "Alarm Went Off");
            EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), "Alarm caused by ");
            EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Failed reads");
            EXPECT_TRUE(h.View.Enabled(Ctl::tiBetweenBeeps));
        }
    };
    for (int i = 1; i <= 5; ++i) {
        h.Mon.tiTimeBetwChecksTimer();
        EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdates), "Trying (or failed) to read remote site");
        EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdatesTSS), "Checks since last successful: " + std::to_string(i));
    }
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "StateNotChecked");
    EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "- - -");
    EXPECT_FALSE(h.View.Enabled(Ctl::tiBetweenBeeps));
    EXPECT_FALSE(h.View.Enabled(Ctl::buAlarmLatchClear));

    h.Mon.buCheckAndReportClick();
    EXPECT_EQ(fetches, 6);
    EXPECT_EQ(stateSeenByFetch.back(), "Alarm On");
    EXPECT_EQ(stateSeenByFetch[4], "StateNotChecked");
}

// Catches a successful evaluation clearing the latch: the condition may read "Alarm Off" while
// the latch stays set and the beeping goes on.
TEST(CheckCycle, LaterSuccessResetsCountButNotLatch) {
    MonitorHarness h;
    h.View.SetText(Ctl::eTriggerTture, "40");
    std::string page; // empty: the fetch fails
    h.Mon.GetHTML = [&] {
        if (page.empty()) {
            h.Mon.QaxProcessFailedRequest();
        } else {
            h.Evaluate(page);
        }
    };
    for (int i = 0; i < 6; ++i) {
        h.Mon.CheckAndReport();
    }
    EXPECT_EQ(h.Text(Ctl::laLineFrmHTML), "SYSTEM FAILED TO READ MERROWIND");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm On");

    page = Nk60Reading("55", 10);
    h.Mon.CheckAndReport();
    EXPECT_EQ(h.Mon.State.ChecksSinceLastSuccess, 0);
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdatesTSS), "Checks since last successful: 0");
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdates), "Successful checks: 1");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    EXPECT_EQ(h.View.FontColour(Ctl::laAlarmState), Colour::Green);
    EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "Alarm Went Off");
    EXPECT_EQ(h.View.FontColour(Ctl::laAlarmLatchedState), Colour::Red);
    EXPECT_TRUE(h.View.Enabled(Ctl::tiBetweenBeeps));
    EXPECT_TRUE(h.View.Enabled(Ctl::buAlarmLatchClear));
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Failed reads"); // an evaluation without alarm leaves the cause
}

// Catches a latch clear that leaves the timer, bell, causes or button behind, or a condition
// that does not latch anew at the next check.
TEST(CheckCycle, ClearLatchWhileConditionIsOn) {
    MonitorHarness h;
    h.View.SetText(Ctl::eTriggerTture, "40");
    h.Mon.GetHTML = [&] { h.Evaluate(Nk60Reading("35", 10)); };
    h.Mon.CheckAndReport();
    ASSERT_EQ(h.Text(Ctl::laAlarmState), "Alarm On");
    h.Mon.tiBetweenBeepsTimer();
    ASSERT_EQ(h.View.BrushColour(Ctl::shVisualAlarmBell), Colour::Red);

    h.Mon.buAlarmLatchClearClick();
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    EXPECT_EQ(h.View.FontColour(Ctl::laAlarmState), Colour::Green);
    EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "Alarm has stayed off");
    EXPECT_EQ(h.View.FontColour(Ctl::laAlarmLatchedState), Colour::Green);
    EXPECT_FALSE(h.View.Enabled(Ctl::tiBetweenBeeps));
    EXPECT_FALSE(h.View.Enabled(Ctl::buAlarmLatchClear));
    EXPECT_EQ(h.View.BrushColour(Ctl::shVisualAlarmBell), Colour::ButtonFace);
    EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), "");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "- - -");

    h.Mon.CheckAndReport();
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm On");
    EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "Alarm Went Off");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Tture0");
    EXPECT_TRUE(h.View.Enabled(Ctl::tiBetweenBeeps));
    EXPECT_TRUE(h.View.Enabled(Ctl::buAlarmLatchClear));
}

// Catches the test button not latching or naming the wrong cause.
TEST(CheckCycle, AlarmOnButton) {
    MonitorHarness h;
    h.Mon.buAlarmOnClick();
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm On");
    EXPECT_EQ(h.View.FontColour(Ctl::laAlarmState), Colour::Red);
    EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), "Alarm caused by ");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Local button clicked");
    EXPECT_TRUE(h.View.Enabled(Ctl::tiBetweenBeeps));
    EXPECT_EQ(h.View.Of(Ctl::tiBetweenBeeps).Restarts, 1);
    h.Mon.AlarmOn(); // already latched: the beep timer keeps its rhythm
    EXPECT_EQ(h.View.Of(Ctl::tiBetweenBeeps).Restarts, 1);
}

// Catches an interval box that applies bad text, refuses good text, or restarts the timer when
// the interval did not change.
TEST(CheckCycle, IntervalBoxTyping) {
    MonitorHarness h;
    auto type = [&](const std::string& text) {
        h.View.SetText(Ctl::eMinsBetweenFetches, text);
        h.Mon.eMinsBetweenFetchesKeyUp();
    };
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 300000);

    type("5"); // the design interval already
    EXPECT_EQ(h.View.Of(Ctl::tiTimeBetwChecks).Restarts, 0);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 5);

    type("");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 300000);
    EXPECT_EQ(h.Mon.State.ValError, 1);
    type("1");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 60000);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 1);
    type("10");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 600000);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 10);
    EXPECT_EQ(h.View.Of(Ctl::tiTimeBetwChecks).Restarts, 2);
    h.Mon.eMinsBetweenFetchesKeyUp(); // a key release that changed nothing
    EXPECT_EQ(h.View.Of(Ctl::tiTimeBetwChecks).Restarts, 2);

    type("1x");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 600000);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 10);
    EXPECT_EQ(h.Mon.State.ValError, 2);
    EXPECT_TRUE(h.Note.Shown.empty());

    type("0");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 0);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 0);

    type("35791");
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 2147460000);
}

// Catches a negative or overflowing interval reaching the timer, or the minutes changing with it.
TEST(CheckCycle, IntervalOutOfRangeRaisesRangeCheckChangingNothing) {
    for (const std::string text : {"-5", "35792", "71583", "2147483647"}) {
        SCOPED_TRACE(text);
        MonitorHarness h;
        h.View.SetText(Ctl::eMinsBetweenFetches, "15");
        h.Mon.eMinsBetweenFetchesKeyUp();
        const int restarts = h.View.Of(Ctl::tiTimeBetwChecks).Restarts;
        h.View.SetText(Ctl::eMinsBetweenFetches, text);
        try {
            h.Mon.eMinsBetweenFetchesKeyUp();
            ADD_FAILURE() << "no range-check error";
        } catch (const PlatformError& e) {
            EXPECT_STREQ(e.what(), RangeCheckError);
        }
        EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 900000);
        EXPECT_EQ(h.View.Of(Ctl::tiTimeBetwChecks).Restarts, restarts);
        EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 15);
    }
    MonitorHarness h;
    EXPECT_THROW(h.Mon.SetCheckIntervalMinutes(-1), PlatformError);
    h.Mon.SetCheckIntervalMinutes(15);
    EXPECT_EQ(h.View.Interval(Ctl::tiTimeBetwChecks), 900000);
    EXPECT_EQ(h.Mon.State.MinsBetweenFetches, 15);
}

// Catches a check that crashes when no fetch is attached.
TEST(CheckCycle, CheckWithoutFetchOnlyCounts) {
    MonitorHarness h;
    h.Mon.CheckAndReport();
    EXPECT_EQ(h.Mon.State.ChecksSinceLastSuccess, 1);
}

} // namespace
} // namespace kel::test
