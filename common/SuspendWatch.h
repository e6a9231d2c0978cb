#pragma once
// Notices that the machine slept. The monotonic clock (what the toolkit's timers count on) stops
// while the machine is suspended; the boot clock runs on through the sleep. When the boot clock
// has moved on by clearly more than the monotonic clock since the last look, the difference is
// the time slept. A wall clock set back or forward moves neither, so it is never taken for a
// sleep.

#include <cstdint>
#include <functional>

namespace kel {

// Milliseconds from any start, never set: CLOCK_MONOTONIC and CLOCK_BOOTTIME.
int64_t SystemMonotonicMs();
int64_t SystemBootMs();

struct SleepClocks {
    std::function<int64_t()> MonotonicMs = SystemMonotonicMs;
    std::function<int64_t()> BootMs = SystemBootMs;
};

class SuspendWatch {
public:
    // Below this gap between the two clocks a look reports no sleep (the clocks are read one
    // after the other, and a busy machine may be slow between them).
    static constexpr int64_t DefaultThresholdMs = 1500;

    explicit SuspendWatch(SleepClocks clocks = {}, int64_t thresholdMs = DefaultThresholdMs);

    // The milliseconds slept since the previous look (or since construction), or 0 when the boot
    // clock has not run ahead of the monotonic clock by more than the threshold.
    int64_t Look();

    // The boot clock now: the time that has really passed, a sleep included.
    int64_t BootNowMs() const { return Clocks.BootMs(); }

private:
    SleepClocks Clocks;
    int64_t ThresholdMs;
    int64_t LastMono = 0;
    int64_t LastBoot = 0;
};

} // namespace kel
