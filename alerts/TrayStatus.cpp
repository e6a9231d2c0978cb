/*
 * Derives the tray icon's state and tooltip from one snapshot of inputs. The state is settled
 * first, with the latch ranking above "not checked" and above failing reads. The tooltip then adds
 * lines for the last reading, the counters, the snooze and the failing channels, each only when it
 * applies.
 */
#include "TrayStatus.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/Program.h"

#include <cstdio>

namespace kel::alerts {

std::string ClockTime(double localTime) {
    const DateTimeParts p = DecodeDateTime(localTime);
    // "HH:MM" plus its terminator fits the 8 bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", p.Hour, p.Minute);
    return buf;
}

TrayView TrayStatus(const TrayInputs& in) {
    TrayView v;
    const CheckRecord& now = in.Now;
    // No check yet means not failing, whatever Outcome holds.
    const bool failing =
        in.Checked && IsFailedRead(now.Outcome);
    // Tested before Checked, so a latch shows even before any check of this run has ended.
    if (now.Latched) {
        v.State = TrayState::AlarmLatched;
    } else if (!in.Checked) {
        v.State = TrayState::NotChecked;
    } else if (failing) {
        v.State = TrayState::FailingReads;
    } else {
        v.State = TrayState::Fine;
    }

    std::string t = std::string(ProgramName) + ": ";
    switch (v.State) {
    case TrayState::NotChecked:
        t += "not checked yet";
        break;
    case TrayState::Fine:
        t += "fine";
        break;
    case TrayState::AlarmLatched:
        t += "ALARM latched";
        if (!now.Cause.empty()) {
            t += " (" + now.Cause + ")";
        }
        break;
    case TrayState::FailingReads:
        t += "reads failing";
        break;
    }
    if (in.LastReading) {
        const CheckRecord& r = *in.LastReading;
        // The value and its time come from the last record that had a reading, while the trigger
        // and limit come from the state now. After failed reads, the tooltip therefore shows the
        // old Tture0 beside the current trigger.
        t += "\nTture0 " + FormatGeneral(r.Tture0, in.DecimalSeparator) + " at " + ClockTime(r.Time) +
             ", trigger " + (now.TriggerTture.empty() ? std::string("(none)") : now.TriggerTture);
        t += "\nOnOff0 " + IntToStr(r.OnOff0) + ", " +
             (now.OnOff0Limit == NoOnOff0Limit ? std::string("no limit yet")
                                               : "limit " + IntToStr(now.OnOff0Limit));
    } else if (in.Checked) {
        t += "\nNo reading yet";
    }
    if (in.Checked) {
        t += "\nfailed reads " + IntToStr(now.FailedChecks) + " of " + IntToStr(ChecksToLatch);
        t += "\nunchanged " + IntToStr(now.SameDataSeenCount) + " of " + IntToStr(ChecksToLatch);
    }
    // 0 means the beep is not silenced.
    if (in.SnoozeUntil != 0) {
        t += "\nBeep silenced until " + ClockTime(in.SnoozeUntil);
    }
    if (!in.ChannelsFailing.empty()) {
        t += "\nAlerts not delivered by: ";
        for (std::size_t i = 0; i < in.ChannelsFailing.size(); ++i) {
            // A comma goes before every name but the first: "e-mail, push".
            t += (i ? ", " : "") + in.ChannelsFailing[i];
        }
    }
    v.Tooltip = t;
    return v;
}

} // namespace kel::alerts
