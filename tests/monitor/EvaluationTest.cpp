#include "MonitorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// Half a unit more than whole units, so that floating-point noise in (now - previous) x 1445
// cannot truncate to one unit less.
double Units(double n) {
    return (n + 0.5) / 1445.0;
}

// Catches "not above" tested as "below" (equality must alarm) and a temperature test that
// ignores its check box.
TEST(Evaluation, TemperatureTestEqualAlarmsAboveDoesNot) {
    struct Case {
        const char* Name;
        std::string Tture;
        bool Ticked;
        bool Alarm;
    };
    const std::vector<Case> cases = {
        {"equal to the trigger", "40", true, true}, {"equal written otherwise", "40.00", true, true},
        {"0.1 above", "40.1", true, false},         {"below", "12", true, true},
        {"unticked, equal", "40", false, false},    {"unticked, far below", "-30", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        h.View.SetChecked(Ctl::cbTture0, c.Ticked);
        h.Evaluate(Nk60Reading(c.Tture, 0));
        EXPECT_EQ(h.Text(Ctl::laAlarmState), c.Alarm ? "Alarm On" : "Alarm Off");
        EXPECT_EQ(h.View.FontColour(Ctl::laAlarmState), c.Alarm ? Colour::Red : Colour::Green);
        EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), c.Alarm ? "Tture0" : "- - -");
        EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), c.Alarm ? "Alarm caused by " : "laTxtAlrmCaused");
    }
}

// Catches a creep that is not applied per elapsed unit, a strict ">=" test, or a limit that does
// not restart from the new count.
TEST(Evaluation, LimitCreepsWithElapsedUnitsAndRestartsOnChange) {
    struct Case {
        const char* Name;
        int ThirdCount;
        bool Alarm;
        int LimitAfter;
    };
    const std::vector<Case> cases = {
        {"163 exceeds 162", 163, true, 163},
        {"162 equals the limit", 162, false, 162},
        {"unchanged count", 100, false, 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        h.View.SetText(Ctl::eOnOff0LimitCreepPerMin, "2");
        ASSERT_EQ(h.Mon.State.OnOff0LimitCreepPerMin, 2);

        h.Evaluate(Nk60Reading("50", 100));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 100);
        EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), "100");

        h.Clk.AdvanceDays(Units(30));
        h.Evaluate(Nk60Reading("50", 100));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 160);
        EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");

        h.Clk.AdvanceDays(Units(1)); // the limit creeps by one more unit
        h.Evaluate(Nk60Reading("50", c.ThirdCount));
        EXPECT_EQ(h.Text(Ctl::laAlarmState), c.Alarm ? "Alarm On" : "Alarm Off");
        EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), c.Alarm ? "OnOff0" : "- - -");
        EXPECT_EQ(h.Mon.State.OnOff0Limit, c.LimitAfter);
        EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), std::to_string(c.LimitAfter));
        EXPECT_EQ(h.Text(Ctl::laOnOff0Rding), std::to_string(c.ThirdCount));
        EXPECT_EQ(h.Mon.State.PrevOnOff0, c.ThirdCount);
        EXPECT_EQ(h.Mon.State.PrevReadingTime, h.Clk.Time);
    }
}

// Catches the false OnOff0 alarm of a check less than one unit after the last evaluation (a
// click on "buCheckAndReport", a periodic check soon after one): such a check must neither test
// the count nor restart the limit or the creep clock, so that the time it saw passing still counts
// at the next check a unit or more later, and a real rise is still caught there. Also a clock that
// went back (the autumn change of local time) rebases instead of shrinking the limit.
TEST(Evaluation, EarlyCheckNeitherAlarmsNorLosesItsTime) {
    struct Step {
        double After; // units since the step before
        int Count;
        bool Alarm;
        int LimitAfter;
        int PrevAfter; // PrevOnOff0 afterwards
    };
    struct Case {
        const char* Name;
        int Creep;
        std::vector<Step> Steps;
    };
    // The counter rises 2 a unit in the first cases, the creep allows 5.
    const std::vector<Case> cases = {
        {"a click 0.3 unit after a periodic check",
         5,
         {{0, 100, false, 100, 100}, {15, 130, false, 130, 130}, {0.3, 131, false, 130, 130},
          {0.9, 132, false, 132, 132}}},
        {"a periodic check 55 seconds after a click",
         5,
         {{0, 100, false, 100, 100}, {7, 114, false, 114, 114}, {0.92, 116, false, 114, 114},
          {15, 146, false, 146, 146}}},
        {"checks 0.6 unit apart: every other one creeps by a whole unit",
         5,
         {{0, 100, false, 100, 100}, {0.6, 101, false, 100, 100}, {0.6, 102, false, 102, 102},
          {0.6, 103, false, 102, 102}, {0.6, 104, false, 104, 104}, {0.6, 105, false, 104, 104}}},
        {"a real rise seen early still alarms at the next check a unit later",
         5,
         {{0, 100, false, 100, 100}, {0.5, 1100, false, 100, 100}, {0.6, 1102, true, 1102, 1102}}},
        {"a unit apart keeps the plain rule: 3 a unit against a creep of 2",
         2,
         {{0, 100, false, 100, 100}, {1, 103, true, 103, 103}, {1, 105, false, 105, 105}}},
        {"the clock an hour back: no test, the limit restarts from the count",
         1,
         {{0, 100, false, 100, 100}, {15, 110, false, 110, 110}, {-60, 120, false, 120, 120},
          {15, 130, false, 130, 130}, {1, 140, true, 140, 140}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        h.View.SetText(Ctl::eOnOff0LimitCreepPerMin, std::to_string(c.Creep));
        double lastFull = h.Clk.Time;
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            const Step& st = c.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Whole units plus a little: floating-point noise must not cut a unit off.
            h.Clk.AdvanceDays((st.After + (st.After >= 0 ? 0.01 : -0.01)) / 1445.0);
            h.Evaluate(Nk60Reading("50", st.Count));
            EXPECT_EQ(h.Text(Ctl::laAlarmState), st.Alarm ? "Alarm On" : "Alarm Off");
            EXPECT_EQ(h.Mon.State.OnOff0Limit, st.LimitAfter);
            EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), std::to_string(st.LimitAfter));
            EXPECT_EQ(h.Text(Ctl::laOnOff0Rding), std::to_string(st.Count));
            EXPECT_EQ(h.Mon.State.PrevOnOff0, st.PrevAfter);
            if (h.Mon.State.PrevOnOff0 == st.Count) {
                lastFull = h.Clk.Time;
            }
            EXPECT_EQ(h.Mon.State.PrevReadingTime, lastFull) << "the creep clock moved on an early check";
        }
        EXPECT_EQ(h.Mon.State.SuccessfulChecks, static_cast<int32_t>(c.Steps.size()));
    }
}

// Catches an early check that skips the temperature and stalled-data tests along with OnOff0.
TEST(Evaluation, EarlyCheckStillTestsTemperatureAndStalledData) {
    MonitorHarness h;
    h.View.SetText(Ctl::eTriggerTture, "40");
    const std::string page = Nk60Reading("50", 7);
    h.Evaluate(page);
    for (int i = 0; i < 5; ++i) {
        h.Clk.AdvanceDays(Units(1));
        h.Evaluate(page);
    }
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    h.Clk.AdvanceDays(0.2 / 1445.0);
    h.Evaluate(page); // the sixth repeat, early
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Remote is stalled");
    h.Clk.AdvanceDays(0.2 / 1445.0);
    h.Evaluate(Nk60Reading("12", 7));
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Tture0");
}

// Catches an unticked OnOff0 box still alarming, while the limit keeps following the count.
TEST(Evaluation, UntickedOnOff0NeverAlarmsButLimitIsKept) {
    MonitorHarness h;
    h.View.SetText(Ctl::eTriggerTture, "40");
    h.View.SetChecked(Ctl::cbOnOff0, false);
    h.Evaluate(Nk60Reading("50", 100));
    h.Clk.AdvanceDays(Units(1));
    h.Evaluate(Nk60Reading("50", 5000));
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    EXPECT_EQ(h.Mon.State.OnOff0Limit, 5000);
}

// Catches the first evaluation creeping or testing against the start value -999, and the
// -999 count not restarting the limit at count + 1.
TEST(Evaluation, FirstEvaluationAndNoLimitYet) {
    {
        SCOPED_TRACE("first count 0 leaves the limit at -999");
        MonitorHarness h;
        h.View.SetText(Ctl::eOnOff0LimitCreepPerMin, "1000");
        h.Evaluate(Nk60Reading("50", 0));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, -999);
        EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), "-999");
        EXPECT_EQ(h.Text(Ctl::laOnOff0Rding), "0");
        h.Clk.AdvanceDays(Units(10));
        h.Evaluate(Nk60Reading("50", 0));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, -999);
        EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    }
    {
        SCOPED_TRACE("first count 5000: no test, limit becomes the count");
        MonitorHarness h;
        h.Evaluate(Nk60Reading("50", 5000));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 5000);
        EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    }
    {
        SCOPED_TRACE("a count of -999 restarts the limit at the next count + 1");
        MonitorHarness h;
        h.Evaluate(Nk60Reading("50", -999));
        EXPECT_EQ(h.Mon.State.PrevOnOff0, -999);
        h.Clk.AdvanceDays(Units(100));
        h.Evaluate(Nk60Reading("50", 200));
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 201);
        EXPECT_EQ(h.Mon.State.PrevOnOff0, 200);
        EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    }
}

// Catches a wrapping product being computed in signed arithmetic (undefined) or clamped.
TEST(Evaluation, LimitCreepWrapsIn32Bits) {
    MonitorHarness h;
    h.View.SetText(Ctl::eOnOff0LimitCreepPerMin, "2147483647");
    h.Evaluate(Nk60Reading("50", 10));
    h.Clk.AdvanceDays(Units(2));
    h.Evaluate(Nk60Reading("50", 10));
    // 10 + 2147483647 x 2 wraps to 8, so the unchanged count 10 is above the limit
    EXPECT_EQ(h.Mon.State.OnOff0Limit, 8);
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "OnOff0");
}

// Catches elapsed units outside 32 bits being wrapped into a bogus creep instead of raising the
// range-check error, and the rest of the evaluation running on after it.
TEST(Evaluation, ElapsedOutOfRangeRaisesAndAbandonsTheRest) {
    MonitorHarness h;
    h.View.SetText(Ctl::eTriggerTture, "40");
    h.Mon.State.PrevReadingTime = -2.0e6;
    h.Mon.State.ChecksSinceLastSuccess = 3;
    try {
        h.Evaluate(Nk60Reading("12", 7));
        FAIL() << "no range-check error";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), RangeCheckError);
    }
    // done before the error: the page read and the temperature cause
    EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "Most Recent Tture0: 12 / To exceed: 40");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Tture0");
    // abandoned: limit, previous values, labels, alarm state and success accounting
    EXPECT_EQ(h.Mon.State.PrevOnOff0, 0);
    EXPECT_EQ(h.Mon.State.PrevReadingTime, -2.0e6);
    EXPECT_EQ(h.Text(Ctl::laOnOff0Rding), "laOnOff0Rding");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "StateNotChecked");
    EXPECT_EQ(h.Mon.State.SuccessfulChecks, 0);
    EXPECT_EQ(h.Mon.State.ChecksSinceLastSuccess, 3);
}

// Catches the stalled test firing one repeat early or late.
TEST(Evaluation, StalledAtSixRepeatsNotAtFive) {
    MonitorHarness h;
    const std::string page = Nk60Reading("50", 3);
    h.Evaluate(page);
    for (int repeat = 1; repeat <= 6; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        h.Evaluate(page);
        EXPECT_EQ(h.Text(Ctl::laSameDataSeenCount),
                  "Times same data has been seen: " + std::to_string(repeat));
        const bool stalled = repeat == 6;
        EXPECT_EQ(h.Text(Ctl::laAlarmState), stalled ? "Alarm On" : "Alarm Off");
        EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), stalled ? "No data change" : "laTxtAlrmCaused");
        EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), stalled ? "Remote is stalled" : "- - -");
    }
    h.Evaluate(Nk60Reading("51", 3)); // fresh data again
    EXPECT_EQ(h.Text(Ctl::laSameDataSeenCount), "Times same data has been seen: 0");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm Off");
    EXPECT_EQ(h.Text(Ctl::laAlarmLatchedState), "Alarm Went Off");
}

// Catches the stalled count wrapping to 0 after 256 repeats, which would silently clear the
// condition of a remote that is still stalled.
TEST(Evaluation, StalledCountStopsAt255AndStaysAlarmed) {
    MonitorHarness h;
    const std::string page = Nk60Reading("50", 3);
    for (int i = 0; i < 300; ++i) {
        h.Evaluate(page);
    }
    EXPECT_EQ(h.Mon.State.SameDataSeenCount, 255);
    EXPECT_EQ(h.Text(Ctl::laSameDataSeenCount), "Times same data has been seen: 255");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "Alarm On");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Remote is stalled");
}

// Catches cause labels that do not show the last holding condition (temperature, OnOff0,
// stalled).
TEST(Evaluation, LastConditionNamesTheCause) {
    {
        SCOPED_TRACE("temperature and stalled");
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        const std::string page = Nk60Reading("30", 3);
        for (int i = 0; i < 7; ++i) {
            h.Evaluate(page);
        }
        EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), "No data change");
        EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Remote is stalled");
    }
    {
        SCOPED_TRACE("temperature and OnOff0");
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        h.Evaluate(Nk60Reading("50", 100));
        h.Clk.AdvanceDays(Units(1));
        h.Evaluate(Nk60Reading("30", 106));
        EXPECT_EQ(h.Text(Ctl::laTxtAlrmCaused), "Alarm caused by ");
        EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "OnOff0");
    }
}

// Catches a success not counted, a count not reset, or a flawed page counted as success or
// changing the alarm state.
TEST(Evaluation, SuccessAccounting) {
    MonitorHarness h;
    for (int i = 0; i < 3; ++i) {
        h.Mon.CheckAndReport();
    }
    h.Evaluate(Nk60Page(Nk60Line("21", "1")).substr(0, 40)); // flawed
    EXPECT_EQ(h.Mon.State.SuccessfulChecks, 0);
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdates), "Trying (or failed) to read remote site");
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdatesTSS), "Checks since last successful: 3");
    EXPECT_EQ(h.Text(Ctl::laAlarmState), "StateNotChecked");

    h.Evaluate(Nk60Reading("50", 1));
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdates), "Successful checks: 1");
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdatesTSS), "Checks since last successful: 0");
    h.Evaluate(Nk60Reading("50", 1));
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdates), "Successful checks: 2");
}

// Catches a typed source text being evaluated: nothing but the count label and the failed-reads
// test may run.
TEST(Evaluation, NoLayoutOnlyCountsAndFailedReadsTest) {
    MonitorHarness h;
    h.View.TypeComboText(Ctl::cbDataSourceType, "Tessary");
    h.Mon.State.ChecksSinceLastSuccess = 6;
    h.Evaluate(Nk60Reading("10", 1));
    EXPECT_EQ(h.Mon.State.SuccessfulChecks, 0);
    EXPECT_EQ(h.Text(Ctl::laSuccessfulUpdatesTSS), "Checks since last successful: 6");
    EXPECT_EQ(h.Text(Ctl::laAlarmCausedBy), "Failed reads");
    EXPECT_EQ(h.Text(Ctl::laOnOff0Rding), "laOnOff0Rding");
}

// Catches the raise aid not rewriting the trigger before the test, adding a failed conversion,
// or skipping "00" (only the exact text "0" is skipped).
TEST(Evaluation, TriggerRaisingAid) {
    {
        SCOPED_TRACE("raise 2 from 40: 42, 44, 46 and used by the test");
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, "40");
        h.View.SetText(Ctl::eRaiseTriggerForDB, "2");
        const std::vector<std::string> expected = {"42", "44", "46"};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            h.Clk.AdvanceDays(Units(1));
            h.Evaluate(Nk60Reading("43", 5));
            EXPECT_EQ(h.Text(Ctl::eTriggerTture), expected[i]);
            EXPECT_EQ(h.Text(Ctl::laMostRecentTture), "Most Recent Tture0: 43 / To exceed: " + expected[i]);
            EXPECT_EQ(h.Text(Ctl::laAlarmState), i == 0 ? "Alarm Off" : "Alarm On");
        }
        EXPECT_TRUE(h.Note.Shown.empty());
    }
    struct Case {
        const char* Name;
        std::string Raise, Trigger, After;
    };
    const std::vector<Case> cases = {
        {"00 rewrites 40.5 as 40", "00", "40.5", "40"},
        {"0 leaves the text alone", "0", "40.5", "40.5"},
        {"not a number raises nothing", "2x", "40.5", "40.5"},
        {"negative raise", "-5", "40", "35"},
        {"failed trigger keeps its digits", "1", "abc", "1"},
        {"sum beyond 32 bits is the true sum", "1", "2147483647", "2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetText(Ctl::eTriggerTture, c.Trigger);
        h.View.Of(Ctl::eRaiseTriggerForDB).Text = c.Raise;
        h.Evaluate(Nk60Reading("50", 1));
        EXPECT_EQ(h.Text(Ctl::eTriggerTture), c.After);
    }
}

// Catches "Raise to Previous" not copying the caption, not converting it, or keeping the old
// limit on failure.
TEST(Evaluation, RaiseToPrevious) {
    {
        SCOPED_TRACE("before any evaluation");
        MonitorHarness h;
        h.Mon.buRaiseLimitClick();
        EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), "laOnOff0Rding");
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 0);
        EXPECT_EQ(h.Mon.State.ValError, 1);
        EXPECT_EQ(h.Note.Shown,
                  std::vector<std::string>{"Critical internal error 2010c2- please advise author."});
    }
    {
        SCOPED_TRACE("after a reading");
        MonitorHarness h;
        h.Evaluate(Nk60Reading("50", 100));
        h.Evaluate(Nk60Reading("50", 123));
        h.Mon.State.OnOff0Limit = 500;
        h.Mon.buRaiseLimitClick();
        EXPECT_EQ(h.Text(Ctl::laOnOff0Limit), "123");
        EXPECT_EQ(h.Mon.State.OnOff0Limit, 123);
        EXPECT_TRUE(h.Note.Shown.empty());
    }
}

// Catches a creep box that keeps a failed value, shows the message twice through its own
// re-entry, or never puts "0" back.
TEST(Evaluation, CreepBox) {
    const std::string message =
        "You must only put numbers here. Value will be set to zero; you can try again. "
        "(Add a digit before you delete the zero.)";
    struct Case {
        const char* Name;
        std::string Text;
        std::string BoxAfter;
        int32_t Creep;
        int Notices;
    };
    const std::vector<Case> cases = {
        {"a number", "12", "12", 12, 0},     {"hex is a number", "$10", "$10", 16, 0},
        {"emptied", "", "0", 0, 1},          {"trailing letter", "5x", "0", 0, 1},
        {"trailing blank", "5 ", "0", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        int runs = 0;
        h.View.OnChange[Ctl::eOnOff0LimitCreepPerMin] = [&] {
            ++runs;
            h.Mon.eOnOff0LimitCreepPerMinChange();
        };
        h.View.SetText(Ctl::eOnOff0LimitCreepPerMin, c.Text);
        EXPECT_EQ(h.Text(Ctl::eOnOff0LimitCreepPerMin), c.BoxAfter);
        EXPECT_EQ(h.Mon.State.OnOff0LimitCreepPerMin, c.Creep);
        EXPECT_EQ(h.Mon.State.ValError, 0);
        EXPECT_EQ(h.Note.Shown, std::vector<std::string>(static_cast<std::size_t>(c.Notices), message));
        EXPECT_EQ(runs, 1 + c.Notices); // a failure runs the handler again on "0"
    }
}

// Catches a raise box that complains about numbers or stays silent about non-numbers.
TEST(Evaluation, RaiseBoxMessage) {
    MonitorHarness h;
    h.View.SetText(Ctl::eRaiseTriggerForDB, "3");
    EXPECT_TRUE(h.Note.Shown.empty());
    h.View.SetText(Ctl::eRaiseTriggerForDB, "3.5");
    EXPECT_EQ(h.Note.Shown, std::vector<std::string>{"That's not a number. Fix it."});
    EXPECT_EQ(h.Mon.State.ValError, 2);
}

// Catches indicator colours swapped or a check box background not set.
TEST(Evaluation, IndicatorColours) {
    MonitorHarness h;
    h.View.SetChecked(Ctl::cbTture0, false);
    EXPECT_EQ(h.View.BrushColour(Ctl::cbTture0), Colour::Teal);
    EXPECT_EQ(h.View.BrushColour(Ctl::shTture0), Colour::Red);
    EXPECT_EQ(h.View.BrushColour(Ctl::shOnOff0), Colour::ButtonFace); // not yet refreshed
    h.View.SetChecked(Ctl::cbTture0, true);
    EXPECT_EQ(h.View.BrushColour(Ctl::shTture0), Colour::ButtonFace);

    h.View.SetChecked(Ctl::cbOnOff0, false);
    EXPECT_EQ(h.View.BrushColour(Ctl::cbOnOff0), Colour::Teal);
    EXPECT_EQ(h.View.BrushColour(Ctl::shOnOff0), Colour::Red);
    h.Mon.SetOnOff0Color();
    EXPECT_EQ(h.View.BrushColour(Ctl::shOnOff0), Colour::Red);
    h.View.SetChecked(Ctl::cbOnOff0, true);
    EXPECT_EQ(h.View.BrushColour(Ctl::shOnOff0), Colour::ButtonFace);
}

} // namespace
} // namespace kel::test
