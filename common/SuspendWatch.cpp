/*
 * Reads the monotonic and boot clocks in milliseconds and measures sleep as how far the boot clock
 * ran ahead of the monotonic clock between looks.
 */
#include "SuspendWatch.h"

#include <time.h>

#include <utility>

namespace kel {

namespace {

int64_t ClockMs(clockid_t id) {
    struct timespec ts {};
    ::clock_gettime(id, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int64_t SystemMonotonicMs() {
    return ClockMs(CLOCK_MONOTONIC);
}

int64_t SystemBootMs() {
    return ClockMs(CLOCK_BOOTTIME);
}

SuspendWatch::SuspendWatch(SleepClocks clocks, int64_t thresholdMs)
    : Clocks(std::move(clocks)), ThresholdMs(thresholdMs) {
    LastMono = Clocks.MonotonicMs();
    LastBoot = Clocks.BootMs();
}

int64_t SuspendWatch::Look() {
    const int64_t mono = Clocks.MonotonicMs();
    const int64_t boot = Clocks.BootMs();
    // Boot advanced 62000 ms, monotonic 2000 ms: slept is 60000, above 1500, so it is returned.
    const int64_t slept = (boot - LastBoot) - (mono - LastMono);
    LastMono = mono;
    LastBoot = boot;
    return slept > ThresholdMs ? slept : 0;
}

} // namespace kel
