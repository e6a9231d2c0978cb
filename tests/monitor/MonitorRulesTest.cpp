#include "monitor/MonitorRules.h"

#include "form/Seams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kel {
namespace {

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();

// Catches an interval that wraps (71583 minutes becoming 12.7 seconds) or a negative interval
// reaching the timer.
TEST(MonitorRules, CheckIntervalMsRefusesProductsOutsideSigned32Bits) {
    struct Case {
        const char* Name;
        int32_t Minutes;
        std::optional<int32_t> Expected;
    };
    const std::vector<Case> cases = {
        {"zero stops", 0, 0},
        {"one minute", 1, 60000},
        {"fifteen", 15, 900000},
        {"largest that fits", 35791, 2147460000},
        {"first that overflows", 35792, std::nullopt},
        {"wraps to 12.7 s if unchecked", 71583, std::nullopt},
        {"negative", -5, std::nullopt},
        {"most negative", Int32Min, std::nullopt},
        {"largest", Int32Max, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CheckIntervalMs(c.Minutes), c.Expected);
    }
}

// Catches rounding instead of truncation toward zero, and a missing range check.
TEST(MonitorRules, ElapsedCreepUnitsTruncateTowardZeroAndRangeCheck) {
    const double base = 46095.5; // a date-time in 2026
    struct Case {
        const char* Name;
        double DaysLater;
        int32_t Expected;
    };
    const std::vector<Case> cases = {
        {"same moment", 0.0, 0},
        {"just under one unit", 0.99 / 1445, 0},
        {"thirty and a half units", 30.5 / 1445, 30},
        {"one day is 1445 units", 1.0, 1445},
        {"backwards truncates toward zero", -30.5 / 1445, -30},
        {"just under one unit backwards", -0.99 / 1445, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ElapsedCreepUnits(base + c.DaysLater, base), c.Expected);
    }
    // from the zero date-time to today still fits
    EXPECT_EQ(ElapsedCreepUnits(46095.0, 0.0), 46095 * 1445);
    EXPECT_THROW(ElapsedCreepUnits(2.0e6, 0.0), PlatformError);
    EXPECT_THROW(ElapsedCreepUnits(0.0, 2.0e6), PlatformError);
    try {
        ElapsedCreepUnits(std::numeric_limits<double>::quiet_NaN(), 0.0);
        FAIL() << "NaN accepted";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), RangeCheckError);
    }
}

// Catches an evaluation less than a unit after the last one counted as on time (its truncated
// zero units would test the count against an unmoved limit), and a clock set back taken for an
// early check (which would leave the creep clock in the future, so no test for as long as it was
// set back).
TEST(MonitorRules, CreepTimingOfEvaluations) {
    const double base = 46095.5;
    struct Case {
        const char* Name;
        double UnitsLater;
        CreepTiming Expected;
    };
    const std::vector<Case> cases = {
        {"same moment", 0.0, CreepTiming::Early},
        {"just under one unit", 0.99, CreepTiming::Early},
        {"one unit", 1.01, CreepTiming::OnTime},
        {"fifteen minutes", 15.05, CreepTiming::OnTime},
        {"a moment back", -0.01, CreepTiming::ClockBack},
        {"an hour back", -60.2, CreepTiming::ClockBack},
        {"two years back", -2.0 * 365 * 1445, CreepTiming::ClockBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const double now = base + c.UnitsLater / 1445.0;
        EXPECT_EQ(CreepTimingOf(now, base, ElapsedCreepUnits(now, base)), c.Expected);
    }
}

// Catches signed overflow (undefined behaviour) or saturation where 32-bit wrapping is the rule.
TEST(MonitorRules, CreptLimitWrapsIn32Bits) {
    struct Case {
        const char* Name;
        int32_t Limit, Creep, Elapsed, Expected;
    };
    const std::vector<Case> cases = {
        {"plain", 100, 2, 30, 160},
        {"no creep", 100, 0, 5000, 100},
        {"backwards", 5, 2, -3, -1},
        {"wraps past the top", Int32Max, 1, 1, Int32Min},
        {"product wraps", 0, 100000, 100000, 1410065408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CreptLimit(c.Limit, c.Creep, c.Elapsed), c.Expected);
    }
    EXPECT_EQ(WrappingAdd(Int32Max, 1), Int32Min);
    EXPECT_EQ(WrappingAdd(-1000, 1), -999);
}

// Catches the 8-bit count wrapping from 255 to 0, which would clear a stalled alarm.
TEST(MonitorRules, SameDataSeenCountStopsAt255) {
    EXPECT_EQ(NextSameDataSeenCount(0, true), 1);
    EXPECT_EQ(NextSameDataSeenCount(254, true), 255);
    EXPECT_EQ(NextSameDataSeenCount(255, true), 255);
    EXPECT_EQ(NextSameDataSeenCount(255, false), 0);
    EXPECT_EQ(NextSameDataSeenCount(6, false), 0);
}

// Catches off-by-one hours at the window's ends and the two special forms (equal hours, end 24).
TEST(MonitorRules, SoundingWindowByHour) {
    struct Case {
        const char* Name;
        int32_t From, To;
        int Hour;
        bool Allowed;
    };
    const std::vector<Case> cases = {
        {"8-18 before start", 8, 18, 7, false}, {"8-18 at start", 8, 18, 8, true},
        {"8-18 last hour", 8, 18, 17, true},    {"8-18 at end", 8, 18, 18, false},
        {"8-18 midnight", 8, 18, 0, false},     {"22-24 before", 22, 24, 21, false},
        {"22-24 start", 22, 24, 22, true},      {"22-24 last hour", 22, 24, 23, true},
        {"22-24 midnight", 22, 24, 0, false},   {"0-24 midnight", 0, 24, 0, true},
        {"0-24 last hour", 0, 24, 23, true},    {"5-5 night", 5, 5, 3, true},
        {"5-5 afternoon", 5, 5, 15, true},      {"0-0 any", 0, 0, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SoundAllowedAt(c.Hour, c.From, c.To), c.Allowed);
    }
}

// Catches accepting a start after the end or an hour outside 0 to 24.
TEST(MonitorRules, SoundPeriodValidity) {
    struct Case {
        const char* Name;
        int32_t From, To;
        bool Ok;
    };
    const std::vector<Case> cases = {
        {"defaults", 8, 18, true},          {"equal", 8, 8, true},
        {"whole day", 0, 24, true},         {"24 24", 24, 24, true},
        {"start after end", 20, 18, false}, {"no item", -1, 18, false},
        {"end 25", 8, 25, false},           {"both 25", 25, 25, false},
        {"end none", 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SoundPeriodValuesOK(c.From, c.To), c.Ok);
    }
}

} // namespace
} // namespace kel
