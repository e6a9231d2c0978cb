/*
 * Turns the sorted time columns into chart data. Decimate thins a value column to the lowest and
 * highest value per bucket, Spans merges flagged rows into stretches of time, FailedReadFlags
 * builds the flag column that Spans takes for failed reads, and NearestRow finds the row closest
 * to a time. Every binary search here needs timeMs in ascending order, and the value or flag
 * column needs at least as many entries.
 */
#include "Series.h"

#include "monitor/CheckRecord.h"

#include <algorithm>
#include <cmath>

namespace kel::history {

// The rows inside the range are those with fromMs <= time <= toMs. Non-finite values are skipped
// everywhere, so a NaN shows only as a missing point.
std::vector<SeriesPoint> Decimate(const std::vector<int64_t>& timeMs, const std::vector<double>& v,
                                  int64_t fromMs, int64_t toMs, int buckets) {
    std::vector<SeriesPoint> out;
    if (timeMs.empty() || toMs <= fromMs) {
        return out;
    }
    buckets = std::max(buckets, 1);
    const size_t n = timeMs.size();
    const size_t first =
        static_cast<size_t>(std::lower_bound(timeMs.begin(), timeMs.end(), fromMs) - timeMs.begin());
    const size_t last =
        static_cast<size_t>(std::upper_bound(timeMs.begin(), timeMs.end(), toMs) - timeMs.begin());

    // Searches backwards from first for the nearest finite value before the range; the unsigned
    // test i-- > 0 stops after row 0.
    for (size_t i = first; i-- > 0;) {
        if (std::isfinite(v[i])) {
            out.push_back({static_cast<double>(timeMs[i]), v[i]});
            break;
        }
    }
    const double width = static_cast<double>(toMs - fromMs) / buckets;
    size_t i = first;
    while (i < last) {
        // The bucket comes from the row the loop is at. Example: fromMs 0, toMs 1000 and 10
        // buckets give a width of 100; a row at 250 falls in bucket 2, which ends at ceil(300) =
        // 300, so the inner loop takes the rows below 300.
        const int64_t bucket = static_cast<int64_t>(static_cast<double>(timeMs[i] - fromMs) / width);
        const int64_t bucketEnd = fromMs + static_cast<int64_t>(std::ceil((bucket + 1) * width));
        size_t lo = n, hi = n, count = 0, firstInBucket = n, lastInBucket = n;
        size_t j = i;
        for (; j < last && timeMs[j] < bucketEnd; ++j) {
            if (!std::isfinite(v[j])) {
                continue;
            }
            if (count == 0) {
                firstInBucket = j;
            }
            lastInBucket = j;
            ++count;
            if (lo == n || v[j] < v[lo]) {
                lo = j;
            }
            if (hi == n || v[j] > v[hi]) {
                hi = j;
            }
        }
        if (j == i) {
            ++j; // a rounding edge: never stand still
        }
        // One or two finite values are kept as they are. More than two keep only the lowest and
        // the highest, in row order. When all the values are equal, lo and hi are the same first
        // row and a single point is kept.
        if (count == 1) {
            out.push_back({static_cast<double>(timeMs[firstInBucket]), v[firstInBucket]});
        } else if (count == 2) {
            out.push_back({static_cast<double>(timeMs[firstInBucket]), v[firstInBucket]});
            out.push_back({static_cast<double>(timeMs[lastInBucket]), v[lastInBucket]});
        } else if (count > 2) {
            const size_t a = std::min(lo, hi), b = std::max(lo, hi);
            out.push_back({static_cast<double>(timeMs[a]), v[a]});
            if (b != a) {
                out.push_back({static_cast<double>(timeMs[b]), v[b]});
            }
        }
        i = j;
    }
    // The first finite value after the range, so the line reaches the right edge of the chart.
    for (size_t k = last; k < n; ++k) {
        if (std::isfinite(v[k])) {
            out.push_back({static_cast<double>(timeMs[k]), v[k]});
            break;
        }
    }
    return out;
}

std::vector<Span> Spans(const std::vector<int64_t>& timeMs, const std::vector<uint8_t>& flag, int64_t fromMs,
                        int64_t toMs, int64_t joinMs, int64_t lastLengthMs) {
    std::vector<Span> out;
    const size_t n = timeMs.size();
    // Start one row before the range: its stretch may reach into it.
    size_t i = static_cast<size_t>(std::lower_bound(timeMs.begin(), timeMs.end(), fromMs) - timeMs.begin());
    // Example: rows at 0, 10, 20 and 30 flagged 1, 1, 0, 1, with range 0..100, joinMs 0 and
    // lastLengthMs 5. The stretches [0,10] and [10,20] join into [0,20] because 10 - 10 = 0 <= 0,
    // and the last row gives [30,35].
    if (i > 0) {
        --i;
    }
    for (; i < n && timeMs[i] <= toMs; ++i) {
        if (!flag[i]) {
            continue;
        }
        const int64_t from = timeMs[i];
        const int64_t to = i + 1 < n ? timeMs[i + 1] : timeMs[i] + lastLengthMs;
        // Only the row taken from before the range can end before it.
        if (to < fromMs) {
            continue;
        }
        const Span s{std::max(from, fromMs), std::min(to, toMs)};
        // A stretch starting no more than joinMs after the previous one's end extends it; since
        // rows ascend, no earlier stretch needs checking.
        if (!out.empty() && s.FromMs - out.back().ToMs <= joinMs) {
            out.back().ToMs = std::max(out.back().ToMs, s.ToMs);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// One entry per row: 1 where IsFailedRead holds for the row's outcome, otherwise 0.
std::vector<uint8_t> FailedReadFlags(const ReadingColumns& rows) {
    std::vector<uint8_t> f(rows.Size());
    for (size_t i = 0; i < f.size(); ++i) {
        const auto o = static_cast<CheckOutcome>(rows.Outcome[i]);
        f[i] = IsFailedRead(o) ? 1 : 0;
    }
    return f;
}

// Ties go to the earlier row: rows at 100 and 200 with atMs 150 give the row at 100. An empty
// column gives 0, which equals its size.
size_t NearestRow(const std::vector<int64_t>& timeMs, int64_t atMs) {
    if (timeMs.empty()) {
        return 0;
    }
    const auto it = std::lower_bound(timeMs.begin(), timeMs.end(), atMs);
    if (it == timeMs.end()) {
        return timeMs.size() - 1;
    }
    if (it == timeMs.begin()) {
        return 0;
    }
    const auto prev = it - 1;
    return (atMs - *prev <= *it - atMs) ? static_cast<size_t>(prev - timeMs.begin())
                                        : static_cast<size_t>(it - timeMs.begin());
}

} // namespace kel::history
