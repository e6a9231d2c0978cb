#pragma once
// The readings history kept up to date with the readings log's files, for the history window:
// - each file is read once, and afterwards only what was added to it (the live file grows by a
//   line per check; a month file that the live file was moved to is the same file, known by its
//   identity, so nothing is read again);
// - a file is read only up to a cap, its newest bytes (a damaged or hostile file of many
//   megabytes costs no more than the cap);
// - the causes are found by a hash lookup;
// - the rows stay in time order as lines come in, also lines dated before the newest row (a
//   clock set back, or a future-dated line from a clock that was ahead): they are put in place,
//   with no reload.
//
// HistoryModel does the work on the thread that calls it. HistoryWorker runs one on a thread of
// its own and hands out finished, read-only results (the rows and the chart's series for a
// range), so the window thread never parses, sorts or thins: it only shows what it is given.
// Plain C++ (no Qt): the window side posts each result to its own thread.

#include "Readings.h"
#include "Series.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::history {

struct HistoryOptions {
    std::filesystem::path Folder = ".";
    // Bytes read of one file at most: its newest ones. A month of checks once a minute is about
    // 4 MB, so only a damaged or hostile file is cut.
    uint64_t MaxFileBytes = uint64_t{8} << 20;
};

class HistoryModel {
public:
    explicit HistoryModel(HistoryOptions options);

    // Brings the rows up to date with the files, keeping those from fromMs on (milliseconds since
    // 1970-01-01 UTC): reads what is new, drops files that are gone. Returns whether the rows
    // changed.
    bool Refresh(int64_t fromMs);

    const ReadingColumns& Rows() const { return All; }
    size_t SkippedLines() const { return Skipped; }
    // Problems found since the last call (a file that cannot be read, a file cut to the cap),
    // each once.
    std::vector<std::string> TakeProblems();

    // What the refreshes read, for tests and measurements.
    uint64_t BytesRead() const { return Read; }
    uint64_t FilesOpened() const { return Opened; }

private:
    struct FileState {
        std::filesystem::path Path;
        uint64_t Consumed = 0; // bytes of the file taken, up to the end of its last whole line
        bool Seen = false;     // present at this refresh
    };
    using FileKey = std::pair<uint64_t, uint64_t>; // device, inode

    // Reads the file from its state's Consumed on (the newest MaxFileBytes of a new file) into
    // rows; false when it could not be read.
    bool ReadFile(const std::filesystem::path& path, FileState& state, uint64_t size, ReadingColumns& rows);
    void Insert(const ReadingColumns& rows);
    void RebuildFromFiles();

    HistoryOptions Opt;
    std::map<FileKey, FileState> Files;
    std::map<FileKey, ReadingColumns> FileRows; // each file's rows, as read
    ReadingColumns All;                         // every file's rows from FromMs on, in time order
    // One numbering of the causes for every file's rows and All (whose Causes follow it).
    std::vector<std::string> CauseNames{std::string()};
    CauseTable Causes;
    int64_t FromMs = 0;
    size_t Skipped = 0;
    std::vector<std::string> Problems;
    std::vector<std::string> Reported; // problems given out already
    uint64_t Read = 0;
    uint64_t Opened = 0;
};

// The chart's series for a range, thinned to buckets (Series.h).
struct HistoryChart {
    int64_t FromMs = 0;
    int64_t ToMs = 0;
    std::vector<SeriesPoint> Tture0, Trigger, OnOff0, Limit;
    std::vector<Span> Alarm, Failed;
};

// The chart's series of rows for a range: what the window draws.
HistoryChart ChartOf(const ReadingColumns& rows, int64_t fromMs, int64_t toMs, int buckets);

// One finished result of the worker. Read-only and shared: the window may keep it as long as it
// likes while the worker goes on.
struct HistorySnapshot {
    std::shared_ptr<const ReadingColumns> Rows;
    size_t SkippedLines = 0;
    std::vector<std::string> Problems; // new since the previous result
    std::optional<HistoryChart> Chart;
    int64_t WorkMs = 0; // time the worker spent on it
};

// A HistoryModel on a thread of its own. Requests are queued and coalesced (only the latest of
// those waiting is carried out); each result goes to deliver, called on the worker's thread: the
// window side posts it on to the window thread (for Qt, with QMetaObject::invokeMethod and a
// queued connection).
class HistoryWorker {
public:
    struct Request {
        int64_t FromMs = 0;  // rows kept from here on
        int64_t ChartFromMs = 0;
        int64_t ChartToMs = 0;
        int Buckets = 0;     // 0: no chart wanted
    };
    using Deliver = std::function<void(std::shared_ptr<const HistorySnapshot>)>;

    HistoryWorker(HistoryOptions options, Deliver deliver);
    // Waits for the request under way to end (a refresh is bounded by the per-file cap).
    ~HistoryWorker();
    HistoryWorker(const HistoryWorker&) = delete;
    HistoryWorker& operator=(const HistoryWorker&) = delete;

    // A refresh, and the chart for its range. Returns at once.
    void Post(const Request& request);
    // Blocks until every request posted so far has been delivered (for tests and shutdown).
    void Drain();

private:
    void Run();

    HistoryModel Model;
    Deliver Out;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::optional<Request> Pending;
    bool Busy = false;
    bool Stop = false;
    std::shared_ptr<const ReadingColumns> Shared; // the rows as last handed out
    std::thread Thread;                           // last: starts once the rest is set up
};

} // namespace kel::history
