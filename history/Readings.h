#pragma once
// The readings log read back into columns, one entry per check, in time order, for the chart.
// Lines that are not whole or do not parse (the header, a line torn by a power cut, a damaged
// line) are counted and skipped; nothing in a file stops the reading.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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
};

// Adds the whole lines of a log's bytes to the columns; returns the number of lines skipped
// (the header not counted).
size_t ParseReadings(std::string_view bytes, ReadingColumns& into);

struct LoadedReadings {
    ReadingColumns Rows;
    size_t SkippedLines = 0;
    std::vector<std::string> Problems; // files that exist but could not be read
};

// The readings from fromMs on: the month files that may hold them, then the live file, in time
// order. Files are opened only when they are regular files, without following a symbolic link.
LoadedReadings LoadReadings(const std::filesystem::path& folder, int64_t fromMs);

} // namespace kel::history
