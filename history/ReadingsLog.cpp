/*
 * Appends one CSV line per check to the live readings file, moves that file to its month's file
 * when its first reading belongs to another month, and removes month files that fall out of
 * retention. Append runs the steps in a fixed order: probe the live file's first month, fix the
 * retention anchor once, rotate, prune, then open, write and flush the line. Rotate renames the
 * live file, or appends its lines to a month file that already exists and then unlinks it.
 * Retention counts back from a reference month capped by the anchor plus the real months passed,
 * so a clock jump alone removes nothing. ClockNote compares the dated time with real time between
 * Appends to report a clock that was set.
 */
#include "ReadingsLog.h"

#include "FileNames.h"
#include "LogLine.h"
#include "common/DateTime.h"
#include "common/PosixFile.h"
#include "common/SuspendWatch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel::history {

namespace {

// Builds the text of a failed system call from errno's message, so every problem Append returns
// has the same form.
std::string SysError(const std::string& what, const std::filesystem::path& p, int err) {
    return "Readings log: cannot " + what + " \"" + p.string() + "\": " + std::strerror(err);
}

// Opens a regular file without following a symbolic link; -1 with errno set otherwise. A FIFO or
// device is refused before anything could block on it. A log it creates is the user's alone
// (0600); an existing log keeps the mode it has.
int OpenRegular(const std::filesystem::path& p, int flags) {
    // O_NOFOLLOW makes open fail on a symbolic link (ELOOP on Linux). O_NONBLOCK keeps open from
    // waiting on a FIFO with no writer before the type check below can refuse it.
    const int fd = ::open(p.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return -1;
    }
    // The type is checked on the open descriptor rather than the path, so the file tested is the
    // one used. A non-regular file is reported as EINVAL, which Append turns into its "not a
    // regular file" note.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Blocking mode is restored once the file is known to be regular; a failed F_GETFL leaves the
    // flags as they are.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) {
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

// The first few kilobytes of a file.
bool ReadHead(int fd, std::string& out) {
    // Only the first 4096 bytes are read, at offset 0 with pread so the descriptor's position is
    // untouched. A shorter file gives a shorter head; a read error returns false.
    out.resize(4096);
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    if (n < 0) {
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

// The year and month of the first reading in a file's head; false when it holds none.
bool FirstMonth(const std::string& head, int& year, int& month) {
    // Only whole lines are examined: a line with no newline inside the head ends the search, so a
    // first reading cut at the 4096th byte is not parsed. A line counts when its first seven
    // characters are four digits, '-' and two digits, with a month from 1 to 12; the header and
    // torn lines fail this and are passed over. For example, "9999-13" passes the digit test but
    // is skipped for its month.
    size_t pos = 0;
    while (pos < head.size()) {
        const size_t end = head.find('\n', pos);
        if (end == std::string::npos) {
            return false;
        }
        const std::string_view line(head.data() + pos, end - pos);
        pos = end + 1;
        if (line.size() >= 7 && line[4] == '-') {
            int y = 0, m = 0;
            bool ok = true;
            for (int i = 0; i < 7 && ok; ++i) {
                if (i == 4) {
                    continue;
                }
                ok = line[i] >= '0' && line[i] <= '9';
            }
            if (ok) {
                y = std::stoi(std::string(line.substr(0, 4)));
                m = std::stoi(std::string(line.substr(5, 2)));
                if (m >= 1 && m <= 12) {
                    year = y;
                    month = m;
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

// Empty callbacks fall back to the system's offset and boot-time clock. KeepMonths is raised to at
// least 1, so the month file of the reference month itself is never removed.
ReadingsLog::ReadingsLog(ReadingsLogOptions options) : Opt(std::move(options)) {
    if (!Opt.UtcOffsetMinutes) {
        Opt.UtcOffsetMinutes = SystemUtcOffsetMinutes;
    }
    if (!Opt.RealClockMs) {
        Opt.RealClockMs = SystemBootMs;
    }
    if (Opt.KeepMonths < 1) {
        Opt.KeepMonths = 1;
    }
}

std::filesystem::path ReadingsLog::LivePath() const {
    return Opt.Folder / std::string(ReadingsLogName);
}

namespace {

// Consecutive months get consecutive indexes across the end of a year: month 12 of one year and
// month 1 of the next differ by 1. In Append, liveIndex / 12 and liveIndex % 12 + 1 turn an index
// back into a year and month.
int MonthIndex(int year, int month) {
    return year * 12 + (month - 1);
}

// Formats a local date-time for the clock note, down to the minute.
std::string Stamp(double localTime) {
    const DateTimeParts p = DecodeDateTime(localTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute);
    return buf;
}

// "3 hours", "2 days", "731 days": whole units, rounded down.
std::string Span(int64_t ms) {
    const int64_t hours = ms / (int64_t{3600} * 1000);
    // For example, 3 h 59 min gives "3 hours", 47 h gives "47 hours" and 48 h gives "2 days".
    if (hours < 48) {
        return std::to_string(hours) + (hours == 1 ? " hour" : " hours");
    }
    return std::to_string(hours / 24) + " days";
}

} // namespace

// Drift is how much further the dated time moved than real time since the previous Append.
// Example: the previous check is at 10:00 UTC, this one is dated 14:00, and the real clock moved
// 60 s; drift is 4 h minus 60 s, reported as set forward by about 3 hours. Because the offset
// converts local time to UTC first, a change of summer time alone is not drift.
std::string ReadingsLog::ClockNote(const CheckRecord& record, int utcOffsetMinutes) {
    const int64_t realMs = Opt.RealClockMs();
    // record.Time counts in days, so the offset in minutes is divided by 1440, and the UTC time in
    // ms is the day count times 86,400,000, rounded.
    const double utcDays = record.Time - utcOffsetMinutes / 1440.0;
    const auto utcMs = static_cast<int64_t>(std::llround(utcDays * 86400000.0));
    std::string note;
    if (HaveLast) {
        const int64_t drift = (utcMs - LastUtcMs) - (realMs - LastRealMs);
        if (drift > ClockJumpReportMs || drift < -ClockJumpReportMs) {
            note = "Readings log: the clock was set " + std::string(drift > 0 ? "forward" : "back") +
                   " by about " + Span(drift > 0 ? drift : -drift) + " (this check is dated " +
                   Stamp(record.Time) + "); no month of the log is removed for it";
        }
    }
    // The previous values are replaced even after a report, so a set clock is reported only in the
    // check where it is first seen.
    HaveLast = true;
    LastUtcMs = utcMs;
    LastRealMs = realMs;
    return note;
}

std::string ReadingsLog::Append(const CheckRecord& record) {
    return Append(record, Opt.UtcOffsetMinutes(record.Time));
}

std::string ReadingsLog::Append(const CheckRecord& record, int utcOffsetMinutes) {
    const DateTimeParts now = DecodeDateTime(record.Time);
    const int nowIndex = MonthIndex(now.Year, now.Month);
    const std::string note = ClockNote(record, utcOffsetMinutes);
    std::string problem;
    int liveIndex = -1; // the month the live file began in, before this line
    bool moved = false;
    {
        // A live file that began in another month moves to that month's file first.
        UniqueFd probe(OpenRegular(LivePath(), O_RDONLY));
        std::string head;
        int y = 0, m = 0;
        // The live file is opened only to learn the month of its first reading, and it is closed
        // before any rename. A missing live file, a non-regular one, or one with no reading line
        // in its head leaves liveIndex at -1, and then nothing is moved.
        if (probe.Get() >= 0 && ReadHead(probe.Get(), head) && FirstMonth(head, y, m)) {
            liveIndex = MonthIndex(y, m);
        }
    }
    // This block runs once per object. Example: clock month 100, live file begun in 100, newest
    // month file 99 gives anchor = min(100, 100, 99 + 1) = 100. A clock already far ahead at the
    // first check is held back by the files present. A folder listing error is only reported.
    if (!Anchored) {
        // The months present before this line: counted back from at most the month after the
        // newest month file, the live file's month, and the clock's.
        std::string listProblem;
        NewestFile = NewestMonthFile(listProblem);
        int anchor = nowIndex;
        if (liveIndex >= 0) {
            anchor = std::min(anchor, liveIndex);
        }
        if (NewestFile >= 0) {
            anchor = std::min(anchor, NewestFile + 1);
        }
        Anchored = true;
        AnchorMonth = anchor;
        AnchorMs = Opt.RealClockMs();
        problem = listProblem;
    }
    // The live file began in a different month, earlier or later, so it moves to that month's file
    // and the write below starts a new live file. The moved month then counts as the newest month
    // file.
    if (liveIndex >= 0 && liveIndex != nowIndex) {
        const std::string p = Rotate(liveIndex / 12, liveIndex % 12 + 1);
        if (problem.empty()) {
            problem = p;
        }
        NewestFile = std::max(NewestFile, liveIndex);
        moved = true;
    }
    // Never in the step that moved the live file: the month it moved to may be the clock's error.
    const int64_t realMonths = std::max<int64_t>(0, (Opt.RealClockMs() - AnchorMs) / RealMonthMs);
    // Example: anchor 100, clock at month 124, 2 real months passed gives reference = min(124, 100
    // + 2) = 102. A clock set back lowers the reference, and then no removal runs, because the
    // reference must exceed Retained.
    const int reference =
        static_cast<int>(std::min<int64_t>(nowIndex, int64_t{AnchorMonth} + realMonths));
    // A failure of the move or of the removal is kept as the first problem and does not stop the
    // line being written.
    if (!moved && reference > Retained) {
        const std::string p = Prune(reference);
        Retained = reference;
        if (problem.empty()) {
            problem = p;
        }
    }

    // Joins the clock note and a problem with "; " so both reach the caller; every return below
    // passes through it.
    auto outcome = [&note](const std::string& p) {
        if (note.empty()) {
            return p;
        }
        return p.empty() ? note : note + "; " + p;
    };

    // With O_APPEND and O_CREAT, a missing live file is created with mode 0600 and each write
    // lands at the end.
    UniqueFd fd(OpenRegular(LivePath(), O_RDWR | O_APPEND | O_CREAT));
    if (fd.Get() < 0) {
        const int err = errno;
        return outcome(SysError("open", LivePath(), err) +
                       (err == EINVAL || err == ELOOP ? " (not a regular file)" : ""));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return outcome(SysError("read the size of", LivePath(), errno));
    }
    std::string bytes;
    // A new or empty file gets the header first, in the same write as the line.
    if (st.st_size == 0) {
        bytes = std::string(LogHeader);
    } else {
        char last = '\n';
        // If the last byte is not a newline, the previous line was torn. The added newline keeps
        // that line separate, so readers skip it instead of reading it joined to this one. A
        // failed pread leaves last as '\n' and adds nothing.
        if (::pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
            bytes = "\n"; // closes off a torn line
        }
    }
    // The header or newline and the line go out in one WriteAllFd call, and fdatasync puts them on
    // the disk before Append returns.
    bytes += FormatLogLine(record, utcOffsetMinutes);
    if (WriteAllFd(fd.Get(), bytes) != 0) {
        return outcome(SysError("write to", LivePath(), errno));
    }
    if (::fdatasync(fd.Get()) != 0) {
        return outcome(SysError("flush", LivePath(), errno));
    }
    return outcome(problem);
}

std::string ReadingsLog::Rotate(int year, int month) {
    const std::filesystem::path live = LivePath();
    const std::filesystem::path archive = Opt.Folder / ReadingsArchiveName(year, month);
    struct stat st {};
    // lstat refuses a live path that is a link or not a regular file before anything is renamed.
    if (::lstat(live.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return SysError("move", live, EINVAL);
    }
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of overwriting a month file that
    // already exists.
    if (::renameat2(AT_FDCWD, live.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EEXIST) {
        return SysError("move", live, errno);
    }
    // The month's file is there already (the clock went back and forth): the live file's lines
    // are added to its end.
    UniqueFd in(OpenRegular(live, O_RDONLY));
    if (in.Get() < 0) {
        return SysError("read", live, errno);
    }
    UniqueFd out(OpenRegular(archive, O_RDWR | O_APPEND));
    if (out.Get() < 0) {
        return SysError("open", archive, errno);
    }
    // The whole live file is read into memory, and reads interrupted by a signal are retried.
    std::string content;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(in.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SysError("read", live, errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    // The live file's header is dropped so the month file keeps a single header; every other line
    // is copied as it is.
    if (content.compare(0, LogHeader.size(), LogHeader) == 0) {
        content.erase(0, LogHeader.size());
    }
    struct stat ast {};
    // If the month file ends in a torn line, a newline goes in front of the copied lines so the
    // torn line stays separate.
    if (::fstat(out.Get(), &ast) == 0 && ast.st_size > 0) {
        char last = '\n';
        if (::pread(out.Get(), &last, 1, ast.st_size - 1) == 1 && last != '\n') {
            content.insert(content.begin(), '\n');
        }
    }
    if (WriteAllFd(out.Get(), content) != 0 || ::fdatasync(out.Get()) != 0) {
        return SysError("write to", archive, errno);
    }
    // The live file is removed only after the copy is written and flushed, so a failure before
    // that point leaves its lines in place.
    if (::unlink(live.c_str()) != 0) {
        return SysError("remove", live, errno);
    }
    return {};
}

// Only names that ParseReadingsArchiveName accepts count, and the entry's type is not checked
// here. An error while stepping ends the loop with the newest index found so far, and no problem
// is set.
int ReadingsLog::NewestMonthFile(std::string& problem) const {
    std::error_code ec;
    std::filesystem::directory_iterator it(Opt.Folder, ec);
    if (ec) {
        problem = "Readings log: cannot list \"" + Opt.Folder.string() + "\": " + ec.message();
        return -1;
    }
    int newest = -1;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        int y = 0, m = 0;
        if (ParseReadingsArchiveName(it->path().filename().string(), y, m)) {
            newest = std::max(newest, MonthIndex(y, m));
        }
    }
    return newest;
}

// Months after the reference give a negative difference and are never removed. Only the first
// unlink failure is reported; the remaining files are still tried.
std::string ReadingsLog::Prune(int referenceIndex) {
    std::error_code ec;
    std::filesystem::directory_iterator it(Opt.Folder, ec);
    if (ec) {
        return "Readings log: cannot list \"" + Opt.Folder.string() + "\": " + ec.message();
    }
    std::string problem;
    // Stepped with an error code: a folder that changes or fails while listed ends the listing
    // rather than throwing.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        int y = 0, m = 0;
        if (!ParseReadingsArchiveName(entry.path().filename().string(), y, m)) {
            continue;
        }
        std::error_code sec;
        if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) {
            continue; // only the log's own files are removed
        }
        // Example with KeepMonths 13 and reference 102: the month file for 90 stays (102 - 90 =
        // 12), and the one for 89 is removed (13).
        if (referenceIndex - MonthIndex(y, m) >= Opt.KeepMonths) {
            if (::unlink(entry.path().c_str()) != 0 && problem.empty()) {
                problem = SysError("remove", entry.path(), errno);
            }
        }
    }
    return problem;
}

} // namespace kel::history
