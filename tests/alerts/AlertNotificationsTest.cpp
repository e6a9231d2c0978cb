// Which notifications the course of the checks calls for.
#include "alerts/AlertNotifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::alerts {
namespace {

CheckRecord Check(CheckOutcome outcome, bool latched = false, const std::string& cause = "", int failed = 0,
                  int minute = 0) {
    CheckRecord r;
    r.Time = 46000 + minute / 1440.0;
    r.Outcome = outcome;
    r.HaveReading = outcome == CheckOutcome::Read;
    r.Tture0 = 17.5;
    r.OnOff0 = 4711;
    r.TriggerTture = "18";
    r.Latched = latched;
    r.Cause = latched ? cause : "";
    r.FailedChecks = failed;
    return r;
}

// Catches a notification repeated at every check of a latched alarm or of failing reads, a latch
// not announced as critical, a clear announced when nothing was latched, a notification that does
// not replace the one of its topic, and a flapping page announced at every flap.
TEST(AlertNotifications, ACourseOfChecks) {
    struct Step {
        const char* Name;
        CheckRecord Record; // Outcome Read with FailedChecks -1 stands for the operator's clear
        bool Clear;
        std::vector<Notification> Expected;
    };
    const Notification readsBack{"Kelvane: reads back", "The page was read again.", Urgency::Low, Topic::Reads};
    const std::vector<Step> steps = {
        {"fine", Check(CheckOutcome::Read), false, {}},
        {"first failure",
         Check(CheckOutcome::Failed, false, "", 1, 1),
         false,
         {{"Kelvane: reads failing", "The page could not be fetched (failed reads 1 of 6).", Urgency::Normal,
           Topic::Reads}}},
        {"busy in between", Check(CheckOutcome::Busy, false, "", 2, 2), false, {}},
        {"still failing", Check(CheckOutcome::NotEvaluated, false, "", 3, 3), false, {}},
        {"sixth failure latches",
         Check(CheckOutcome::Failed, true, "Failed reads", 6, 6),
         false,
         {{"Kelvane: ALARM latched", "Cause: Failed reads.", Urgency::Critical}}},
        {"read again, still latched", Check(CheckOutcome::Read, true, "Failed reads", 0, 7), false, {readsBack}},
        {"cleared",
         {},
         true,
         {{"Kelvane: alarm cleared", "The alarm latch was cleared at the monitor.", Urgency::Normal}}},
        {"cleared again", {}, true, {}},
        {"cold page latches",
         Check(CheckOutcome::Read, true, "Tture0", 0, 8),
         false,
         {{"Kelvane: ALARM latched", "Cause: Tture0. Tture0 17.5, trigger 18; OnOff0 4711.",
           Urgency::Critical}}},
        {"a page without reading, half an hour after the last announced",
         Check(CheckOutcome::NotEvaluated, true, "Tture0", 1, 31),
         false,
         {{"Kelvane: reads failing", "The page came back without a reading (failed reads 1 of 6).",
           Urgency::Normal, Topic::Reads}}},
        {"flap: read", Check(CheckOutcome::Read, true, "Tture0", 0, 32), false, {readsBack}},
        {"flap: failing again soon after is held back", Check(CheckOutcome::Failed, true, "Tture0", 1, 33), false,
         {}},
        {"flap: read, nothing to take back", Check(CheckOutcome::Read, true, "Tture0", 0, 34), false, {}},
        {"failing once the hold-back is over",
         Check(CheckOutcome::Failed, true, "Tture0", 1, 61),
         false,
         {{"Kelvane: reads failing", "The page could not be fetched (failed reads 1 of 6).", Urgency::Normal,
           Topic::Reads}}},
        {"a clock set back is no reason to hold back", Check(CheckOutcome::Read, true, "Tture0", 0, 62), false,
         {readsBack}},
        {"failing, an hour before", Check(CheckOutcome::Failed, true, "Tture0", 1, 1),
         false,
         {{"Kelvane: reads failing", "The page could not be fetched (failed reads 1 of 6).", Urgency::Normal,
           Topic::Reads}}},
    };
    AlertNotifications a;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        EXPECT_EQ(s.Expected, s.Clear ? a.OnLatchCleared() : a.OnCheck(s.Record));
    }
}

// Catches the local alarm button's latch going unannounced, or announced twice.
TEST(AlertNotifications, LocalAlarmIsAnnouncedOnce) {
    AlertNotifications a;
    const CheckRecord local = Check(CheckOutcome::Read, true, "Local button clicked");
    ASSERT_EQ(1u, a.OnAlarm(local).size());
    EXPECT_TRUE(a.OnCheck(local).empty());
    EXPECT_EQ(1u, a.OnLatchCleared().size());
}

} // namespace
} // namespace kel::alerts
