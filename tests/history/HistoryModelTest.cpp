// The history model: rows kept up to date with the readings log's files by reading only what is
// new, in time order also after future-dated and back-dated lines, files cut to their cap, causes
// found by hash, and the worker that hands finished results to another thread.
#include "history/HistoryModel.h"
#include "history/FileNames.h"
#include "history/LogLine.h"
#include "history/ReadingsLog.h"

#include "../settings/TempDir.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::history {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

CheckRecord At(int year, int month, int day, int hour, int minute, const std::string& cause = "") {
    CheckRecord r;
    r.Time = EncodeDateTime(year, month, day, hour, minute, 0);
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 20 + minute / 10.0;
    r.OnOff0 = 4700 + minute;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    r.Latched = !cause.empty();
    r.Cause = cause;
    return r;
}

ReadingsLogOptions LogOptions(const std::filesystem::path& folder) {
    ReadingsLogOptions o;
    o.Folder = folder;
    o.UtcOffsetMinutes = [](double) { return 60; };
    o.RealClockMs = [] { return int64_t{0}; };
    return o;
}

// The rows as the plain whole reading (LoadReadings) gives them: the oracle.
void ExpectSameRows(const ReadingColumns& want, const ReadingColumns& got) {
    ASSERT_EQ(want.Size(), got.Size());
    EXPECT_EQ(want.TimeMs, got.TimeMs);
    EXPECT_EQ(want.OnOff0, got.OnOff0);
    EXPECT_EQ(want.Latched, got.Latched);
    for (size_t i = 0; i < want.Size(); ++i) {
        EXPECT_EQ(want.Causes[want.CauseIndex[i]], got.Causes[got.CauseIndex[i]]) << "row " << i;
    }
}

// Catches a whole reload per check (every file read again at each refresh), a line read twice
// after the live file moved to its month file, rows out of time order after a future-dated line
// (the fault that made every check reload every file), and rows that differ from a whole reading.
TEST(HistoryModel, RefreshReadsOnlyWhatIsNewAndKeepsTimeOrder) {
    TempDir dir;
    ReadingsLog log(LogOptions(dir.Path));
    HistoryModel model(HistoryOptions{dir.Path});
    for (int m = 0; m < 50; ++m) {
        ASSERT_EQ("", log.Append(At(2026, 11, 30, 12, m)));
    }
    EXPECT_TRUE(model.Refresh(0));
    EXPECT_EQ(50u, model.Rows().Size());

    struct Step {
        const char* Name;
        CheckRecord Record;
    };
    const std::vector<Step> steps = {
        {"a check a few minutes on", At(2026, 11, 30, 13, 5, "Tture0")},
        {"the first check of a new month: the live file moves", At(2026, 12, 1, 0, 5)},
        {"a check dated a year ahead", At(2027, 12, 1, 0, 10, "OnOff0")},
        {"back to the right time: before the future row", At(2026, 12, 1, 0, 20)},
        {"the next check, still before it", At(2026, 12, 1, 0, 35, "Failed reads")},
        {"one more, same time as a row already there", At(2026, 12, 1, 0, 35)},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.Name);
        log.Append(st.Record);
        const uint64_t readBefore = model.BytesRead();
        EXPECT_TRUE(model.Refresh(0));
        // A line is under 100 bytes; a new live file also has its header.
        EXPECT_LT(model.BytesRead() - readBefore, 250u) << "read more than the new line";
        const LoadedReadings whole = LoadReadings(dir.Path, 0);
        ExpectSameRows(whole.Rows, model.Rows());
    }
    // Nothing new: nothing read, nothing changed.
    const uint64_t readBefore = model.BytesRead();
    EXPECT_FALSE(model.Refresh(0));
    EXPECT_EQ(readBefore, model.BytesRead());
}

// Catches a hostile or damaged file read whole (the 17 MB log that held the window for 35 s),
// its cut not reported, or reported at every refresh; the rows kept are the newest.
TEST(HistoryModel, FileOverTheCapIsReadFromItsNewestBytes) {
    TempDir dir;
    std::string bytes(LogHeader);
    int lines = 0;
    while (bytes.size() < (3u << 20)) {
        bytes += FormatLogLine(At(2026, 12, 1 + lines / 1440 % 28, lines / 60 % 24, lines % 60), 60);
        ++lines;
    }
    WriteBytes(dir.Path / std::string(ReadingsLogName), bytes);
    HistoryOptions o{dir.Path};
    o.MaxFileBytes = 1 << 20;
    HistoryModel model(o);
    model.Refresh(0);
    EXPECT_LE(model.BytesRead(), o.MaxFileBytes);
    const std::vector<std::string> problems = model.TakeProblems();
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("only its newest 1048576 are shown")) << problems[0];
    ASSERT_GT(model.Rows().Size(), 0u);
    const LoadedReadings whole = LoadReadings(dir.Path, 0);
    EXPECT_EQ(whole.Rows.TimeMs.back(), model.Rows().TimeMs.back()); // the newest row is there
    EXPECT_LT(model.Rows().Size(), whole.Rows.Size());
    EXPECT_EQ(0u, model.SkippedLines()); // the line the cut fell inside is dropped, not counted

    // The next line is read on its own, and the cut is not reported again.
    ReadingsLog log(LogOptions(dir.Path));
    log.Append(At(2026, 12, 28, 23, 59));
    const uint64_t readBefore = model.BytesRead();
    model.Refresh(0);
    EXPECT_LT(model.BytesRead() - readBefore, 200u);
    EXPECT_TRUE(model.TakeProblems().empty());
}

// Catches causes mixed up by the hash lookup, and a log of thousands of distinct causes (each
// once) read with a lookup that grows with their number; the table stops at 65535 causes.
TEST(HistoryModel, CausesByHashStayDistinctAndCapped) {
    ReadingColumns rows;
    CauseTable table;
    std::string bytes;
    for (int i = 0; i < 70000; ++i) {
        bytes += FormatLogLine(At(2026, 12, 1, 0, 0, "cause " + std::to_string(i % 66000)), 60);
    }
    size_t consumed = 0;
    EXPECT_EQ(0u, ParseReadingsInto(bytes, rows, table, consumed));
    EXPECT_EQ(bytes.size(), consumed);
    ASSERT_EQ(70000u, rows.Size());
    EXPECT_EQ(65535u, rows.Causes.size()); // "" and 65534 causes
    EXPECT_EQ("cause 0", rows.Causes[rows.CauseIndex[0]]);
    EXPECT_EQ("cause 65533", rows.Causes[rows.CauseIndex[65533]]);
    EXPECT_EQ(0u, rows.CauseIndex[65534]); // over the table: read as ""
    EXPECT_EQ(rows.CauseIndex[5], rows.CauseIndex[66005]); // the same cause again: the same index
}

// Catches a worker that hands out rows it goes on changing, delivers on the caller's thread,
// does every request however many wait (instead of the latest), or leaves a result undelivered.
TEST(HistoryWorker, DeliversFinishedResultsFromItsOwnThread) {
    TempDir dir;
    ReadingsLog log(LogOptions(dir.Path));
    for (int m = 0; m < 30; ++m) {
        log.Append(At(2026, 12, 14, 10, m, m == 7 ? "Tture0" : ""));
    }
    std::mutex lock;
    std::vector<std::shared_ptr<const HistorySnapshot>> got;
    std::vector<std::thread::id> threads;
    HistoryWorker worker(HistoryOptions{dir.Path}, [&](std::shared_ptr<const HistorySnapshot> s) {
        std::lock_guard<std::mutex> g(lock);
        got.push_back(std::move(s));
        threads.push_back(std::this_thread::get_id());
    });
    const int64_t from = *ParseIsoTime("2026-12-14T10:00:00+01:00");
    const int64_t to = *ParseIsoTime("2026-12-14T11:00:00+01:00");
    worker.Post({0, from, to, 100});
    worker.Drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::this_thread::get_id(), threads[0]);
    ASSERT_TRUE(got[0]->Rows);
    EXPECT_EQ(30u, got[0]->Rows->Size());
    ASSERT_TRUE(got[0]->Chart.has_value());
    EXPECT_EQ(30u, got[0]->Chart->Tture0.size());
    ASSERT_EQ(1u, got[0]->Chart->Alarm.size());

    // A result already handed out stays as it was while the worker reads on.
    const std::shared_ptr<const HistorySnapshot> first = got[0];
    log.Append(At(2026, 12, 14, 10, 45));
    for (int i = 0; i < 20; ++i) {
        worker.Post({0, from, to, 100 + i});
    }
    worker.Drain();
    EXPECT_EQ(30u, first->Rows->Size());
    std::lock_guard<std::mutex> g(lock);
    EXPECT_LE(got.size(), 21u);
    EXPECT_GE(got.size(), 2u);
    EXPECT_EQ(31u, got.back()->Rows->Size());
    EXPECT_EQ(from, got.back()->Chart->FromMs);
}

} // namespace
} // namespace kel::history
