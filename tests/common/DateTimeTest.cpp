#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

namespace kel {
namespace {

struct EncodeCase {
    const char* Name;
    int Year, Month, Day, Hour, Minute;
    double Expected;
};

// Catches a wrong day zero, leap-year slips and a wrong sign convention before day zero.
TEST(EncodeDateTime, Table) {
    const EncodeCase cases[] = {
        {"day zero", 1899, 12, 30, 0, 0, 0},
        {"next day", 1899, 12, 31, 0, 0, 1},
        {"1900-01-01", 1900, 1, 1, 0, 0, 2},
        {"unix epoch", 1970, 1, 1, 0, 0, 25569},
        {"leap day 2000", 2000, 2, 29, 0, 0, 36585},
        {"known date", 2012, 6, 22, 0, 0, 41082},
        {"noon", 2012, 6, 22, 12, 0, 41082.5},
        {"six in the evening", 2012, 6, 22, 18, 0, 41082.75},
        {"day before zero", 1899, 12, 29, 0, 0, -1},
        {"time before zero subtracts", 1899, 12, 29, 6, 0, -1.25},
        {"first date", 1, 1, 1, 0, 0, -693593},
        {"last date", 9999, 12, 31, 0, 0, 2958465},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute));
    }
}

// Catches truncation when decoding (12:00:00.000 coming back as 11:59:59.999) and any date or
// time part lost between encoding and decoding, on both sides of day zero.
TEST(DecodeDateTime, RoundTripsToTheMillisecond) {
    const int dates[][3] = {{1899, 12, 30}, {1899, 12, 29}, {1, 1, 1},     {1900, 2, 28},
                            {2012, 6, 22},  {2024, 2, 29},  {9999, 12, 31}};
    const int times[][4] = {{0, 0, 0, 0},     {0, 0, 0, 1},      {12, 0, 0, 0},  {11, 59, 59, 999},
                            {6, 30, 15, 500}, {23, 59, 59, 999}, {17, 3, 1, 499}};
    for (const auto& d : dates) {
        for (const auto& t : times) {
            SCOPED_TRACE(std::to_string(d[0]) + "-" + std::to_string(d[1]) + "-" + std::to_string(d[2]) +
                         " " + std::to_string(t[0]) + ":" + std::to_string(t[1]) + ":" +
                         std::to_string(t[2]) + "." + std::to_string(t[3]));
            const DateTimeParts p = DecodeDateTime(EncodeDateTime(d[0], d[1], d[2], t[0], t[1], t[2], t[3]));
            EXPECT_EQ(d[0], p.Year);
            EXPECT_EQ(d[1], p.Month);
            EXPECT_EQ(d[2], p.Day);
            EXPECT_EQ(t[0], p.Hour);
            EXPECT_EQ(t[1], p.Minute);
            EXPECT_EQ(t[2], p.Second);
            EXPECT_EQ(t[3], p.Millisecond);
        }
    }
}

// Catches a decode that rounds up to 24:00 instead of moving to the next day.
TEST(DecodeDateTime, RoundsUpIntoTheNextDay) {
    const DateTimeParts p = DecodeDateTime(41082.9999999999);
    EXPECT_EQ(2012, p.Year);
    EXPECT_EQ(6, p.Month);
    EXPECT_EQ(23, p.Day);
    EXPECT_EQ(0, p.Hour);
    EXPECT_EQ(0, p.Millisecond);
}

// Catches a week day counted from the wrong origin or a negative remainder before day zero.
TEST(DecodeDateTime, DayOfWeek) {
    const struct {
        const char* Name;
        double Dt;
        int Expected;
    } cases[] = {
        {"day zero is Saturday", 0, 6},     {"day one is Sunday", 1, 0},
        {"2012-06-22 is Friday", 41082, 5}, {"day before zero is Friday", -1, 5},
        {"a week before zero", -7.5, 6},    {"1994-11-06 is Sunday", EncodeDateTime(1994, 11, 6), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, DecodeDateTime(c.Dt).DayOfWeek);
    }
}

// Catches undefined conversions of values no date-time can hold.
TEST(DecodeDateTime, ValuesOutsideTheCalendarGiveDayZero) {
    for (double dt : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -693594.0}) {
        SCOPED_TRACE(dt);
        const DateTimeParts p = DecodeDateTime(dt);
        EXPECT_EQ(1899, p.Year);
        EXPECT_EQ(12, p.Month);
        EXPECT_EQ(30, p.Day);
        EXPECT_EQ(0, p.Hour);
    }
}

// Catches acceptance of dates and times that do not exist, and rejection of real leap days.
TEST(EncodeDateTime, RejectsPartsThatNameNoRealDateOrTime) {
    const struct {
        const char* Name;
        int Y, Mo, D, H, Mi, S, Ms;
        bool Ok;
    } cases[] = {
        {"leap day 2024", 2024, 2, 29, 0, 0, 0, 0, true},
        {"leap day 2000", 2000, 2, 29, 0, 0, 0, 0, true},
        {"no leap day 1900", 1900, 2, 29, 0, 0, 0, 0, false},
        {"no leap day 2026", 2026, 2, 29, 0, 0, 0, 0, false},
        {"April 31", 2026, 4, 31, 0, 0, 0, 0, false},
        {"month 13", 2026, 13, 1, 0, 0, 0, 0, false},
        {"day 0", 2026, 1, 0, 0, 0, 0, 0, false},
        {"year 0", 0, 1, 1, 0, 0, 0, 0, false},
        {"year 10000", 10000, 1, 1, 0, 0, 0, 0, false},
        {"hour 24", 2026, 1, 1, 24, 0, 0, 0, false},
        {"minute 60", 2026, 1, 1, 0, 60, 0, 0, false},
        {"second 60", 2026, 1, 1, 0, 0, 60, 0, false},
        {"millisecond 1000", 2026, 1, 1, 0, 0, 0, 1000, false},
        {"negative minute", 2026, 1, 1, 0, -1, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        double out = 123;
        EXPECT_EQ(c.Ok, TryEncodeDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms, out));
        if (!c.Ok) {
            EXPECT_EQ(123, out);
            EXPECT_THROW(EncodeDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms), std::invalid_argument);
        }
    }
}

// Catches an hour taken from the wrong part of the fraction or rounded past 23.
TEST(HourOf, Table) {
    EXPECT_EQ(0, HourOf(41082));
    EXPECT_EQ(12, HourOf(41082.5));
    EXPECT_EQ(18, HourOf(41082.75));
    EXPECT_EQ(23, HourOf(41082.999999));
    EXPECT_EQ(6, HourOf(-1.25));
}

// Catches a wrong day or month name, missing zero padding and seconds rounded up from the
// milliseconds.
TEST(FormatRfc1123, Table) {
    const struct {
        const char* Name;
        double Dt;
        std::string Expected;
    } cases[] = {
        {"classic example", EncodeDateTime(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"midnight", EncodeDateTime(2012, 6, 22), "Fri, 22 Jun 2012 00:00:00 GMT"},
        {"milliseconds dropped", EncodeDateTime(2026, 1, 1, 23, 59, 59, 999),
         "Thu, 01 Jan 2026 23:59:59 GMT"},
        {"four-digit year", EncodeDateTime(1, 1, 1, 1, 2, 3), "Mon, 01 Jan 0001 01:02:03 GMT"},
        {"December", EncodeDateTime(2025, 12, 31, 12), "Wed, 31 Dec 2025 12:00:00 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, FormatRfc1123(c.Dt));
    }
}

// Catches acceptance of impossible dates and times or loose forms, and an output written on a
// rejected text.
TEST(TryParseDateTime, Table) {
    const struct {
        const char* Name;
        std::string Text;
        bool Ok;
        double Expected;
    } cases[] = {
        {"date only", "2026-02-28", true, EncodeDateTime(2026, 2, 28)},
        {"blank and minutes", "2026-02-28 13:45", true, EncodeDateTime(2026, 2, 28, 13, 45)},
        {"T and seconds", "2026-02-28T13:45:30", true, EncodeDateTime(2026, 2, 28, 13, 45, 30)},
        {"surrounding blanks", "  2026-02-28 13:45  ", true, EncodeDateTime(2026, 2, 28, 13, 45)},
        {"leap day", "2024-02-29", true, EncodeDateTime(2024, 2, 29)},
        {"last second of a day", "2026-12-31 23:59:59", true, EncodeDateTime(2026, 12, 31, 23, 59, 59)},
        {"empty", "", false, 0},
        {"blanks only", "   ", false, 0},
        {"February 30", "2026-02-30", false, 0},
        {"month 13", "2026-13-01", false, 0},
        {"month 0", "2026-00-10", false, 0},
        {"year 0", "0000-01-01", false, 0},
        {"hour 24", "2026-02-28 24:00", false, 0},
        {"minute 60", "2026-02-28 12:60", false, 0},
        {"second 60", "2026-02-28 12:00:60", false, 0},
        {"one-digit month", "2026-2-28", false, 0},
        {"two-digit year", "26-02-28", false, 0},
        {"slashes", "2026/02/28", false, 0},
        {"two blanks before time", "2026-02-28  13:45", false, 0},
        {"hour only", "2026-02-28 13", false, 0},
        {"colon without seconds", "2026-02-28 13:45:", false, 0},
        {"trailing letter", "2026-02-28x", false, 0},
        {"trailing word", "2026-02-28 13:45 x", false, 0},
        {"lower-case t", "2026-02-28t13:45", false, 0},
        {"leading tab", "\t2026-02-28", false, 0},
        {"one-digit hour", "2026-02-28 1:45", false, 0},
        {"sign in year", "+026-02-28", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        double out = 123;
        EXPECT_EQ(c.Ok, TryParseDateTime(c.Text, out));
        EXPECT_EQ(c.Ok ? c.Expected : 123, out);
    }
}

// Catches a current time taken in UTC instead of local time, or on the wrong day origin.
TEST(LocalNow, FollowsTheLocalZone) {
    // A zone five hours east of UTC without daylight saving.
    setenv("TZ", "XST-5", 1);
    tzset();
    auto unixDays = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return static_cast<double>(ms) / 86400000.0 + 25569 + 5.0 / 24;
    };
    const double before = unixDays();
    const double now = LocalNow();
    const double after = unixDays();
    EXPECT_GE(now, before - 0.001 / 86400);
    EXPECT_LE(now, after + 0.001 / 86400);
}

// Catches a conversion to UTC that shifts the wrong way, ignores daylight saving on the date
// itself (rather than today), or drops the fraction of the day.
TEST(LocalToUtcSeconds, Table) {
    // Central Europe: one hour east of UTC in winter, two in summer.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const struct {
        const char* Name;
        double Local;
        int64_t Utc;
    } cases[] = {
        {"winter", EncodeDateTime(2026, 12, 14, 17, 13, 57), 1797264000 + 13 * 60 + 57},
        {"summer", EncodeDateTime(2026, 7, 1, 12, 0, 0), 1782900000},
        {"half a second rounds up", EncodeDateTime(2026, 12, 14, 17, 0, 0, 500), 1797264001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Utc, LocalToUtcSeconds(c.Local));
    }
}

} // namespace
} // namespace kel
