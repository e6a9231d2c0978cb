#pragma once
// The real clock. The hour of day is the local wall-clock hour. The date-time that the limit
// creep measures elapsed time with is the local time at start-up carried forward by a steady
// clock: only differences of it are ever used, and a wall clock that jumps (the end of summer
// time, a manual or network correction) would otherwise make the limit fall below an
// unchanged count and raise a false alarm, or jump ahead and hide a real one.

#include "common/DateTime.h"
#include "form/Seams.h"

#include <chrono>

namespace kel {

class SystemClock : public Clock {
public:
    using Steady = std::chrono::steady_clock;

    double Now() const override { return NowFrom(Steady::now()); }
    int Hour() const override { return HourOf(LocalNow()); }

    // The date-time for a reading of the steady clock.
    double NowFrom(Steady::time_point t) const {
        const std::chrono::duration<double, std::milli> elapsed = t - StartSteady;
        return StartLocal + elapsed.count() / MsPerDay;
    }

private:
    static constexpr double MsPerDay = 86400000.0;
    Steady::time_point StartSteady = Steady::now();
    double StartLocal = LocalNow();
};

} // namespace kel
