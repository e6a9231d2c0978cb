#include "AlertEvents.h"

#include <array>

namespace kel::alerts {

namespace {

constexpr double SecondsPerDay = 86400.0;
// Date-times are days in a double: a stretch compared against its length may fall short by a
// rounding step, so half a millisecond counts as on time.
constexpr double Slack = 0.0005 / SecondsPerDay;

constexpr std::array<std::string_view, 7> EventNames = {
    "alarm_latched", "reads_failing", "data_stalled", "alarm_cleared", "reads_back", "reminder", "test",
};

bool FailedOutcome(CheckOutcome o) {
    return o == CheckOutcome::Failed || o == CheckOutcome::NotEvaluated;
}

} // namespace

std::string_view AlertEventName(AlertEventKind kind) {
    return EventNames.at(static_cast<std::size_t>(kind));
}

bool AlertEventFromName(std::string_view name, AlertEventKind& kind) {
    for (std::size_t i = 0; i < EventNames.size(); ++i) {
        if (EventNames[i] == name) {
            kind = static_cast<AlertEventKind>(i);
            return true;
        }
    }
    return false;
}

void AlertEvents::Latch(const CheckRecord& r, double now, std::vector<AlertEvent>& out) {
    IsLatched = true;
    LatchedAt = now;
    LastReminder = now;
    out.push_back({AlertEventKind::AlarmLatched, now, r, now});
}

std::vector<AlertEvent> AlertEvents::OnCheck(const CheckRecord& r, double now) {
    std::vector<AlertEvent> out;
    if (r.Outcome == CheckOutcome::Busy) {
        return Due(now);
    }
    LastState = r;
    if (r.Latched && !IsLatched) {
        Latch(r, now, out);
    } else if (!r.Latched && IsLatched) {
        // Cleared without the clear being passed on: the receivers still hear of it once.
        IsLatched = false;
        out.push_back({AlertEventKind::AlarmCleared, now, r, LatchedAt});
    }
    // The latch message names its cause; a failing or stalled state that latched the alarm in
    // this very check is not told twice.
    const bool latchedNow = !out.empty() && out.back().Kind == AlertEventKind::AlarmLatched;

    const bool failing = FailedOutcome(r.Outcome) && r.FailedChecks >= FailingAfterChecks;
    const bool read = r.Outcome == CheckOutcome::Read;
    const bool stalled = read && r.SameDataSeenCount >= StalledAfterSame;

    auto step = [&](Condition& c, bool bad, bool good, AlertEventKind badKind) {
        if (bad && !c.Bad) {
            c.Bad = true;
            if (!c.ReportedBad) {
                c.ReportedBad = true;
                if (!latchedNow) {
                    out.push_back({badKind, now, r, IsLatched ? LatchedAt : 0});
                }
            }
        } else if (good && c.Bad) {
            c.Bad = false;
            c.GoodSince = now;
            c.GoodRecord = r;
        }
    };
    step(Reads, failing, read, AlertEventKind::ReadsFailing);
    step(Data, stalled, read && !stalled, AlertEventKind::DataStalled);

    std::vector<AlertEvent> due = Due(now);
    out.insert(out.end(), due.begin(), due.end());
    return out;
}

std::vector<AlertEvent> AlertEvents::OnAlarm(const CheckRecord& state, double now) {
    std::vector<AlertEvent> out;
    LastState = state;
    if (state.Latched && !IsLatched) {
        Latch(state, now, out);
    }
    return out;
}

std::vector<AlertEvent> AlertEvents::OnLatchCleared(const CheckRecord& state, double now) {
    std::vector<AlertEvent> out;
    LastState = state;
    if (IsLatched) {
        IsLatched = false;
        CheckRecord s = state;
        s.Latched = false;
        out.push_back({AlertEventKind::AlarmCleared, now, s, LatchedAt});
    }
    return out;
}

std::vector<AlertEvent> AlertEvents::Due(double now) {
    std::vector<AlertEvent> out;
    const double hold = Options.HoldBackSeconds / SecondsPerDay - Slack;
    if (!Reads.Bad && Reads.ReportedBad && now - Reads.GoodSince >= hold) {
        Reads.ReportedBad = false;
        out.push_back({AlertEventKind::ReadsBack, Reads.GoodSince, Reads.GoodRecord, IsLatched ? LatchedAt : 0});
    }
    // Fresh data again only re-arms the stalled message: the page being read is news enough.
    if (!Data.Bad && Data.ReportedBad && now - Data.GoodSince >= hold) {
        Data.ReportedBad = false;
    }
    if (IsLatched && Options.ReminderMinutes > 0 &&
        now - LastReminder >= Options.ReminderMinutes * 60.0 / SecondsPerDay - Slack) {
        LastReminder = now;
        CheckRecord s = LastState;
        s.Latched = true;
        out.push_back({AlertEventKind::Reminder, now, s, LatchedAt});
    }
    return out;
}

} // namespace kel::alerts
