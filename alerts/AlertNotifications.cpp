/*
 * Turns checks and latch changes into desktop notifications. Its fields track the latch, the
 * current failing spell, and when a spell was last announced. OnCheck handles the reads topic
 * first, then passes the same record to OnAlarm, so a latch found in a check is told after any
 * reads notification of that check.
 */
#include "AlertNotifications.h"

#include "TrayStatus.h"
#include "common/Convert.h"
#include "common/Program.h"

namespace kel::alerts {

std::vector<Notification> AlertNotifications::OnCheck(const CheckRecord& r, char decimalSeparator) {
    std::vector<Notification> out;
    const bool failed = IsFailedRead(r.Outcome);
    if (failed && !Failing) {
        // A clock set back counts as time passed: the spell is announced rather than lost.
        const bool heldBack = AnnouncedOnce && r.Time >= LastFailingAnnounced &&
                              (r.Time - LastFailingAnnounced) * 1440.0 < ReadsHoldBackMinutes - 1e-6;
        // Times are days, so multiplying by 1440 gives minutes. Example: last announced at 10:00,
        // a new spell at 10:20 is 20 < 30 minutes and is held back, and its end then gives no
        // "reads back". At 10:30 it is announced.
        FailingAnnounced = !heldBack;
        if (FailingAnnounced) {
            AnnouncedOnce = true;
            LastFailingAnnounced = r.Time;
            out.push_back(
                {std::string(ProgramName) + ": reads failing",
                 std::string(r.Outcome == CheckOutcome::Failed ? "The page could not be fetched"
                                                               : "The page came back without a reading") +
                     " (failed reads " + IntToStr(r.FailedChecks) + " of " + IntToStr(ChecksToLatch) + ").",
                 Urgency::Normal, Topic::Reads});
        }
    }
    // A read ends the spell, but "reads back" goes out only if this spell was announced. Outcomes
    // that are neither read nor failed leave the spell as it is.
    if (r.Outcome == CheckOutcome::Read) {
        if (Failing && FailingAnnounced) {
            out.push_back({std::string(ProgramName) + ": reads back", "The page was read again.", Urgency::Low,
                           Topic::Reads});
        }
        Failing = false;
        FailingAnnounced = false;
    } else if (failed) {
        Failing = true;
    }
    std::vector<Notification> alarm = OnAlarm(r, decimalSeparator);
    out.insert(out.end(), alarm.begin(), alarm.end());
    return out;
}

std::vector<Notification> AlertNotifications::OnAlarm(const CheckRecord& r, char decimalSeparator) {
    std::vector<Notification> out;
    if (r.Latched && !Latched) {
        std::string body = "Cause: " + (r.Cause.empty() ? std::string("(not given)") : r.Cause) + ".";
        if (r.HaveReading) {
            body += " Tture0 " + FormatGeneral(r.Tture0, decimalSeparator) + ", trigger " + r.TriggerTture +
                    "; OnOff0 " + IntToStr(r.OnOff0) + ".";
        }
        out.push_back({std::string(ProgramName) + ": ALARM latched", body, Urgency::Critical});
    }
    // Copied from every record, so only the step from unlatched to latched notifies.
    Latched = r.Latched;
    return out;
}

std::vector<Notification> AlertNotifications::OnLatchCleared() {
    std::vector<Notification> out;
    // Nothing is sent when no latch is known here.
    if (Latched) {
        out.push_back(
            {std::string(ProgramName) + ": alarm cleared", "The alarm latch was cleared at the monitor.", Urgency::Normal});
    }
    Latched = false;
    return out;
}

} // namespace kel::alerts
