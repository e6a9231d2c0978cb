/*
 * Turns readings-log bytes into column rows and loads a range of them from the log folder.
 * ParseReadingsInto walks the bytes line by line. It tries FastSplit on quote-free lines and falls
 * back to SplitCsvRecord otherwise, and AddRow checks the fields and appends one value to every
 * column, numbering causes through a CauseTable into the columns' Causes list. LoadReadings lists
 * the month files from MonthIndexBefore(fromMs) on, then the live log, and parses each into one
 * ReadingColumns. It then sorts the rows by time when needed and drops those before fromMs. Every
 * column is pushed, erased and permuted together, so all keep the same length.
 */
#include "Readings.h"

#include "FileNames.h"
#include "LogLine.h"
#include "monitor/CheckRecord.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::history {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Spaces and a leading '+' are trimmed first, as from_chars takes neither. An empty field, text
// left over, or an infinite or NaN value gives NaN, which marks a missing value in the double
// columns.
double Number(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    if (s.empty()) {
        return NaN;
    }
    if (s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
        return NaN;
    }
    return v;
}

// The whole field must be an integer that fits int32_t; a space, a '+' or an overflow fails.
bool Int(std::string_view s, int32_t& out) {
    if (s.empty()) {
        return false;
    }
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Compares the text with OutcomeName of each of the four outcomes, so exactly the names the writer
// uses are read back.
bool OutcomeOf(std::string_view s, uint8_t& out) {
    static constexpr CheckOutcome all[] = {CheckOutcome::Read, CheckOutcome::Failed, CheckOutcome::Busy,
                                           CheckOutcome::NotEvaluated};
    for (CheckOutcome o : all) {
        if (OutcomeName(o) == s) {
            out = static_cast<uint8_t>(o);
            return true;
        }
    }
    return false;
}

// Splits a line that holds no quote at its commas, without copying; false when it needs the full
// CSV rules.
bool FastSplit(std::string_view line, std::string_view* fields, size_t count) {
    if (line.find('"') != std::string_view::npos) {
        return false;
    }
    // Removes the CR of a CRLF line end.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    size_t n = 0;
    size_t start = 0;
    // Running to i == line.size() emits the field after the last comma, so "a,b," gives "a", "b"
    // and "".
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            if (n == count) {
                return false; // too many fields: let the full rules count it as damaged
            }
            fields[n++] = line.substr(start, i - start);
            start = i + 1;
        }
    }
    if (n != count) {
        return false;
    }
    return true;
}

constexpr size_t FieldCount = 10;

// Every check that can reject the line runs before the first push_back, so a rejected line leaves
// all columns the same length. Value fields that do not parse are kept as NaN rather than
// rejecting the line.
bool AddRow(const std::string_view* f, ReadingColumns& into, CauseTable& causes) {
    const std::optional<int64_t> t = ParseIsoTime(f[0]);
    uint8_t outcome = 0;
    int32_t failed = 0, same = 0;
    if (!t || !OutcomeOf(f[1], outcome) || !Int(f[8], failed) || !Int(f[9], same)) {
        return false;
    }
    if (f[6] != "latched" && f[6] != "off") {
        return false;
    }
    into.TimeMs.push_back(*t);
    into.Outcome.push_back(outcome);
    into.Tture0.push_back(Number(f[2]));
    into.OnOff0.push_back(Number(f[3]));
    into.Limit.push_back(Number(f[4]));
    into.Trigger.push_back(Number(f[5]));
    into.Latched.push_back(f[6] == "latched" ? 1 : 0);
    // An empty cause takes index 0 without a lookup.
    into.CauseIndex.push_back(f[7].empty() ? uint16_t{0} : causes.IndexOf(f[7], into.Causes));
    into.FailedChecks.push_back(failed);
    into.SameDataSeen.push_back(same);
    return true;
}

} // namespace

void ReadingColumns::Reserve(size_t n) {
    TimeMs.reserve(n);
    Outcome.reserve(n);
    Tture0.reserve(n);
    OnOff0.reserve(n);
    Limit.reserve(n);
    Trigger.reserve(n);
    Latched.reserve(n);
    CauseIndex.reserve(n);
    FailedChecks.reserve(n);
    SameDataSeen.reserve(n);
}

// n is clamped to the row count; the same number of entries is cut from every column.
void ReadingColumns::EraseFront(size_t n) {
    n = std::min(n, Size());
    if (n == 0) {
        return;
    }
    auto cut = [n](auto& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); };
    cut(TimeMs);
    cut(Outcome);
    cut(Tture0);
    cut(OnOff0);
    cut(Limit);
    cut(Trigger);
    cut(Latched);
    cut(CauseIndex);
    cut(FailedChecks);
    cut(SameDataSeen);
}

void ReadingColumns::Clear() {
    *this = ReadingColumns();
}

// Maps each name to its position, up to 65535 entries, so hashed lookups find names already in the
// list. For a duplicate name emplace keeps the first position.
void CauseTable::Seed(const std::vector<std::string>& causes) {
    Index.clear();
    for (size_t i = 0; i < causes.size() && i < 65535; ++i) {
        Index.emplace(causes[i], static_cast<uint16_t>(i));
    }
}

// In search-list mode the list itself is scanned; otherwise the hash is used. An unknown name is
// appended and, when hashed, added to the map.
uint16_t CauseTable::IndexOf(std::string_view cause, std::vector<std::string>& causes) {
    if (Linear) {
        if (const auto it = std::find(causes.begin(), causes.end(), cause); it != causes.end()) {
            return static_cast<uint16_t>(it - causes.begin());
        }
    } else if (const auto it = Index.find(cause); it != Index.end()) {
        return it->second;
    }
    // Once the list holds 65535 names, a new name gets 0, so every index fits uint16_t.
    if (causes.size() >= 65535) {
        return 0;
    }
    causes.emplace_back(cause);
    const auto i = static_cast<uint16_t>(causes.size() - 1);
    if (!Linear) {
        Index.emplace(std::string(cause), i);
    }
    return i;
}

size_t ParseReadings(std::string_view bytes, ReadingColumns& into) {
    CauseTable table;
    // Fewer than 4096 bytes is a line or a few, so scanning the list is cheaper than hashing every
    // known cause. Larger input seeds the table from into.Causes so existing indices are kept.
    if (bytes.size() < 4096) {
        table.SearchList(); // a line or a few: no table of every cause for them
    } else {
        table.Seed(into.Causes);
    }
    size_t consumed = 0;
    size_t skipped = ParseReadingsInto(bytes, into, table, consumed);
    // Bytes past consumed had no LF; they count as one skipped line.
    if (consumed < bytes.size()) {
        ++skipped; // a torn last line
    }
    return skipped;
}

size_t ParseReadingsInto(std::string_view bytes, ReadingColumns& into, CauseTable& table, size_t& consumed) {
    // Reserves about one row for every 70 bytes.
    into.Reserve(into.Size() + bytes.size() / 70);
    const size_t total = bytes.size();
    consumed = 0;
    size_t skipped = 0;
    std::string_view fields[FieldCount];
    std::vector<std::string> slow;
    std::string_view slowViews[FieldCount];
    while (!bytes.empty()) {
        // consumed is set at the start of each line, so on an early return it points at the
        // unfinished line, where a later read can resume.
        consumed = total - bytes.size();
        const size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            return skipped; // a torn last line, or one still being written
        }
        const std::string_view line = bytes.substr(0, nl);
        if (FastSplit(line, fields, FieldCount)) {
            bytes.remove_prefix(nl + 1);
            // A line whose first field is "time" is taken as a header and skipped.
            if (fields[0] == "time") {
                continue; // a header
            }
            if (!AddRow(fields, into, table)) {
                ++skipped;
            }
            continue;
        }
        // Quoted fields may hold LFs, so the record can span more than one physical line and used
        // can pass nl.
        const size_t used = SplitCsvRecord(bytes, slow);
        if (used == 0) {
            return skipped; // a quote that never closes before the end: torn
        }
        bytes.remove_prefix(used);
        if (slow.size() != FieldCount) {
            ++skipped;
            continue;
        }
        for (size_t i = 0; i < FieldCount; ++i) {
            slowViews[i] = slow[i];
        }
        if (!AddRow(slowViews, into, table)) {
            ++skipped;
        }
    }
    consumed = total;
    return skipped;
}

namespace {

// The whole file, or false with errno; a missing file gives true and no bytes.
bool ReadRegular(const std::filesystem::path& p, std::string& out, std::string& problem) {
    out.clear();
    // O_NOFOLLOW refuses a symlink as the last path part. O_NONBLOCK keeps opening a FIFO from
    // blocking, and fstat then rejects anything but a regular file.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is no problem: true with no bytes, as for a month file or live log not
        // yet made.
        if (errno == ENOENT) {
            return true;
        }
        problem = "Readings log: cannot read \"" + p.string() + "\": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        problem = "Readings log: \"" + p.string() + "\" is not a regular file";
        return false;
    }
    // Reads at most the size fstat gave, so lines added meanwhile wait for the next read. End of
    // file or any error other than EINTR stops the loop with what was read.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    out.resize(got); // a file that shrank meanwhile: what was read
    ::close(fd);
    return true;
}

bool IsSorted(const std::vector<int64_t>& t) {
    return std::is_sorted(t.begin(), t.end());
}

// Rebuilds v so that its k-th entry is the old v[order[k]].
template <typename T> void Permute(std::vector<T>& v, const std::vector<size_t>& order) {
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i : order) {
        out.push_back(v[i]);
    }
    v.swap(out);
}

} // namespace

// Month index (year x 12 + month - 1) of a time, a day early so that no offset from UTC hides
// a month file that may hold it.
int64_t MonthIndexBefore(int64_t ms) {
    // Floors the division for times before 1970 and steps back one day. The rest converts days to
    // a civil date, counting years from March so the leap day falls at the year's end. For ms = 0
    // it gives day -1, 1969-12-31, and 1969 x 12 + 11 = 23639.
    const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000 - 1;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    return year * 12 + (month - 1);
}

LoadedReadings LoadReadings(const std::filesystem::path& folder, int64_t fromMs) {
    LoadedReadings result;
    // Month files from the month before fromMs's (a day's offset either way of UTC) onwards.
    const int64_t fromIndex = MonthIndexBefore(fromMs);

    std::vector<std::pair<int64_t, std::filesystem::path>> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        int y = 0, m = 0;
        // Only names ParseReadingsArchiveName accepts are taken, and only from fromIndex on.
        if (ParseReadingsArchiveName(entry.path().filename().string(), y, m) &&
            y * 12 + (m - 1) >= fromIndex) {
            files.emplace_back(y * 12 + (m - 1), entry.path());
        }
    }
    // A folder that does not exist gives no problem, just no rows.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        result.Problems.push_back("Readings log: cannot list \"" + folder.string() + "\": " + ec.message());
    }
    std::sort(files.begin(), files.end());
    // The live log is added after sorting with the largest index, so it is read after every month
    // file.
    files.emplace_back(std::numeric_limits<int64_t>::max(), folder / std::string(ReadingsLogName));

    std::string bytes;
    for (const auto& [index, path] : files) {
        std::string problem;
        if (!ReadRegular(path, bytes, problem)) {
            result.Problems.push_back(problem);
            continue;
        }
        // Each file gets its own cause table but shares result.Rows.Causes, so cause indices stay
        // one numbering across files.
        result.SkippedLines += ParseReadings(bytes, result.Rows);
    }

    ReadingColumns& r = result.Rows;
    // Drop what lies before fromMs, then put the rest in time order (a clock set back leaves
    // lines out of order).
    if (!IsSorted(r.TimeMs)) {
        std::vector<size_t> order(r.Size());
        std::iota(order.begin(), order.end(), size_t{0});
        // stable_sort keeps the file order of rows with equal times.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return r.TimeMs[a] < r.TimeMs[b]; });
        Permute(r.TimeMs, order);
        Permute(r.Outcome, order);
        Permute(r.Tture0, order);
        Permute(r.OnOff0, order);
        Permute(r.Limit, order);
        Permute(r.Trigger, order);
        Permute(r.Latched, order);
        Permute(r.CauseIndex, order);
        Permute(r.FailedChecks, order);
        Permute(r.SameDataSeen, order);
    }
    // The first row at or after fromMs; every earlier row is erased.
    const size_t first =
        static_cast<size_t>(std::lower_bound(r.TimeMs.begin(), r.TimeMs.end(), fromMs) - r.TimeMs.begin());
    r.EraseFront(first);
    return result;
}

} // namespace kel::history
