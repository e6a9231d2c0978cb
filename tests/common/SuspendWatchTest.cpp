#include "common/SuspendWatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct FakeClocks {
    int64_t Mono = 5000;
    int64_t Boot = 9000;
    kel::SleepClocks Seam() {
        return {[this] { return Mono; }, [this] { return Boot; }};
    }
};

// Would catch a watch that takes a wall-clock-like jump of both clocks, ordinary running time or
// a jitter between the two reads for a sleep, or that misses or miscounts a real one.
TEST(SuspendWatch, ReportsOnlyTheBootClockRunningAhead) {
    struct Step {
        std::string Name;
        int64_t MonoAdvance;
        int64_t BootAdvance;
        int64_t Slept;
    };
    const std::vector<Step> steps = {
        {"time passing on both clocks", 60000, 60000, 0},
        {"nothing passed", 0, 0, 0},
        {"jitter between the reads", 1000, 2400, 0},
        {"three hours asleep", 200, 3 * 3600 * 1000 + 200, 3 * 3600 * 1000},
        {"the sleep is reported once", 2000, 2000, 0},
        {"a short sleep over the threshold", 0, 1600, 1600},
        {"boot clock behind (never on a real machine)", 5000, 1000, 0},
    };
    FakeClocks c;
    kel::SuspendWatch watch(c.Seam(), kel::SuspendWatch::DefaultThresholdMs);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        c.Mono += s.MonoAdvance;
        c.Boot += s.BootAdvance;
        EXPECT_EQ(watch.Look(), s.Slept);
    }
    EXPECT_EQ(watch.BootNowMs(), c.Boot);
}

// Would catch a watch that counts a sleep from before it was made.
TEST(SuspendWatch, StartsFromTheClocksAtConstruction) {
    FakeClocks c;
    c.Boot += 10 * 3600 * 1000;
    kel::SuspendWatch watch(c.Seam());
    EXPECT_EQ(watch.Look(), 0);
}

// Would catch the system clocks read the wrong way round (boot behind monotonic) or in the wrong
// unit: on a running machine the boot clock is never behind, and both count milliseconds.
TEST(SuspendWatch, SystemClocksAreMillisecondsWithBootNotBehind) {
    const int64_t mono = kel::SystemMonotonicMs();
    const int64_t boot = kel::SystemBootMs();
    EXPECT_GE(boot + 5, mono);
    EXPECT_LT(boot - mono, int64_t{365} * 24 * 3600 * 1000);
    EXPECT_EQ(kel::SuspendWatch().Look(), 0);
}

} // namespace
