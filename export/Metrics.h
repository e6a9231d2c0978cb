#pragma once
// What the checks so far came to, as a metrics scraper sees it, and its text in the exposition
// format that scrapers read (version 0.0.4). Plain C++: the server that answers scrapes only
// hands out the text made here after each check.

#include "monitor/CheckRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kel {

inline constexpr const char* ExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricsState {
    // Checks so far by outcome, indexed by CheckOutcome.
    std::array<uint64_t, 4> Checks{};
    // Beeps so far (a latched alarm's within the sounding hours, and "Test Beep").
    uint64_t Beeps = 0;

    // The monitor's state after the latest check; false until a first check has reported.
    bool HaveCheck = false;
    int32_t OnOff0Limit = NoOnOff0Limit;
    std::string TriggerTture; // the trigger box's text
    bool Latched = false;
    std::string Cause; // 8-bit text as the cause label shows it
    int32_t FailedChecks = 0;
    int SameDataSeenCount = 0;

    // The latest reading, kept through the checks that read nothing.
    bool HaveReading = false;
    double Tture0 = 0;
    int32_t OnOff0 = 0;
    double LastReadUnixTime = 0; // seconds since 1970-01-01 UTC

    bool operator==(const MetricsState&) const = default;
};

// Folds check records into a MetricsState. The time of a read is taken from the clock given
// (seconds since 1970-01-01 UTC) when its record arrives, right after the check ended: the
// record's own time is local wall-clock time, which does not map to one instant around a
// daylight-saving change.
class MetricsRecorder {
public:
    explicit MetricsRecorder(std::function<double()> unixNow);

    void Add(const CheckRecord& record);
    void AddBeep() { ++Current.Beeps; }
    const MetricsState& State() const { return Current; }

private:
    std::function<double()> UnixNow;
    MetricsState Current;
};

// Seconds since 1970-01-01 UTC from the system clock.
double SystemUnixTime();

// The exposition text of a state. Every series carries the site label when site is not empty;
// site and cause are 8-bit texts in the program's code page and go out as UTF-8. Gauges that
// have no value yet (no check, no reading, no OnOff0 limit) are left out rather than given NaN,
// so that alert rules never compare against a value that was never read.
std::string ExpositionText(const MetricsState& state, std::string_view site);

// A label value with backslash, double quote and line feed escaped as the format asks.
std::string EscapeLabelValue(std::string_view utf8);

// A sample value: shortest round-trip decimal, "NaN", "+Inf" or "-Inf".
std::string FormatSampleValue(double value);

} // namespace kel
