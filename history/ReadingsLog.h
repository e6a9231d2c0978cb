#pragma once
// The readings log: one CSV line per check, appended to "kelvane-readings.csv" in the working
// folder. The live file holds the current month; the first line of a new month moves it to the
// month's own file ("kelvane-readings-2026-11.csv"), and month files older than the months to
// keep are removed. Each line goes out in one write and is flushed to the disk before Append
// returns; a line torn by a power cut is closed off before the next one, so it stays a line of
// its own that readers skip.
//
// The files are opened without following a symbolic link and only when they are regular files.

#include "monitor/CheckRecord.h"

#include <filesystem>
#include <functional>
#include <string>

namespace kel::history {

struct ReadingsLogOptions {
    std::filesystem::path Folder = ".";
    // Months reached back: the current one and the month files of the months before it.
    int KeepMonths = 13;
    // The offset from UTC of a local date-time, in minutes east; the system's when empty.
    std::function<int(double localTime)> UtcOffsetMinutes;
};

class ReadingsLog {
public:
    explicit ReadingsLog(ReadingsLogOptions options);

    // Appends the record's line (with the header first in a new file). Returns an empty text, or
    // what went wrong; the line itself is still written when only the move of an old month or
    // the removal of an expired one failed.
    std::string Append(const CheckRecord& record);

    std::filesystem::path LivePath() const;

private:
    std::string Rotate(int year, int month);
    std::string Prune(int year, int month);

    ReadingsLogOptions Opt;
    bool Pruned = false;
};

} // namespace kel::history
