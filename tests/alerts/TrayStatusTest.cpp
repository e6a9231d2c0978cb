// The tray icon's state and tooltip from the monitor's state after a check.
#include "alerts/TrayStatus.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::alerts {
namespace {

// Builds a reading timed 09:05 on one fixed day, with limit 4720 and trigger "18", so each tooltip
// below shows "at 09:05", "limit 4720" and "trigger 18".
CheckRecord Reading(double tture0, int32_t onOff0) {
    CheckRecord r;
    r.Time = EncodeDateTime(2026, 12, 14, 9, 5);
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = tture0;
    r.OnOff0 = onOff0;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    return r;
}

// Catches a state picked in the wrong order (a latched alarm must win over failing reads), a
// wrong distance to an alarm, or a silence not shown.
TEST(TrayStatus, StateAndTooltipByTable) {
    // Each case pairs the inputs with the expected state and the whole tooltip, compared as one
    // string of newline-separated lines.
    struct Case {
        const char* Name;
        TrayInputs In;
        TrayState State;
        std::string Tooltip;
    };
    // Each variant is copied from this read and differs only in the fields set after it; failing
    // keeps the old reading's values but has HaveReading false and 2 failed reads.
    const CheckRecord read = Reading(21.5, 4711);
    CheckRecord failing = read;
    failing.Outcome = CheckOutcome::Failed;
    failing.HaveReading = false;
    failing.FailedChecks = 2;
    // With 6 failed reads and a latch, this record must show AlarmLatched even though its outcome
    // is Failed.
    CheckRecord latchedFailing = failing;
    latchedFailing.FailedChecks = 6;
    latchedFailing.Latched = true;
    latchedFailing.Cause = "Failed reads";
    // SameDataSeenCount 3 and NoOnOff0Limit give the "unchanged 3 of 6" and "no limit yet" lines.
    CheckRecord stale = read;
    stale.SameDataSeenCount = 3;
    stale.OnOff0Limit = NoOnOff0Limit;
    CheckRecord busy = read;
    busy.Outcome = CheckOutcome::Busy;
    // A default record with only latch and cause set stands for an alarm latched before any check.
    CheckRecord local;
    local.Latched = true;
    local.Cause = "Local button clicked";

    // TrayInputs go by position: checked yet, latest record, last record with a reading (nullopt
    // for none), silence end (0 for none), decimal separator, then any failing alert channels.
    const std::vector<Case> cases = {
        {"nothing yet", TrayInputs{}, TrayState::NotChecked, "Kelvane: not checked yet"},
        {"latched before any check", TrayInputs{false, local, std::nullopt, 0, '.'}, TrayState::AlarmLatched,
         "Kelvane: ALARM latched (Local button clicked)"},
        {"fine", TrayInputs{true, read, read, 0, '.'}, TrayState::Fine,
         "Kelvane: fine\nTture0 21.5 at 09:05, trigger 18\nOnOff0 4711, limit 4720\nfailed reads 0 of 6\n"
         "unchanged 0 of 6"},
        {"fine, decimal comma, unchanged 3, no limit", TrayInputs{true, stale, stale, 0, ','},
         TrayState::Fine,
         "Kelvane: fine\nTture0 21,5 at 09:05, trigger 18\nOnOff0 4711, no limit yet\nfailed reads 0 of 6\n"
         "unchanged 3 of 6"},
        {"failing reads, last reading kept", TrayInputs{true, failing, read, 0, '.'}, TrayState::FailingReads,
         "Kelvane: reads failing\nTture0 21.5 at 09:05, trigger 18\nOnOff0 4711, limit 4720\nfailed reads 2 "
         "of 6\n"
         "unchanged 0 of 6"},
        {"failing from the start", TrayInputs{true, failing, std::nullopt, 0, '.'}, TrayState::FailingReads,
         "Kelvane: reads failing\nNo reading yet\nfailed reads 2 of 6\nunchanged 0 of 6"},
        {"latched by failed reads, silenced",
         TrayInputs{true, latchedFailing, read, EncodeDateTime(2026, 12, 14, 10, 20), '.'},
         TrayState::AlarmLatched,
         "Kelvane: ALARM latched (Failed reads)\nTture0 21.5 at 09:05, trigger 18\nOnOff0 4711, limit 4720\n"
         "failed reads 6 of 6\nunchanged 0 of 6\nBeep silenced until 10:20"},
        {"alert channels failing are named", TrayInputs{true, read, read, 0, '.', {"e-mail", "heartbeat"}},
         TrayState::Fine,
         "Kelvane: fine\nTture0 21.5 at 09:05, trigger 18\nOnOff0 4711, limit 4720\nfailed reads 0 of 6\n"
         "unchanged 0 of 6\nAlerts not delivered by: e-mail, heartbeat"},
        {"busy is not failing", TrayInputs{true, busy, read, 0, '.'}, TrayState::Fine,
         "Kelvane: fine\nTture0 21.5 at 09:05, trigger 18\nOnOff0 4711, limit 4720\nfailed reads 0 of 6\n"
         "unchanged 0 of 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // State and tooltip are checked separately, so a wrong state does not hide a wrong
        // tooltip.
        const TrayView v = TrayStatus(c.In);
        EXPECT_EQ(c.State, v.State);
        EXPECT_EQ(c.Tooltip, v.Tooltip);
    }
}

} // namespace
} // namespace kel::alerts
