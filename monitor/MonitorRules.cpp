/*
 * Holds the monitor's rules as plain functions. Their arithmetic runs in 64-bit or unsigned 32-bit
 * form, so overflow either wraps by design or is refused with nullopt or PlatformError.
 */
#include "MonitorRules.h"

#include "form/Seams.h"

#include <cmath>
#include <limits>

namespace kel {

std::optional<int32_t> CheckIntervalMs(int32_t minutes) {
    const int64_t ms = int64_t{minutes} * 60000;
    if (ms < 0 || ms > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(ms);
}

int32_t ElapsedCreepUnits(double now, double previous) {
    // For example, 0.5 days gives 722.5, truncated to 722. A small backward step such as -0.0005
    // days gives -0.72, which truncates to 0.
    const double units = std::trunc((now - previous) * 1445.0);
    // NaN fails both comparisons and is refused with the out-of-range values
    if (!(units >= std::numeric_limits<int32_t>::min() && units <= std::numeric_limits<int32_t>::max())) {
        throw PlatformError(RangeCheckError);
    }
    return static_cast<int32_t>(units);
}

CreepTiming CreepTimingOf(double now, double previous, int32_t elapsed) {
    // Tested before elapsed, so a small backward step whose units truncate to 0 is reported as
    // ClockBack rather than Early.
    if (now < previous) {
        return CreepTiming::ClockBack;
    }
    return elapsed >= 1 ? CreepTiming::OnTime : CreepTiming::Early;
}

int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t CreptLimit(int32_t limit, int32_t creep, int32_t elapsed) {
    // Unsigned multiplication and addition wrap modulo 2^32 and convert back. For example, limit
    // 41, creep 2 and 3 units give 47.
    const uint32_t added = static_cast<uint32_t>(creep) * static_cast<uint32_t>(elapsed);
    return static_cast<int32_t>(static_cast<uint32_t>(limit) + added);
}

uint8_t NextSameDataSeenCount(uint8_t count, bool sameAsLast) {
    if (!sameAsLast) {
        return 0;
    }
    return count == std::numeric_limits<uint8_t>::max() ? count : static_cast<uint8_t>(count + 1);
}

bool SoundPeriodValuesOK(int32_t fromHour, int32_t toHour) {
    return fromHour <= toHour && fromHour >= 0 && fromHour <= 24 && toHour >= 0 && toHour <= 24;
}

bool SoundAllowedAt(int hour, int32_t fromHour, int32_t toHour) {
    if (fromHour == toHour) {
        return true;
    }
    // From 20 to 24, hours 20 to 23 sound; from 8 to 22, hour 8 sounds and hour 22 is silent.
    if (toHour == 24) {
        return hour >= fromHour;
    }
    return fromHour <= hour && hour < toHour;
}

} // namespace kel
