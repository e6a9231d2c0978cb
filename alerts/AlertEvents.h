#pragma once
// Which events the course of the checks calls for beyond the desk (e-mail, push, webhooks): the
// alarm latched, reads failing, data stalled, the alarm cleared, reads back, and a reminder while
// the latch stands. Plain values in (the check record and the local date-time now), events out.
//
// No flood: the bad news (latched, failing, stalled) already takes six checks in a row to arise
// and goes out at once; good news (reads back, data fresh again) is held back for HoldBackSeconds
// and dropped when the bad state returns within that time, so a flapping page gives one message
// per lasting change, never one per check. The latch is the operator's to clear and never flaps.

#include "monitor/CheckRecord.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kel::alerts {

enum class AlertEventKind : uint8_t {
    AlarmLatched,
    ReadsFailing,
    DataStalled,
    AlarmCleared,
    ReadsBack,
    Reminder,
    Test,
};

// "alarm_latched", "reads_failing", "data_stalled", "alarm_cleared", "reads_back", "reminder",
// "test": the names in webhook bodies and in the outbox.
std::string_view AlertEventName(AlertEventKind kind);
// The kind of a name AlertEventName gives; false for any other text.
bool AlertEventFromName(std::string_view name, AlertEventKind& kind);

struct AlertEvent {
    AlertEventKind Kind = AlertEventKind::AlarmLatched;
    double Time = 0;      // local date-time the event arose
    CheckRecord State;    // the monitor's state then (cause, reading, counts)
    double LatchedAt = 0; // for a reminder: local date-time the latch began (0 when not known)
    bool operator==(const AlertEvent&) const = default;
};

struct AlertEventOptions {
    int HoldBackSeconds = 600; // good news waits this long for the state to hold
    int ReminderMinutes = 0;   // 0: no reminders
};

// The checks in a row without a usable page that make reads "failing", and the times in a row the
// freshness line came back unchanged that make data "stalled": the monitor's own latch counts.
inline constexpr int FailingAfterChecks = 6;
inline constexpr int StalledAfterSame = 6;

class AlertEvents {
public:
    explicit AlertEvents(AlertEventOptions options = {}) : Options(options) {}

    // After each check (Busy outcomes change nothing), with the local date-time now.
    std::vector<AlertEvent> OnCheck(const CheckRecord& record, double now);
    // The alarm latched outside a check (the local alarm button), with the state then.
    std::vector<AlertEvent> OnAlarm(const CheckRecord& state, double now);
    // The operator cleared the latch; state is the monitor's state after the clear.
    std::vector<AlertEvent> OnLatchCleared(const CheckRecord& state, double now);
    // Held-back news whose time has come, and a reminder when one is due. Call it every few
    // seconds (the delivery side does, on its own thread); OnCheck calls it too.
    std::vector<AlertEvent> Due(double now);

    bool Latched() const { return IsLatched; }

private:
    struct Condition {
        bool Bad = false;          // as the latest check found it
        bool ReportedBad = false;  // as the receivers were last told
        double GoodSince = 0;      // local date-time the latest good stretch began
        CheckRecord GoodRecord;    // the check that began it
    };
    void Latch(const CheckRecord& r, double now, std::vector<AlertEvent>& out);

    AlertEventOptions Options;
    bool IsLatched = false;
    double LatchedAt = 0;
    double LastReminder = 0;
    CheckRecord LastState;
    Condition Reads;
    Condition Data;
};

} // namespace kel::alerts
