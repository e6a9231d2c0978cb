#include "history/AxisScale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

using kel::history::NiceScale;
using kel::history::OpeningRange;
using kel::history::TimeRange;
using kel::history::ValueScale;

namespace {

constexpr int64_t Min = 60 * 1000;
constexpr int64_t Hour = 60 * Min;
constexpr int64_t Day = 24 * Hour;
constexpr int64_t Now = 1'800'000'000'000;

std::vector<std::string> Labels(const ValueScale& s) {
    std::vector<std::string> labels;
    for (int i = 0; i < s.Ticks; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", s.Decimals, s.Min + i * s.Step());
        labels.emplace_back(text);
    }
    return labels;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) {
        s += (s.empty() ? "" : " ") + p;
    }
    return s;
}

} // namespace

// Would catch the chart opening on the last day while the readings cover a few minutes (a
// one-pixel sliver on a first day), a range that leaves readings out, or one that a reading
// older than a year or a clock set back stretches.
TEST(OpeningRange, HoldsTheReadings) {
    struct Case {
        const char* Name;
        std::vector<int64_t> Times;
        TimeRange Expected;
    };
    const std::vector<Case> cases = {
        {"no readings: the last day", {}, {Now - Day, Now}},
        {"only readings older than a year: the last day", {Now - 400 * Day, Now - 380 * Day}, {Now - Day, Now}},
        {"one reading: ten minutes around it", {Now - Hour}, {Now - Hour - 5 * Min, Now - Hour + 5 * Min}},
        {"three minutes of readings: ten minutes around them",
         {Now - 4 * Min, Now - 3 * Min, Now - Min},
         {Now - 7 * Min - Min / 2, Now + 2 * Min + Min / 2}},
        {"a day of readings from first to last with a fiftieth on each side",
         {Now - 50 * Hour, Now - 26 * Hour, Now - 2 * Hour},
         {Now - 50 * Hour - 48 * Hour / 50, Now - 2 * Hour + 48 * Hour / 50}},
        {"an old month is left out",
         {Now - 500 * Day, Now - 2 * Hour, Now - Hour},
         {Now - 2 * Hour - Hour / 50, Now - Hour + Hour / 50}},
        {"a clock set back: the extremes",
         {Now - 3 * Hour, Now - Hour, Now - 4 * Hour},
         {Now - 4 * Hour - 3 * Hour / 50, Now - Hour + 3 * Hour / 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TimeRange r = OpeningRange(c.Times, Now);
        EXPECT_EQ(r.From, c.Expected.From);
        EXPECT_EQ(r.To, c.Expected.To);
    }
}

// Would catch axis labels that repeat ("100 100 100 100" for a constant counter), a scale that
// leaves values out, steps of counts below one, or a tick count a chart cannot draw.
TEST(NiceScale, LabelsTellTheTicksApartAndCoverTheValues) {
    struct Case {
        const char* Name;
        double Lo, Hi, MinSpan;
        bool Whole;
        const char* Expected; // the labels, or "" to check only the rules
    };
    const Case cases[] = {
        {"constant counter", 100, 100, 4, true, "97 98 99 100 101 102 103"},
        {"counter rising by one", 100, 101, 4, true, "98 99 100 101 102 103"},
        {"constant temperature", 21.5, 21.5, 1, false, "20.8 21.0 21.2 21.4 21.6 21.8 22.0 22.2"},
        {"temperature within a tenth", 21.44, 21.52, 1, false, ""},
        {"wide temperature", -5.3, 37.9, 1, false, "-10 0 10 20 30 40"},
        {"large counter", 0, 125000, 4, true, "0 25000 50000 75000 100000 125000 150000"},
        {"no values: the fallback", 1, 0, 1, false, "-10 0 10 20 30 40"},
        {"tiny values", 0.001, 0.004, 0.001, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ValueScale s = NiceScale(c.Lo, c.Hi, c.MinSpan, c.Whole, 0, 30);
        const std::vector<std::string> labels = Labels(s);
        if (c.Expected[0] != '\0') {
            EXPECT_EQ(Joined(labels), c.Expected);
        }
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size()) << Joined(labels);
        EXPECT_GE(s.Ticks, 3);
        EXPECT_LE(s.Ticks, 11);
        if (c.Lo <= c.Hi) {
            EXPECT_LE(s.Min, c.Lo);
            EXPECT_GE(s.Max, c.Hi);
        }
        if (c.Whole) {
            EXPECT_GE(s.Step(), 1.0);
            EXPECT_EQ(s.Decimals, 0);
        }
    }
}
