#include "AxisScale.h"

#include <algorithm>
#include <cmath>

namespace kel::history {

namespace {

constexpr int64_t YearMs = 365LL * 24 * 3600 * 1000;
constexpr int64_t DayMs = 24LL * 3600 * 1000;

} // namespace

TimeRange OpeningRange(const std::vector<int64_t>& timesMs, int64_t nowMs) {
    const int64_t since = nowMs - YearMs;
    const auto first = std::lower_bound(timesMs.begin(), timesMs.end(), since);
    if (first == timesMs.end()) {
        return {nowMs - DayMs, nowMs};
    }
    // A clock set back leaves later times before earlier ones: take the extremes.
    const auto [lo, hi] = std::minmax_element(first, timesMs.end());
    int64_t from = *lo;
    int64_t to = *hi;
    const int64_t room = (to - from) / 50;
    from -= room;
    to += room;
    if (to - from < MinOpeningSpanMs) {
        const int64_t middle = from + (to - from) / 2;
        from = middle - MinOpeningSpanMs / 2;
        to = from + MinOpeningSpanMs;
    }
    return {from, to};
}

ValueScale NiceScale(double lo, double hi, double minSpan, bool wholeNumbers, double fallbackLo, double fallbackHi) {
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) {
        lo = fallbackLo;
        hi = fallbackHi;
    }
    if (hi - lo < minSpan) {
        const double middle = lo + (hi - lo) / 2;
        lo = middle - minSpan / 2;
        hi = middle + minSpan / 2;
    }
    const double lowest = lo;
    const double room = (hi - lo) * 0.02;
    lo -= room;
    hi += room;
    // Five to nine ticks: the step is the first of 1, 2, 2.5, 5 x 10^k at or above a sixth of the
    // span.
    const double raw = (hi - lo) / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double mantissa = 1;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        mantissa = m;
        if (m * power >= raw * (1 - 1e-9)) {
            break;
        }
    }
    double step = mantissa * power;
    if (wholeNumbers && step < 1) {
        step = 1;
        mantissa = 1;
    }
    ValueScale s;
    s.Min = std::floor(lo / step + 1e-9) * step;
    if (wholeNumbers && lowest >= 0) {
        s.Min = std::max(s.Min, 0.0); // counts are never below zero
    }
    s.Max = std::ceil(hi / step - 1e-9) * step;
    s.Ticks = static_cast<int>(std::lround((s.Max - s.Min) / step)) + 1;
    // A step of 2.5 x 10^k needs one decimal more than its power of ten.
    s.Decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)) + (mantissa == 2.5 ? 1 : 0));
    return s;
}

} // namespace kel::history
