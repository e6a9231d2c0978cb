#pragma once
// The readings log read back into columns, one entry per check, in time order, for the chart.
// Lines that are not whole or do not parse (the header, a line torn by a power cut, a damaged
// line) are counted and skipped; nothing in a file stops the reading.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kel::history {

struct ReadingColumns {
    std::vector<int64_t> TimeMs;      // milliseconds since 1970-01-01 UTC
    std::vector<uint8_t> Outcome;     // kel::CheckOutcome
    std::vector<double> Tture0;       // NaN without a reading
    std::vector<double> OnOff0;       // NaN without a reading
    std::vector<double> Limit;        // NaN without a limit
    std::vector<double> Trigger;      // NaN when the trigger text is not a number
    std::vector<uint8_t> Latched;     // 1 while the alarm was latched
    std::vector<uint16_t> CauseIndex; // into Causes; 0 is ""
    std::vector<std::string> Causes{std::string()};
    std::vector<int32_t> FailedChecks;
    std::vector<int32_t> SameDataSeen;

    size_t Size() const { return TimeMs.size(); }
    void Reserve(size_t n);
    void Clear();
    // Drops the first n rows (all of them when n is larger).
    void EraseFront(size_t n);
};

// Month index (year x 12 + month - 1) of a time in milliseconds since 1970 UTC, taken a day
// early so that no offset from UTC hides a month file that may hold it.
int64_t MonthIndexBefore(int64_t ms);

// Causes by name, looked up by hash: the index a row keeps in ReadingColumns::CauseIndex.
class CauseTable {
public:
    // Knows the causes already in a set of columns.
    void Seed(const std::vector<std::string>& causes);
    // Looks causes up by a plain search of the list instead: for a few lines added to columns
    // that already hold many causes, cheaper than hashing them all first.
    void SearchList() { Linear = true; }
    // The index of the cause in causes, added when new (up to 65535 causes; further ones read
    // as "").
    uint16_t IndexOf(std::string_view cause, std::vector<std::string>& causes);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint16_t, Hash, std::equal_to<>> Index;
    bool Linear = false;
};

// Adds the whole lines of a log's bytes to the columns; returns the number of lines skipped
// (the header not counted).
size_t ParseReadings(std::string_view bytes, ReadingColumns& into);

// The same with causes looked up in table (which must know into's causes), and consumed set to
// the bytes up to and including the last whole line; a torn last line is not counted as skipped
// here, since the rest of it may still come.
size_t ParseReadingsInto(std::string_view bytes, ReadingColumns& into, CauseTable& table, size_t& consumed);

struct LoadedReadings {
    ReadingColumns Rows;
    size_t SkippedLines = 0;
    std::vector<std::string> Problems; // files that exist but could not be read
};

// The readings from fromMs on: the month files that may hold them, then the live file, in time
// order. Files are opened only when they are regular files, without following a symbolic link.
LoadedReadings LoadReadings(const std::filesystem::path& folder, int64_t fromMs);

} // namespace kel::history
