#pragma once
// Scales for the history chart: the range a chart opens on, and value axes with labels that
// tell their ticks apart.

#include <cstdint>
#include <vector>

namespace kel::history {

struct TimeRange {
    int64_t From = 0;
    int64_t To = 0;
    bool operator==(const TimeRange&) const = default;
};

// The range the chart opens on: the readings of the last year (times in ms, ascending as the log
// holds them) from the first to the last, with a little room on each side, and at least
// MinOpeningSpanMs wide (centred on the readings when they cover less). Without readings: the
// last day up to now.
inline constexpr int64_t MinOpeningSpanMs = 10 * 60 * 1000;
TimeRange OpeningRange(const std::vector<int64_t>& timesMs, int64_t nowMs);

// A value axis: its ends, the number of ticks (ends included) and the decimals its labels need
// so that no two read alike. The step between ticks is 1, 2, 2.5 or 5 times a power of ten.
struct ValueScale {
    double Min = 0;
    double Max = 1;
    int Ticks = 2;
    int Decimals = 0;
    double Step() const { return (Max - Min) / (Ticks - 1); }
};

// The scale for values from lo to hi: at least minSpan wide (a constant series gets the span
// centred on it), a little room beyond the values, five to nine ticks. wholeNumbers: the values
// are counts, so no step is below 1 and, when none is negative, the axis starts at 0 or above. lo > hi (no values): the fallback range.
ValueScale NiceScale(double lo, double hi, double minSpan, bool wholeNumbers, double fallbackLo, double fallbackHi);

} // namespace kel::history
