// The calendar soak's stand-in for a suspend: preloaded before libfaketime, it adds the number of
// seconds written in the file named by KELVANE_SOAK_BOOT_OFFSET_FILE to CLOCK_BOOTTIME and leaves
// every other clock to the next library (libfaketime, then the C library). libfaketime fakes the
// boot clock exactly as the monotonic clock, so on its own it cannot show a machine that slept:
// the boot clock running on while the monotonic clock stood still. The file is read again at
// most once a second. A tool for the soak only; the program never loads it by itself.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime NextClockGettime() {
    static ClockGettime next = nullptr;
    if (!next) {
        next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    }
    return next;
}

long long BootOffsetNs() {
    static long long offset = 0;
    static time_t readAt = -1;
    struct timespec now {};
    if (NextClockGettime()(CLOCK_MONOTONIC_RAW, &now) != 0 || now.tv_sec == readAt) {
        return offset;
    }
    readAt = now.tv_sec;
    const char* name = getenv("KELVANE_SOAK_BOOT_OFFSET_FILE");
    FILE* f = name ? fopen(name, "re") : nullptr;
    if (!f) {
        return offset;
    }
    long long seconds = 0;
    if (fscanf(f, "%lld", &seconds) == 1) {
        offset = seconds * 1000000000LL;
    }
    fclose(f);
    return offset;
}

} // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    const int rc = NextClockGettime()(id, ts);
    if (rc == 0 && id == CLOCK_BOOTTIME) {
        const long long ns = static_cast<long long>(ts->tv_sec) * 1000000000LL + ts->tv_nsec + BootOffsetNs();
        ts->tv_sec = static_cast<time_t>(ns / 1000000000LL);
        ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
    }
    return rc;
}
