#pragma once
// The monitor's decisions as plain functions over values: check interval, limit creep, stalled
// count and sounding window. Monitor applies them to the window; tests drive them by tables.

#include <cstdint>
#include <optional>

namespace kel {

// The check timer's interval for a number of minutes, or nothing when minutes x 60000 is
// negative or does not fit a signed 32-bit millisecond count (above 35791 minutes).
std::optional<int32_t> CheckIntervalMs(int32_t minutes);

// Elapsed limit-creep units between two date-times (days x 1445, truncated toward zero).
// Throws PlatformError(RangeCheckError) when the result leaves the signed 32-bit range.
int32_t ElapsedCreepUnits(double now, double previous);

// How an evaluation stands to the previous one on the creep clock.
enum class CreepTiming {
    // A whole unit or more later: the limit creeps and the OnOff0 count is tested against it.
    OnTime,
    // Less than one unit later: the creep, the OnOff0 test and the limit's restart wait for the
    // next evaluation a whole unit or more after the previous one, so the time that passed counts
    // there instead of being truncated away.
    Early,
    // The clock now stands before the previous evaluation (set back, or the local time's autumn
    // change): the time that passed is unknown, so nothing is tested and the limit starts afresh
    // from this count and this time.
    ClockBack,
};

// The timing of an evaluation at now after one at previous, given the elapsed units between them
// (ElapsedCreepUnits).
CreepTiming CreepTimingOf(double now, double previous, int32_t elapsed);

// limit + creep x elapsed in 32-bit arithmetic that wraps instead of overflowing.
int32_t CreptLimit(int32_t limit, int32_t creep, int32_t elapsed);

// a + b wrapping in 32 bits.
int32_t WrappingAdd(int32_t a, int32_t b);

// The stalled count after one more reading: one up when the freshness line repeated (stopping at
// 255, so a remote that stays stalled stays reported), else 0.
uint8_t NextSameDataSeenCount(uint8_t count, bool sameAsLast);

// A start and end hour of the sounding window are valid when 0 <= start <= end <= 24.
bool SoundPeriodValuesOK(int32_t fromHour, int32_t toHour);

// Whether a beep may sound at this hour (0 to 23): equal hours mean no muting, an end of 24 means
// from the start to midnight, otherwise start <= hour < end.
bool SoundAllowedAt(int hour, int32_t fromHour, int32_t toHour);

} // namespace kel
