// The chart's data: lines thinned per bucket without losing their extremes, the stretches of
// alarm and failed reads, and the reading nearest the pointer.
#include "history/Series.h"

#include "monitor/CheckRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kel::history {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Catches a thinning that drops a one-check spike or dip, keeps more than two points a bucket,
// or puts a bucket's points out of time order.
TEST(Decimate, KeepsEachBucketsExtremesInTimeOrder) {
    std::vector<int64_t> t;
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) {
        t.push_back(i * 60000);
        v.push_back(20.0);
    }
    v[123] = 35.0; // spike
    v[456] = 2.0;  // dip
    v[789] = NaN;  // no reading
    const std::vector<SeriesPoint> p = Decimate(t, v, 0, 999 * 60000, 10);
    EXPECT_LE(p.size(), 20u + 2u);
    double lo = 100, hi = -100;
    for (size_t i = 0; i < p.size(); ++i) {
        lo = std::min(lo, p[i].Y);
        hi = std::max(hi, p[i].Y);
        EXPECT_FALSE(std::isnan(p[i].Y));
        if (i > 0) {
            EXPECT_LE(p[i - 1].X, p[i].X);
        }
    }
    EXPECT_EQ(2.0, lo);
    EXPECT_EQ(35.0, hi);
}

// Catches sparse data being thinned (every point of a bucket of one or two must stay) and a line
// that stops short of the chart's edges.
TEST(Decimate, SparsePointsStayAndNeighboursReachTheEdges) {
    const std::vector<int64_t> t = {0, 1000, 2000, 3000, 4000};
    const std::vector<double> v = {1, 2, 3, NaN, 5};
    const std::vector<SeriesPoint> p = Decimate(t, v, 1500, 3500, 100);
    EXPECT_EQ((std::vector<SeriesPoint>{{1000, 2}, {2000, 3}, {4000, 5}}), p);
    EXPECT_TRUE(Decimate(t, v, 10, 5, 100).empty());
    EXPECT_TRUE(Decimate({}, {}, 0, 5, 100).empty());
}

// Catches stretches that end at the flagged check instead of the next one, stretches not joined
// when they touch, or not cut to the range.
TEST(Spans, FromFlaggedCheckToTheNextJoinedAndCut) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Flags;
        int64_t From, To, Join;
        std::vector<Span> Expected;
    };
    const std::vector<int64_t> t = {0, 10, 20, 30, 40, 50};
    const std::vector<Case> cases = {
        {"none", {0, 0, 0, 0, 0, 0}, 0, 50, 0, {}},
        {"one in the middle", {0, 0, 1, 0, 0, 0}, 0, 50, 0, {{20, 30}}},
        {"a run joins", {0, 1, 1, 1, 0, 0}, 0, 50, 0, {{10, 40}}},
        {"gaps join within join", {1, 0, 1, 0, 0, 0}, 0, 50, 10, {{0, 30}}},
        {"gaps stay apart", {1, 0, 1, 0, 0, 0}, 0, 50, 5, {{0, 10}, {20, 30}}},
        {"last one runs its length", {0, 0, 0, 0, 0, 1}, 0, 100, 0, {{50, 57}}},
        {"cut to the range", {1, 1, 1, 1, 1, 1}, 15, 35, 0, {{15, 35}}},
        {"before the range", {1, 0, 0, 0, 0, 0}, 15, 50, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, Spans(t, c.Flags, c.From, c.To, c.Join, 7));
    }
}

// Catches a busy check shaded as a failed read, or a check that was read shaded.
TEST(Spans, FailedReadsAreFailedAndNotEvaluated) {
    ReadingColumns rows;
    for (CheckOutcome o :
         {CheckOutcome::Read, CheckOutcome::Failed, CheckOutcome::Busy, CheckOutcome::NotEvaluated}) {
        rows.TimeMs.push_back(static_cast<int64_t>(rows.TimeMs.size()));
        rows.Outcome.push_back(static_cast<uint8_t>(o));
    }
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 1}), FailedReadFlags(rows));
}

// Catches an off-by-one in the search for the reading under the pointer.
TEST(NearestRow, PicksTheCloserNeighbour) {
    const std::vector<int64_t> t = {100, 200, 300};
    EXPECT_EQ(0u, NearestRow(t, -50));
    EXPECT_EQ(0u, NearestRow(t, 149));
    EXPECT_EQ(1u, NearestRow(t, 151));
    EXPECT_EQ(2u, NearestRow(t, 260));
    EXPECT_EQ(2u, NearestRow(t, 9999));
}

} // namespace
} // namespace kel::history
