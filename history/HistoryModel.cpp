#include "HistoryModel.h"

#include "FileNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::history {

namespace {

// Appends row i of from to into (both numbering their causes alike).
void AppendRow(const ReadingColumns& from, size_t i, ReadingColumns& into) {
    into.TimeMs.push_back(from.TimeMs[i]);
    into.Outcome.push_back(from.Outcome[i]);
    into.Tture0.push_back(from.Tture0[i]);
    into.OnOff0.push_back(from.OnOff0[i]);
    into.Limit.push_back(from.Limit[i]);
    into.Trigger.push_back(from.Trigger[i]);
    into.Latched.push_back(from.Latched[i]);
    into.CauseIndex.push_back(from.CauseIndex[i]);
    into.FailedChecks.push_back(from.FailedChecks[i]);
    into.SameDataSeen.push_back(from.SameDataSeen[i]);
}

// Inserts row i of from into into at position at.
void InsertRow(const ReadingColumns& from, size_t i, ReadingColumns& into, size_t at) {
    const auto pos = static_cast<std::ptrdiff_t>(at);
    into.TimeMs.insert(into.TimeMs.begin() + pos, from.TimeMs[i]);
    into.Outcome.insert(into.Outcome.begin() + pos, from.Outcome[i]);
    into.Tture0.insert(into.Tture0.begin() + pos, from.Tture0[i]);
    into.OnOff0.insert(into.OnOff0.begin() + pos, from.OnOff0[i]);
    into.Limit.insert(into.Limit.begin() + pos, from.Limit[i]);
    into.Trigger.insert(into.Trigger.begin() + pos, from.Trigger[i]);
    into.Latched.insert(into.Latched.begin() + pos, from.Latched[i]);
    into.CauseIndex.insert(into.CauseIndex.begin() + pos, from.CauseIndex[i]);
    into.FailedChecks.insert(into.FailedChecks.begin() + pos, from.FailedChecks[i]);
    into.SameDataSeen.insert(into.SameDataSeen.begin() + pos, from.SameDataSeen[i]);
}

// More new rows than this out of order, and the whole set is merged afresh instead of inserted
// row by row.
constexpr size_t InsertLimit = 256;

} // namespace

HistoryModel::HistoryModel(HistoryOptions options) : Opt(std::move(options)) {}

std::vector<std::string> HistoryModel::TakeProblems() {
    std::vector<std::string> out;
    out.swap(Problems);
    return out;
}

bool HistoryModel::ReadFile(const std::filesystem::path& path, FileState& state, uint64_t size, ReadingColumns& rows) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            Problems.push_back("Readings log: cannot read \"" + path.string() + "\": " + std::strerror(errno));
        }
        return false;
    }
    ++Opened;
    uint64_t from = state.Consumed;
    bool cut = false;
    if (from == 0 && Opt.MaxFileBytes > 0 && size > Opt.MaxFileBytes) {
        from = size - Opt.MaxFileBytes; // the newest bytes; the line they begin inside is dropped
        cut = true;
    }
    std::string bytes(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    Read += got;
    std::string_view view(bytes);
    uint64_t dropped = 0;
    if (cut) {
        const size_t nl = view.find('\n');
        dropped = nl == std::string_view::npos ? view.size() : nl + 1;
        view.remove_prefix(static_cast<size_t>(dropped));
        Problems.push_back("Readings log: \"" + path.string() + "\" holds " + std::to_string(size) +
                           " bytes; only its newest " + std::to_string(Opt.MaxFileBytes) + " are shown");
    }
    // Parsed with the model's one numbering of the causes.
    rows.Causes.swap(CauseNames);
    size_t consumed = 0;
    Skipped += ParseReadingsInto(view, rows, Causes, consumed);
    rows.Causes.swap(CauseNames);
    state.Consumed = from + dropped + consumed;
    return true;
}

void HistoryModel::Insert(const ReadingColumns& rows) {
    for (size_t i = 0; i < rows.Size(); ++i) {
        if (rows.TimeMs[i] < FromMs) {
            continue;
        }
        if (All.Size() == 0 || rows.TimeMs[i] >= All.TimeMs.back()) {
            AppendRow(rows, i, All);
        } else {
            // After the rows of the same time: lines of one time stay in the order they came.
            const size_t at = static_cast<size_t>(
                std::upper_bound(All.TimeMs.begin(), All.TimeMs.end(), rows.TimeMs[i]) - All.TimeMs.begin());
            InsertRow(rows, i, All, at);
        }
    }
}

void HistoryModel::RebuildFromFiles() {
    // Each file's rows in file order, the files by path (month files in month order, the live
    // file last), then a stable sort by time: as LoadReadings orders them.
    std::vector<std::pair<std::filesystem::path, const ReadingColumns*>> order;
    for (const auto& [key, rows] : FileRows) {
        order.emplace_back(Files[key].Path, &rows);
    }
    const std::string live(ReadingsLogName);
    std::sort(order.begin(), order.end(), [&live](const auto& a, const auto& b) {
        const bool aLive = a.first.filename() == live;
        const bool bLive = b.first.filename() == live;
        if (aLive != bLive) {
            return bLive;
        }
        return a.first < b.first;
    });
    ReadingColumns merged;
    size_t total = 0;
    for (const auto& [path, rows] : order) {
        total += rows->Size();
    }
    merged.Reserve(total);
    for (const auto& [path, rows] : order) {
        for (size_t i = 0; i < rows->Size(); ++i) {
            if (rows->TimeMs[i] >= FromMs) {
                AppendRow(*rows, i, merged);
            }
        }
    }
    if (!std::is_sorted(merged.TimeMs.begin(), merged.TimeMs.end())) {
        std::vector<size_t> idx(merged.Size());
        std::iota(idx.begin(), idx.end(), size_t{0});
        std::stable_sort(idx.begin(), idx.end(),
                         [&](size_t a, size_t b) { return merged.TimeMs[a] < merged.TimeMs[b]; });
        ReadingColumns sorted;
        sorted.Reserve(merged.Size());
        for (size_t i : idx) {
            AppendRow(merged, i, sorted);
        }
        merged = std::move(sorted);
    }
    merged.Causes = CauseNames;
    All = std::move(merged);
}

bool HistoryModel::Refresh(int64_t fromMs) {
    const bool fromMoved = fromMs != FromMs;
    const bool fromEarlier = fromMs < FromMs;
    FromMs = fromMs;
    const int64_t fromIndex = MonthIndexBefore(fromMs);

    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Opt.Folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        int y = 0, m = 0;
        if (ParseReadingsArchiveName(it->path().filename().string(), y, m) && y * 12 + (m - 1) >= fromIndex) {
            paths.push_back(it->path());
        }
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        Problems.push_back("Readings log: cannot list \"" + Opt.Folder.string() + "\": " + ec.message());
    }
    paths.push_back(Opt.Folder / std::string(ReadingsLogName));

    for (auto& [key, state] : Files) {
        state.Seen = false;
    }
    bool changed = false;
    bool rebuild = fromEarlier; // rows before the old start may be wanted again
    ReadingColumns fresh;       // rows new at this refresh, to be put in place
    for (const std::filesystem::path& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            const std::string problem = "Readings log: \"" + path.string() + "\" is not a regular file";
            if (std::find(Reported.begin(), Reported.end(), problem) == Reported.end()) {
                Reported.push_back(problem);
                Problems.push_back(problem);
            }
            continue;
        }
        const FileKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        FileState& state = Files[key];
        state.Path = path; // a file moved to its month's name is still the same file
        state.Seen = true;
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size == state.Consumed) {
            continue;
        }
        ReadingColumns& rows = FileRows[key];
        if (size < state.Consumed) {
            // Rewritten in place: read afresh.
            rows.Clear();
            state.Consumed = 0;
            rebuild = true;
        }
        const size_t before = rows.Size();
        if (!ReadFile(path, state, size, rows)) {
            continue;
        }
        if (rows.Size() > before) {
            changed = true;
            if (!rebuild) {
                for (size_t i = before; i < rows.Size(); ++i) {
                    AppendRow(rows, i, fresh);
                }
            }
        }
    }
    // Files no longer there (removed, or out of the range) take their rows with them.
    for (auto it = Files.begin(); it != Files.end();) {
        if (!it->second.Seen) {
            if (const auto r = FileRows.find(it->first); r != FileRows.end()) {
                changed = changed || r->second.Size() > 0;
                rebuild = rebuild || r->second.Size() > 0;
                FileRows.erase(r);
            }
            it = Files.erase(it);
        } else {
            ++it;
        }
    }
    // Problems reported once: a cut file is noted at its first reading only.
    for (auto it = Problems.begin(); it != Problems.end();) {
        if (std::find(Reported.begin(), Reported.end(), *it) != Reported.end()) {
            it = Problems.erase(it);
        } else {
            Reported.push_back(*it);
            ++it;
        }
    }

    // Many new rows that do not simply follow the rows there (a first reading of several files,
    // say) are merged afresh: putting each in place would cost the square of their number.
    const bool appendsInOrder =
        std::is_sorted(fresh.TimeMs.begin(), fresh.TimeMs.end()) &&
        (All.Size() == 0 || fresh.Size() == 0 || fresh.TimeMs.front() >= All.TimeMs.back());
    if (rebuild || (fresh.Size() > InsertLimit && !appendsInOrder)) {
        RebuildFromFiles();
        return true;
    }
    if (fresh.Size() > 0) {
        Insert(fresh);
        // The causes are only ever added to: All takes the new ones.
        All.Causes.insert(All.Causes.end(), CauseNames.begin() + static_cast<std::ptrdiff_t>(All.Causes.size()),
                          CauseNames.end());
    }
    if (fromMoved) {
        const size_t first = static_cast<size_t>(
            std::lower_bound(All.TimeMs.begin(), All.TimeMs.end(), FromMs) - All.TimeMs.begin());
        changed = changed || first > 0;
        All.EraseFront(first);
    }
    return changed;
}

HistoryChart ChartOf(const ReadingColumns& rows, int64_t fromMs, int64_t toMs, int buckets) {
    HistoryChart c;
    c.FromMs = fromMs;
    c.ToMs = toMs;
    c.Tture0 = Decimate(rows.TimeMs, rows.Tture0, fromMs, toMs, buckets);
    c.Trigger = Decimate(rows.TimeMs, rows.Trigger, fromMs, toMs, buckets);
    c.OnOff0 = Decimate(rows.TimeMs, rows.OnOff0, fromMs, toMs, buckets);
    c.Limit = Decimate(rows.TimeMs, rows.Limit, fromMs, toMs, buckets);
    // Stretches closer than about a pixel are joined; the last one shows for a minute.
    const int64_t join = buckets > 0 ? (toMs - fromMs) / buckets : 0;
    c.Alarm = Spans(rows.TimeMs, rows.Latched, fromMs, toMs, join, 60000);
    c.Failed = Spans(rows.TimeMs, FailedReadFlags(rows), fromMs, toMs, join, 60000);
    return c;
}

HistoryWorker::HistoryWorker(HistoryOptions options, Deliver deliver)
    : Model(std::move(options)), Out(std::move(deliver)), Thread([this] { Run(); }) {}

HistoryWorker::~HistoryWorker() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Stop = true;
        Pending.reset();
    }
    Wake.notify_all();
    Thread.join();
}

void HistoryWorker::Post(const Request& request) {
    {
        std::lock_guard<std::mutex> g(Lock);
        Pending = request; // a request still waiting is replaced: only the latest counts
    }
    Wake.notify_all();
}

void HistoryWorker::Drain() {
    std::unique_lock<std::mutex> g(Lock);
    Idle.wait(g, [this] { return !Pending && !Busy; });
}

void HistoryWorker::Run() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> g(Lock);
            Wake.wait(g, [this] { return Stop || Pending.has_value(); });
            if (Stop) {
                Busy = false;
                Idle.notify_all();
                return;
            }
            r = *Pending;
            Pending.reset();
            Busy = true;
        }
        const auto start = std::chrono::steady_clock::now();
        auto snap = std::make_shared<HistorySnapshot>();
        if (Model.Refresh(r.FromMs) || !Shared) {
            Shared = std::make_shared<const ReadingColumns>(Model.Rows());
        }
        snap->Rows = Shared;
        snap->SkippedLines = Model.SkippedLines();
        snap->Problems = Model.TakeProblems();
        if (r.Buckets > 0) {
            snap->Chart = ChartOf(*Shared, r.ChartFromMs, r.ChartToMs, r.Buckets);
        }
        snap->WorkMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count();
        if (Out) {
            Out(std::move(snap));
        }
        {
            std::lock_guard<std::mutex> g(Lock);
            Busy = false;
        }
        Idle.notify_all();
    }
}

} // namespace kel::history
