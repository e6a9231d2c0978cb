#pragma once
// The readings log: one CSV line per check, appended to "kelvane-readings.csv" in the working
// folder. The live file holds the current month; the first line of a new month moves it to the
// month's own file ("kelvane-readings-2026-11.csv"). Each line goes out in one write and is
// flushed to the disk before Append returns; a line torn by a power cut is closed off before the
// next one, so it stays a line of its own that readers skip.
//
// Month files expire by the months present, not by the clock alone: the months kept are counted
// back from the newest month present in the folder (the month files and the live file's month),
// which counts only as far as the clock has come and only as far as real time has passed since
// the log was opened (a clock that never goes back, running on through a suspend). A check dated
// years ahead therefore moves the live file to its month file and removes nothing; the removal
// waits for a later check than the move, and a clock set back or forward by more than an hour
// against real time is reported once, in the check where it is seen.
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
    // Real time in milliseconds from any start: never set, going on through a suspend. It bounds
    // how far the retention may move and tells a clock that was set from time that passed. The
    // system's boot-time clock when empty.
    std::function<int64_t()> RealClockMs;
};

// Real months for the retention: a month counts as passed after 31 days of real time.
inline constexpr int64_t RealMonthMs = int64_t{31} * 24 * 3600 * 1000;
// A difference between the clock and real time above which Append reports the clock as set.
inline constexpr int64_t ClockJumpReportMs = int64_t{3600} * 1000;

class ReadingsLog {
public:
    explicit ReadingsLog(ReadingsLogOptions options);

    // Appends the record's line (with the header first in a new file). Returns an empty text, or
    // what went wrong, or the note of a clock that was set; the line itself is still written when
    // only the move of an old month or the removal of an expired one failed.
    std::string Append(const CheckRecord& record);
    // As above, with the offset from UTC the record's local time had when it was taken (minutes
    // east): in the hour that repeats at the end of summer time the local time alone cannot tell.
    std::string Append(const CheckRecord& record, int utcOffsetMinutes);

    std::filesystem::path LivePath() const;

    // The month (year x 12 + month - 1) the months kept are counted back from after the latest
    // Append, or -1 before the first removal was considered. For tests and the closing note.
    int RetentionMonth() const { return Retained; }

private:
    std::string Rotate(int year, int month);
    // Lists the month files: the newest one's index, or -1 when there is none.
    int NewestMonthFile(std::string& problem) const;
    std::string Prune(int referenceIndex);
    std::string ClockNote(const CheckRecord& record, int utcOffsetMinutes);

    ReadingsLogOptions Opt;
    // The retention's anchor: the month counted from at the first Append, and the real time then.
    bool Anchored = false;
    int AnchorMonth = 0;
    int64_t AnchorMs = 0;
    int NewestFile = -1;  // the newest month file known
    int Retained = -1;    // the month the last removal counted from
    // The previous Append's time (UTC, ms) and the real time then, to see the clock being set.
    bool HaveLast = false;
    int64_t LastUtcMs = 0;
    int64_t LastRealMs = 0;
};

} // namespace kel::history
