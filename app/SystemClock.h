#pragma once
// The real clock: the local wall-clock time.

#include "common/DateTime.h"
#include "common/Seams.h"

namespace kel {

class SystemClock : public Clock {
public:
    double Now() const override { return LocalNow(); }
    int Hour() const override { return HourOf(LocalNow()); }
};

} // namespace kel
