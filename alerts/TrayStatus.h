#pragma once
// What the tray icon shows: its state (its colour) and its tooltip, from the monitor's state
// after the latest check.

#include "monitor/CheckRecord.h"

#include <optional>
#include <vector>
#include <string>

namespace kel::alerts {

enum class TrayState {
    NotChecked,   // no check has ended yet this run
    Fine,         // the latest check read the page and the alarm is not latched
    AlarmLatched, // the alarm is latched (beeping and flashing)
    FailingReads, // not latched, but the latest check produced no usable page
};

// The checks in a row that latch the alarm: failed reads, or the freshness line unchanged.
inline constexpr int ChecksToLatch = 6;

struct TrayInputs {
    bool Checked = false; // a check has ended this run
    // The monitor's state now (latch and cause included); Outcome is the latest check's.
    CheckRecord Now;
    std::optional<CheckRecord> LastReading; // the latest check that read the page
    double SnoozeUntil = 0;                 // local date-time the beep is silenced until; 0 when not
    char DecimalSeparator = '.';
    std::vector<std::string> ChannelsFailing; // alert channels that keep failing ("e-mail", ...)
};

struct TrayView {
    TrayState State = TrayState::NotChecked;
    std::string Tooltip; // lines separated by LF, in the program's code page
    bool operator==(const TrayView&) const = default;
};

TrayView TrayStatus(const TrayInputs& in);

// "HH:MM" of a local date-time.
std::string ClockTime(double localTime);

} // namespace kel::alerts
