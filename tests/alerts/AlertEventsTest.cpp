// Which events the course of the checks sends beyond the desk, and the words they carry.
#include "alerts/AlertEvents.h"
#include "alerts/AlertMessages.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::alerts {
namespace {

// A fixed moment that every step time counts from; the message rows expect it printed in the
// monitor's local time.
const double T0 = EncodeDateTime(2026, 12, 14, 17, 0, 0);

// Times are days held as a double, so seconds are divided by 86400: At(60) is one minute after T0,
// and the reads-failing row prints it one minute past the hour.
double At(int seconds) {
    return T0 + seconds / 86400.0;
}

// A successful read below its trigger (17.5 against "18") with OnOff0 4711 under its limit 4720;
// the cause is kept only when latched, so an unlatched record always carries an empty cause.
CheckRecord Read(bool latched = false, const std::string& cause = "", int same = 0) {
    CheckRecord r;
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 17.5;
    r.OnOff0 = 4711;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    r.Latched = latched;
    r.Cause = latched ? cause : "";
    r.SameDataSeenCount = same;
    return r;
}

// A failed check whose FailedChecks is the count of failures in a row; with the hold-back of these
// tests the sixth is the one that latches or is told.
CheckRecord Failed(int failed, bool latched = false, const std::string& cause = "") {
    CheckRecord r;
    r.Outcome = CheckOutcome::Failed;
    r.FailedChecks = failed;
    r.Latched = latched;
    r.Cause = latched ? cause : "";
    return r;
}

// Picks the AlertEvents entry a step calls: OnCheck, OnLatchCleared, Due or OnAlarm.
enum class Act { Check, Clear, Due, Alarm };

// One call and the event kinds it must return, in order; Due takes no record, so its Record is
// left empty.
struct Step {
    const char* Name;
    Act What;
    int Second;
    CheckRecord Record;
    std::vector<AlertEventKind> Expected;
};

// Runs all steps in order on the same AlertEvents, so the state a step leaves is what the next one
// meets; only the kinds are compared, the texts are tested by AlertMessages below.
void RunSteps(AlertEvents& events, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        std::vector<AlertEvent> got;
        switch (s.What) {
        case Act::Check: got = events.OnCheck(s.Record, At(s.Second)); break;
        case Act::Clear: got = events.OnLatchCleared(s.Record, At(s.Second)); break;
        case Act::Due: got = events.Due(At(s.Second)); break;
        case Act::Alarm: got = events.OnAlarm(s.Record, At(s.Second)); break;
        }
        std::vector<AlertEventKind> kinds;
        for (const AlertEvent& e : got) {
            kinds.push_back(e.Kind);
        }
        // An empty Expected means the call must return no event at all.
        EXPECT_EQ(kinds, s.Expected);
    }
}

using K = AlertEventKind;

// Catches an event repeated at every check, a latch told twice (once as the latch, once as the
// failing reads that caused it), a clear that is not told, and reads back told before they held.
TEST(AlertEvents, ACourseOfChecks) {
    // The first value is the hold-back in seconds: a Due at 599 seconds after the read gives
    // nothing and at 600 gives ReadsBack. The second stays 0 here and sets the reminder interval
    // in minutes in the reminders test.
    AlertEvents events({600, 0});
    // The last step shows OnCheck itself telling a clear: a read no longer latched after a latched
    // one gives AlarmCleared without OnLatchCleared being called.
    RunSteps(events, {
                    {"fine", Act::Check, 0, Read(), {}},
                    {"first failure says nothing yet", Act::Check, 60, Failed(1), {}},
                    {"fifth failure", Act::Check, 300, Failed(5), {}},
                    {"sixth failure latches: one message", Act::Check, 360, Failed(6, true, "Failed reads"),
                     {K::AlarmLatched}},
                    {"seventh failure", Act::Check, 420, Failed(7, true, "Failed reads"), {}},
                    {"a read: reads back held back", Act::Check, 480, Read(true, "Failed reads"), {}},
                    {"held back for the stated time", Act::Due, 480 + 599, {}, {}},
                    {"the time has come", Act::Due, 480 + 600, {}, {K::ReadsBack}},
                    {"not again", Act::Due, 480 + 1200, {}, {}},
                    {"operator clears", Act::Clear, 2000, Read(), {K::AlarmCleared}},
                    {"cleared again: nothing", Act::Clear, 2001, Read(), {}},
                    {"cold page latches", Act::Check, 2100, Read(true, "Tture0"), {K::AlarmLatched}},
                    {"reads fail while latched: told at the sixth", Act::Check, 2400, Failed(6, true, "Tture0"),
                     {K::ReadsFailing}},
                    {"busy changes nothing", Act::Check, 2460,
                     [] {
                         // A busy check that keeps the latched failure state, to show that Busy
                         // neither ends the failing reads nor starts a new event.
                         CheckRecord r = Failed(6, true, "Tture0");
                         r.Outcome = CheckOutcome::Busy;
                         return r;
                     }(),
                     {}},
                    {"a clear the window did not pass on is still told", Act::Check, 2500, Read(), {K::AlarmCleared}},
                });
}

// Catches a flapping page sending one message per flap: reads that come back and fail again
// within the hold-back give no message at all, and one "reads back" once they hold.
TEST(AlertEvents, AFlappingPageGivesOneMessagePerLastingChange) {
    // Same hold-back of 600 seconds, no reminders; the latch stands throughout, so only the reads
    // events move.
    AlertEvents events({600, 0});
    std::vector<Step> steps = {
        {"latched by a cold page", Act::Check, 0, Read(true, "Tture0"), {K::AlarmLatched}},
        {"reads failing", Act::Check, 360, Failed(6, true, "Tture0"), {K::ReadsFailing}},
    };
    // t starts at the sixth failure (360). Each flap reads at t+60 and fails again 360 seconds
    // later, inside the 600-second hold-back, so no ReadsBack is due: flap 0 reads at 420 and
    // fails at 780.
    int t = 360;
    for (int flap = 0; flap < 5; ++flap) {
        steps.push_back({"back", Act::Check, t += 60, Read(true, "Tture0"), {}});
        steps.push_back({"failing again within the hold-back", Act::Check, t += 360, Failed(6, true, "Tture0"), {}});
    }
    // After five flaps of 420 seconds t is 2460, so the lasting read comes at 2520; the next two
    // steps use t + rather than t +=, so both count from that read.
    steps.push_back({"back for good", Act::Check, t += 60, Read(true, "Tture0"), {}});
    steps.push_back({"held", Act::Check, t + 300, Read(true, "Tture0"), {}});
    // 600 seconds after the read at 2520 the hold-back is met and ReadsBack is told once.
    steps.push_back({"told once", Act::Check, t + 600, Read(true, "Tture0"), {K::ReadsBack}});
    RunSteps(events, steps);
}

// Catches a stalled page told at every check, or a stall that latched the alarm told twice.
TEST(AlertEvents, DataStalled) {
    // A stall at the sixth same page latches and is told only as the latch. After the clear, fresh
    // data from 180 stalls again at 300, only 120 seconds on, and gives nothing; fresh from 360 to
    // 960 fills the 600-second hold-back, so the stall at 1020 is told as DataStalled.
    AlertEvents events({600, 0});
    RunSteps(events, {
                    {"same five times", Act::Check, 0, Read(false, "", 5), {}},
                    {"sixth time latches", Act::Check, 60, Read(true, "Remote is stalled", 6), {K::AlarmLatched}},
                    {"seventh", Act::Check, 120, Read(true, "Remote is stalled", 7), {}},
                    {"cleared", Act::Clear, 130, Read(false, "", 7), {K::AlarmCleared}},
                    {"fresh again", Act::Check, 180, Read(false, "", 0), {}},
                    {"stalled again soon: no new message", Act::Check, 300, Read(false, "", 6), {}},
                    {"fresh", Act::Check, 360, Read(false, "", 0), {}},
                    {"fresh for the hold-back", Act::Check, 960, Read(false, "", 0), {}},
                    {"a new stall is told", Act::Check, 1020, Read(false, "", 6), {K::DataStalled}},
                });
}

// Catches reminders that never come, come while nothing is latched, or come at every check.
TEST(AlertEvents, RemindersWhileTheLatchStands) {
    // Reminders every 30 minutes while latched: nothing at 29, one at 30; the next comes 30
    // minutes after that one, from OnCheck as well as from Due, and none after the clear.
    AlertEvents events({600, 30});
    RunSteps(events, {
                    {"local button", Act::Alarm, 0, Read(true, "Local button clicked"), {K::AlarmLatched}},
                    {"29 minutes", Act::Due, 29 * 60, {}, {}},
                    {"30 minutes", Act::Due, 30 * 60, {}, {K::Reminder}},
                    {"a check soon after", Act::Check, 31 * 60, Read(true, "Local button clicked"), {}},
                    {"60 minutes", Act::Check, 60 * 60, Read(true, "Local button clicked"), {K::Reminder}},
                    {"cleared", Act::Clear, 61 * 60, Read(), {K::AlarmCleared}},
                    {"no reminder after the clear", Act::Due, 200 * 60, {}, {}},
                });
}

// Catches a message that leaves out the cause, the reading, the trigger or the time, or names
// the wrong site: one row per event.
TEST(AlertMessages, EventsToMessages) {
    // One event with the full text and severity it must compose to.
    struct Row {
        const char* Name;
        AlertEvent Event;
        AlertText Expected;
    };
    // The fourth value is set to At(0) for the events tied to the latch and 0 for the others; the
    // reminder row prints it as the time the alarm is latched since.
    AlertEvent latched{K::AlarmLatched, At(0), Read(true, "Tture0"), At(0)};
    AlertEvent failing{K::ReadsFailing, At(60), Failed(6, true, "Tture0"), At(0)};
    // Stalled with an unlatched record: the text must say the alarm is not latched.
    AlertEvent stalled{K::DataStalled, At(60), Read(false, "", 6), 0};
    AlertEvent cleared{K::AlarmCleared, At(120), Read(), At(0)};
    AlertEvent back{K::ReadsBack, At(180), Read(), 0};
    AlertEvent reminder{K::Reminder, At(1800), Read(true, "OnOff0"), At(0)};
    // A latch by failed reads has no reading, so the text gives the count of failures in a row
    // instead.
    AlertEvent failedLatch{K::AlarmLatched, At(0), Failed(6, true, "Failed reads"), At(0)};
    const std::vector<Row> rows = {
        {"latched by the temperature", latched,
         {"[Kelvane] Plant room: ALARM latched (Tture0)",
          "ALARM latched at Plant room.\nCause: Tture0\nReading: Tture0 17.5 (trigger 18); OnOff0 4711 (limit 4720)\n"
          "Time: 2026-12-14 17:00:00 (the monitor's local time)\nWhat to do: The temperature is at or below its "
          "trigger: check the heating at the building now. The alarm stays latched until it is cleared at the "
          "monitor.\n",
          AlertSeverity::Critical}},
        {"latched by failed reads", failedLatch,
         {"[Kelvane] Plant room: ALARM latched (Failed reads)",
          "ALARM latched at Plant room.\nCause: Failed reads\nReading: none in the latest check (failed reads in a "
          "row: 6)\nTime: 2026-12-14 17:00:00 (the monitor's local time)\nWhat to do: The monitor cannot read the "
          "building's page: check the building's network and its monitoring system, and this monitor's own "
          "connection. The alarm stays latched until it is cleared at the monitor.\n",
          AlertSeverity::Critical}},
        {"reads failing", failing,
         {"[Kelvane] Plant room: reads failing",
          "The monitor has not read Plant room's page for 6 checks in a row.\nTime: 2026-12-14 17:01:00 (the "
          "monitor's local time)\nThe alarm is latched (cause: Tture0) until it is cleared at the monitor.\nWhat "
          "to do: check the building's network and its monitoring system, and this monitor's own connection.\n",
          AlertSeverity::Warning}},
        {"data stalled", stalled,
         {"[Kelvane] Plant room: data stalled",
          "The page of Plant room has come back unchanged 6 times in a row: its monitoring system may have "
          "stopped.\nReading: Tture0 17.5 (trigger 18); OnOff0 4711 (limit 4720)\nTime: 2026-12-14 17:01:00 (the "
          "monitor's local time)\nThe alarm is not latched.\nWhat to do: check the monitoring system at the "
          "building.\n",
          AlertSeverity::Warning}},
        {"cleared", cleared,
         {"[Kelvane] Plant room: alarm cleared",
          "The alarm latch at Plant room was cleared at the monitor.\nTime: 2026-12-14 17:02:00 (the monitor's "
          "local time)\nWhat to do: nothing; a new alarm sends a new message.\n",
          AlertSeverity::Info}},
        {"reads back", back,
         {"[Kelvane] Plant room: reads back",
          "The monitor reads Plant room's page again.\nReading: Tture0 17.5 (trigger 18); OnOff0 4711 (limit "
          "4720)\nTime: 2026-12-14 17:03:00 (the monitor's local time)\nThe alarm is not latched.\n",
          AlertSeverity::Info}},
        {"reminder", reminder,
         {"[Kelvane] Plant room: REMINDER, alarm still latched (OnOff0)",
          "The alarm at Plant room is still latched since 2026-12-14 17:00:00.\nCause: OnOff0\nReading: Tture0 "
          "17.5 (trigger 18); OnOff0 4711 (limit 4720)\nTime: 2026-12-14 17:30:00 (the monitor's local time)\n"
          "What to do: The on/off counter rose faster than permitted: check the plant at the building. Clear the "
          "alarm at the monitor once it is dealt with.\n",
          AlertSeverity::Critical}},
    };
    // The whole AlertText is compared, severity included, with the site named "Plant room".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ComposeAlert(row.Event, "Plant room"), row.Expected);
    }
}

// Catches a site name or cause that smuggles a line break into a title (a mail header) and a
// code-page cause passed on unconverted.
TEST(AlertMessages, TitlesStayOneLineAndUtf8) {
    // A single high byte in the cause, taken as a code-page character, must come out as its
    // two-byte UTF-8 form; the literal is split before "C" so that C is not read as another hex
    // digit of the escape.
    AlertEvent e{K::AlarmLatched, At(0), Read(true, "Tture0 \xB0" "C"), At(0)};
    // CR LF in the site name becomes one space and the double space before "wing" becomes one, so
    // the title stays a single line.
    const AlertText t = ComposeAlert(e, "North\r\nBcc: x@example.org  wing");
    EXPECT_EQ(t.Title, "[Kelvane] North Bcc: x@example.org wing: ALARM latched (Tture0 \xC2\xB0" "C)");
    // An empty site name is told as "the building"; rfind with position 0 checks only the start of
    // the title.
    EXPECT_EQ(ComposeAlert(e, "").Title.rfind("[Kelvane] the building: ALARM", 0), 0U);
}

} // namespace
} // namespace kel::alerts
