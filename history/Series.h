#pragma once
// What the chart draws from the readings' columns: lines thinned to at most two points per
// bucket (a bucket being about one pixel wide), the stretches of alarm and of failed reads, and
// the reading nearest a point in time.

#include "Readings.h"

#include <cstdint>
#include <vector>

namespace kel::history {

struct SeriesPoint {
    double X = 0; // milliseconds since 1970-01-01 UTC
    double Y = 0;
    bool operator==(const SeriesPoint&) const = default;
};

// The finite values of v between fromMs and toMs, in time order. When more than two fall into
// one of the buckets (the range cut into equal widths), only the smallest and the largest of
// them stay, in their time order, so a spike survives the thinning. The nearest finite point
// outside the range on either side is kept too, so the line runs to the chart's edges.
std::vector<SeriesPoint> Decimate(const std::vector<int64_t>& timeMs, const std::vector<double>& v,
                                  int64_t fromMs, int64_t toMs, int buckets);

struct Span {
    int64_t FromMs = 0;
    int64_t ToMs = 0;
    bool operator==(const Span&) const = default;
};

// The stretches where flag holds: each from a flagged check's time to the next check's time
// (the last one to its own time plus lastLengthMs), joined when they touch or lie closer than
// joinMs, and cut to the range.
std::vector<Span> Spans(const std::vector<int64_t>& timeMs, const std::vector<uint8_t>& flag, int64_t fromMs,
                        int64_t toMs, int64_t joinMs, int64_t lastLengthMs);

// 1 where the check produced no usable page (failed or not evaluated).
std::vector<uint8_t> FailedReadFlags(const ReadingColumns& rows);

// The index of the row nearest in time to atMs; rows.Size() when there are none.
size_t NearestRow(const std::vector<int64_t>& timeMs, int64_t atMs);

} // namespace kel::history
