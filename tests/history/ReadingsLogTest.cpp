// The readings log: its lines for each way a check ends, quoting, whole lines across a torn one,
// the move of a past month to its own file, the removal of expired months, and refusing files
// that are not regular.
#include "history/ReadingsLog.h"
#include "history/FileNames.h"
#include "history/LogLine.h"
#include "history/Readings.h"

#include "../settings/TempDir.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kel::history {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

CheckRecord At(int day, int hour, int minute, CheckOutcome outcome = CheckOutcome::Read, int month = 12,
               int year = 2026) {
    CheckRecord r;
    r.Time = EncodeDateTime(year, month, day, hour, minute, 0);
    r.Outcome = outcome;
    r.HaveReading = outcome == CheckOutcome::Read;
    r.Tture0 = 21.5;
    r.OnOff0 = 4711;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    return r;
}

ReadingsLogOptions Options(const std::filesystem::path& folder, int keep = 13) {
    ReadingsLogOptions o;
    o.Folder = folder;
    o.KeepMonths = keep;
    o.UtcOffsetMinutes = [](double) { return 60; };
    return o;
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(bytes.substr(start, nl - start));
    }
    if (start < bytes.size()) {
        out.push_back(bytes.substr(start));
    }
    return out;
}

// Catches a column out of place, a reading written for a check that took none, a limit of "none
// yet" written as a number, or a wrong outcome name.
TEST(LogLine, EachOutcomeByTable) {
    struct Case {
        const char* Name;
        CheckRecord Record;
        std::string Line;
    };
    CheckRecord latched = At(14, 9, 5, CheckOutcome::Read);
    latched.Tture0 = 17.25;
    latched.Latched = true;
    latched.Cause = "Tture0";
    CheckRecord failed = At(14, 9, 6, CheckOutcome::Failed);
    failed.FailedChecks = 2;
    failed.OnOff0Limit = NoOnOff0Limit;
    CheckRecord busy = At(14, 9, 7, CheckOutcome::Busy);
    busy.SameDataSeenCount = 3;
    CheckRecord notEvaluated = At(14, 23, 59, CheckOutcome::NotEvaluated);
    notEvaluated.FailedChecks = 6;
    notEvaluated.Latched = true;
    notEvaluated.Cause = "Failed reads";
    const std::vector<Case> cases = {
        {"read", At(14, 9, 4), "2026-12-14T09:04:00+01:00,read,21.5,4711,4720,18,off,,0,0"},
        {"read, latched", latched, "2026-12-14T09:05:00+01:00,read,17.25,4711,4720,18,latched,Tture0,0,0"},
        {"failed, no limit yet", failed, "2026-12-14T09:06:00+01:00,failed,,,,18,off,,2,0"},
        {"busy", busy, "2026-12-14T09:07:00+01:00,busy,,,4720,18,off,,0,3"},
        {"not evaluated, latched", notEvaluated,
         "2026-12-14T23:59:00+01:00,not_evaluated,,,4720,18,latched,Failed reads,6,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Line + "\n", FormatLogLine(c.Record, 60));
    }
    EXPECT_EQ("2026-12-14T09:04:00-05:30,read", FormatLogLine(At(14, 9, 4), -330).substr(0, 30));
}

// Catches a cause or trigger text that breaks the columns apart, or a quote that is not doubled;
// what was written must read back the same.
TEST(LogLine, TextsAreQuotedAndReadBack) {
    CheckRecord r = At(14, 10, 0);
    r.Latched = true;
    r.Cause = "Local, \"button\"\nclicked";
    r.TriggerTture = "1,5";
    const std::string line = FormatLogLine(r, 0);
    EXPECT_EQ("2026-12-14T10:00:00+00:00,read,21.5,4711,4720,\"1,5\",latched,\"Local, "
              "\"\"button\"\"\nclicked\",0,0\n",
              line);
    ReadingColumns cols;
    EXPECT_EQ(0u, ParseReadings(std::string(LogHeader) + line, cols));
    ASSERT_EQ(1u, cols.Size());
    EXPECT_EQ("Local, \"button\"\nclicked", cols.Causes[cols.CauseIndex[0]]);
    EXPECT_TRUE(std::isnan(cols.Trigger[0]));
    EXPECT_EQ(21.5, cols.Tture0[0]);
}

// Catches a time zone applied the wrong way round, or local time taken for UTC.
TEST(LogLine, IsoTimesBecomeUtcMilliseconds) {
    struct Case {
        const char* Text;
        std::optional<int64_t> Ms;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1969-12-31T19:00:00-05:00", 0},
        {"2026-12-14T12:00:00+00:00", int64_t{1797249600} * 1000},
        {"2026-12-14T12:00:00", std::nullopt},
        {"2026-13-14T12:00:00Z", std::nullopt},
        {"2026-12-14 12:00:00Z", std::nullopt},
        {"2026-12-14T12:00:00+0100", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Ms, ParseIsoTime(c.Text));
    }
}

// Catches a missing header, a line that is not flushed whole, and a torn last line (a power cut)
// that either stops the reading or glues the next check's line onto itself.
TEST(ReadingsLog, TornLastLineIsClosedOffAndSkipped) {
    TempDir dir;
    ReadingsLog log(Options(dir.Path));
    EXPECT_EQ("", log.Append(At(14, 9, 0)));
    const std::filesystem::path live = dir.Path / std::string(ReadingsLogName);
    std::string bytes = ReadBytes(live);
    ASSERT_EQ(0u, bytes.find(LogHeader));
    // Power cut half-way through the next line.
    bytes += "2026-12-14T09:01:00+01:00,read,2";
    WriteBytes(live, bytes);
    EXPECT_EQ("", log.Append(At(14, 9, 2)));
    const std::vector<std::string> lines = Lines(ReadBytes(live));
    ASSERT_EQ(4u, lines.size()) << ReadBytes(live);
    EXPECT_EQ("2026-12-14T09:01:00+01:00,read,2", lines[2]);
    EXPECT_EQ(0u, lines[3].find("2026-12-14T09:02:00+01:00,read,21.5"));

    ReadingColumns cols;
    EXPECT_EQ(1u, ParseReadings(ReadBytes(live), cols));
    ASSERT_EQ(2u, cols.Size());
    EXPECT_EQ(*ParseIsoTime("2026-12-14T09:02:00+01:00"), cols.TimeMs[1]);

    // A torn line at the very end (no line end) is skipped by the reader, never fatal.
    ReadingColumns torn;
    EXPECT_EQ(1u, ParseReadings(std::string(LogHeader) +
                                    "2026-12-14T09:00:00+01:00,read,21.5,4711,4720,18,off,,0,0\n"
                                    "2026-12-14T09:01:00+01:00,read,21",
                                torn));
    EXPECT_EQ(1u, torn.Size());
    ReadingColumns openQuote;
    EXPECT_EQ(1u, ParseReadings("2026-12-14T09:01:00+01:00,read,21.5,4711,4720,\"18", openQuote));
    EXPECT_EQ(0u, openQuote.Size());
}

// Catches a damaged line in the middle that ends the reading or shifts the columns of the rest.
TEST(Readings, DamagedLinesAreSkippedAndCounted) {
    const std::string bytes = std::string(LogHeader) +
                              "2026-12-14T09:00:00+01:00,read,21.5,4711,4720,18,off,,0,0\n"
                              "garbage\n"
                              "2026-12-14T09:01:00+01:00,exploded,21.5,4711,4720,18,off,,0,0\n"
                              "2026-12-14T09:02:00+01:00,read,21.5,4711,4720,18,off,,0\n"
                              "2026-12-14T09:03:00+01:00,failed,,,4720,18,latched,Failed reads,6,0\r\n";
    ReadingColumns cols;
    EXPECT_EQ(3u, ParseReadings(bytes, cols));
    ASSERT_EQ(2u, cols.Size());
    EXPECT_EQ(static_cast<uint8_t>(CheckOutcome::Failed), cols.Outcome[1]);
    EXPECT_TRUE(std::isnan(cols.Tture0[1]));
    EXPECT_EQ(4720, cols.Limit[1]);
    EXPECT_EQ(1, cols.Latched[1]);
    EXPECT_EQ("Failed reads", cols.Causes[cols.CauseIndex[1]]);
    EXPECT_EQ(6, cols.FailedChecks[1]);
}

// Catches a month's lines left in the live file, a month file overwritten when it is there
// already, expired months kept (or the months still wanted removed), and a reader that cannot
// reach back through the month files.
TEST(ReadingsLog, PastMonthsMoveToTheirOwnFilesAndExpire) {
    TempDir dir;
    // Expired and kept month files, and files that only look alike.
    // Retention counts back from the newest month present (2026-10 here): 2025-09 has expired.
    WriteBytes(dir.Path / "kelvane-readings-2025-09.csv", std::string(LogHeader));
    WriteBytes(dir.Path / "kelvane-readings-2025-12.csv", std::string(LogHeader));
    WriteBytes(dir.Path / "kelvane-readings-2026-10.csv", std::string(LogHeader));
    WriteBytes(dir.Path / "kelvane-readings-2025-10.csv.bak", "x");
    WriteBytes(dir.Path / "other.csv", "x");
    ReadingsLog log(Options(dir.Path, 13));
    EXPECT_EQ("", log.Append(At(30, 23, 59, CheckOutcome::Read, 11)));
    EXPECT_EQ("", log.Append(At(1, 0, 0, CheckOutcome::Failed, 12)));
    // The month file for November is there already: the live file's November lines join its end.
    WriteBytes(dir.Path / std::string(ReadingsLogName),
               std::string(LogHeader) + "2026-11-30T23:59:30+01:00,read,20,4700,4720,18,off,,0,0\n");
    EXPECT_EQ("", log.Append(At(1, 0, 1, CheckOutcome::Read, 12)));

    const std::set<std::string> names = dir.Names();
    EXPECT_EQ(
        (std::set<std::string>{"kelvane-readings-2025-12.csv", "kelvane-readings-2026-10.csv",
                               "kelvane-readings-2026-11.csv", "kelvane-readings-2025-10.csv.bak",
                               "other.csv", "kelvane-readings.csv"}),
        names);
    const std::vector<std::string> november = Lines(ReadBytes(dir.Path / "kelvane-readings-2026-11.csv"));
    ASSERT_EQ(3u, november.size());
    EXPECT_EQ(0u, november[1].find("2026-11-30T23:59:00"));
    EXPECT_EQ(0u, november[2].find("2026-11-30T23:59:30"));
    const std::vector<std::string> live = Lines(ReadBytes(dir.Path / std::string(ReadingsLogName)));
    ASSERT_EQ(2u, live.size());
    EXPECT_EQ(0u, live[1].find("2026-12-01T00:01:00"));

    const LoadedReadings all = LoadReadings(dir.Path, *ParseIsoTime("2026-11-01T00:00:00Z"));
    EXPECT_EQ(3u, all.Rows.Size());
    EXPECT_TRUE(std::is_sorted(all.Rows.TimeMs.begin(), all.Rows.TimeMs.end()));
    const LoadedReadings december = LoadReadings(dir.Path, *ParseIsoTime("2026-12-01T00:00:00+01:00"));
    EXPECT_EQ(1u, december.Rows.Size());
}

// A folder of month files from..to (inclusive) and a live file begun in liveMonth.
void Months(const std::filesystem::path& dir, int fromYear, int fromMonth, int toYear, int toMonth,
            int liveYear, int liveMonth) {
    for (int i = fromYear * 12 + fromMonth - 1; i <= toYear * 12 + toMonth - 1; ++i) {
        WriteBytes(dir / ReadingsArchiveName(i / 12, i % 12 + 1),
                   std::string(LogHeader) + FormatLogLine(At(1, 0, 0, CheckOutcome::Read, i % 12 + 1, i / 12), 60));
    }
    WriteBytes(dir / std::string(ReadingsLogName),
               std::string(LogHeader) + FormatLogLine(At(1, 0, 0, CheckOutcome::Read, liveMonth, liveYear), 60));
}

std::set<std::string> MonthFiles(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        int y = 0, m = 0;
        if (ParseReadingsArchiveName(e.path().filename().string(), y, m)) {
            names.insert(e.path().filename().string().substr(17, 7));
        }
    }
    return names;
}

std::set<std::string> MonthRange(int fromYear, int fromMonth, int toYear, int toMonth) {
    std::set<std::string> out;
    for (int i = fromYear * 12 + fromMonth - 1; i <= toYear * 12 + toMonth - 1; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d", i / 12, i % 12 + 1);
        out.insert(buf);
    }
    return out;
}

// Catches the forward clock jump that deleted the whole history: retention counted from the
// clock (one check dated 13 months ahead removed every month file, the one just moved included),
// a removal in the same step as the move, months removed faster than real months pass, and a set
// clock that goes unreported or is reported at every check. The clock is a fake; real time is a
// fake boot-time clock.
TEST(ReadingsLog, RetentionSurvivesClockJumpsAndFollowsRealMonths) {
    constexpr int64_t Minute = 60 * 1000;
    constexpr int64_t Day = 24 * 60 * Minute;
    struct Step {
        CheckRecord Record;
        int64_t RealAfter; // real time since the step before
        std::string Note;  // start of what Append returns ("" for nothing)
        std::set<std::string> MonthsAfter;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    // Every case starts from month files 2025-12 to 2026-11 and a live file begun 2026-12.
    const std::set<std::string> year = MonthRange(2025, 12, 2026, 11);
    auto with = [](std::set<std::string> s, std::initializer_list<const char*> add) {
        s.insert(add.begin(), add.end());
        return s;
    };
    auto without = [](std::set<std::string> s, const char* gone) {
        s.erase(gone);
        return s;
    };
    const std::string forward = "Readings log: the clock was set forward by about 731 days";
    const std::string back = "Readings log: the clock was set back by about 731 days";
    const std::vector<Case> cases = {
        {"two years ahead for one check, then back",
         {{At(14, 12, 0), 0, "", year},
          {At(14, 12, 15, CheckOutcome::Read, 12, 2028), 15 * Minute, forward, with(year, {"2026-12"})},
          {At(14, 12, 30), 15 * Minute, back, with(year, {"2026-12", "2028-12"})},
          {At(14, 12, 45), 15 * Minute, "", with(year, {"2026-12", "2028-12"})}}},
        {"two years ahead and left there: one month goes per real month",
         {{At(14, 12, 0), 0, "", year},
          {At(14, 12, 15, CheckOutcome::Read, 12, 2028), 15 * Minute, forward, with(year, {"2026-12"})},
          {At(14, 12, 30, CheckOutcome::Read, 12, 2028), 15 * Minute, "", with(year, {"2026-12"})},
          {At(15, 12, 30, CheckOutcome::Read, 1, 2029), 32 * Day, "", with(year, {"2026-12", "2028-12"})},
          {At(15, 12, 45, CheckOutcome::Read, 1, 2029), 15 * Minute, "",
           without(with(year, {"2026-12", "2028-12"}), "2025-12")}}},
        {"two years back: the live file moves, nothing goes",
         {{At(14, 12, 0), 0, "", year},
          {At(14, 12, 15, CheckOutcome::Read, 12, 2024), 15 * Minute,
           "Readings log: the clock was set back by about 730 days", with(year, {"2026-12"})},
          {At(14, 12, 30, CheckOutcome::Read, 12, 2024), 15 * Minute, "", with(year, {"2026-12"})}}},
        {"a normal month's end: the oldest month goes a check after the move, once a month has passed",
         {{At(31, 23, 45), 0, "", year},
          {At(1, 0, 0, CheckOutcome::Read, 1, 2027), 15 * Minute, "", with(year, {"2026-12"})},
          {At(1, 0, 15, CheckOutcome::Read, 1, 2027), 15 * Minute, "", with(year, {"2026-12"})},
          {At(31, 23, 45, CheckOutcome::Read, 1, 2027), 31 * Day, "", without(with(year, {"2026-12"}), "2025-12")}}},
        {"a suspend of a day is real time, not a set clock",
         {{At(14, 12, 0), 0, "", year}, {At(15, 12, 0), Day, "", year}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Months(dir.Path, 2025, 12, 2026, 11, 2026, 12);
        int64_t real = 1000 * Day;
        ReadingsLogOptions o = Options(dir.Path, 13);
        o.RealClockMs = [&real] { return real; };
        ReadingsLog log(o);
        size_t lines = 0;
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            const Step& st = c.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            real += st.RealAfter;
            const std::string note = log.Append(st.Record);
            if (st.Note.empty()) {
                EXPECT_EQ("", note);
            } else {
                EXPECT_EQ(0u, note.find(st.Note)) << note;
            }
            EXPECT_EQ(st.MonthsAfter, MonthFiles(dir.Path));
            ++lines;
        }
        // Every line written is still there to read.
        const LoadedReadings all = LoadReadings(dir.Path, 0);
        size_t seeded = 1; // the live file's first line
        for (const std::string& m : MonthFiles(dir.Path)) {
            seeded += year.count(m);
        }
        EXPECT_EQ(lines + seeded, all.Rows.Size());
    }
}

// Catches lines left in file order after the clock was set back (the chart's line would run
// backwards), or rows before the wanted range kept.
TEST(Readings, LoadPutsRowsInTimeOrderFromTheStart) {
    TempDir dir;
    WriteBytes(dir.Path / std::string(ReadingsLogName),
               std::string(LogHeader) + "2026-12-14T10:00:00+01:00,read,3,1,,18,off,,0,0\n"
                                        "2026-12-14T09:30:00+01:00,read,2,1,,18,off,,0,0\n"
                                        "2026-12-14T09:00:00+01:00,read,1,1,,18,off,,0,0\n"
                                        "2026-12-14T08:00:00+01:00,read,0,1,,18,off,,0,0\n");
    const LoadedReadings r = LoadReadings(dir.Path, *ParseIsoTime("2026-12-14T09:00:00+01:00"));
    EXPECT_EQ((std::vector<double>{1, 2, 3}), r.Rows.Tture0);
    EXPECT_EQ(3u, r.Rows.OnOff0.size());
    EXPECT_EQ(0u, r.SkippedLines);
}

// Catches a log that writes through a symbolic link (into a file it was never meant to touch) or
// into a special file, or a reader that follows one.
TEST(ReadingsLog, RefusesLinksAndSpecialFiles) {
    TempDir dir;
    const std::filesystem::path target = dir.Path / "elsewhere.txt";
    WriteBytes(target, "keep me\n");
    std::filesystem::create_symlink(target, dir.Path / std::string(ReadingsLogName));
    ReadingsLog log(Options(dir.Path));
    const std::string problem = log.Append(At(14, 9, 0));
    EXPECT_NE(std::string::npos, problem.find("kelvane-readings.csv")) << problem;
    EXPECT_EQ("keep me\n", ReadBytes(target));
    const LoadedReadings read = LoadReadings(dir.Path, 0);
    EXPECT_EQ(0u, read.Rows.Size());
    EXPECT_EQ(1u, read.Problems.size());

    TempDir fifoDir;
    ASSERT_EQ(0, ::mkfifo((fifoDir.Path / std::string(ReadingsLogName)).c_str(), 0600));
    ReadingsLog fifoLog(Options(fifoDir.Path));
    EXPECT_NE("", fifoLog.Append(At(14, 9, 0))); // refused at once, not blocked on the FIFO
}

// Catches a readings log created readable by everyone under umask 022 (0644), or a log whose
// mode an operator set being changed by the next line.
TEST(ReadingsLog, NewLogsArePrivateAndAGivenModeStays) {
    const mode_t old = ::umask(022);
    TempDir dir;
    ReadingsLog log(Options(dir.Path));
    const std::filesystem::path live = dir.Path / std::string(ReadingsLogName);
    EXPECT_EQ("", log.Append(At(14, 9, 0)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(live.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, ::chmod(live.c_str(), 0640));
    EXPECT_EQ("", log.Append(At(14, 9, 1)));
    ASSERT_EQ(0, ::stat(live.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ::umask(old);
}

// Catches a name of the log's files that the document-name check would let through.
TEST(FileNames, TheLogsNamesAreRecognised) {
    struct Case {
        std::string Name;
        bool Log;
    };
    const std::vector<Case> cases = {
        {"kelvane-readings.csv", true},
        {"kelvane-readings-2026-12.csv", true},
        {"KELVANE-Readings.CSV", true},
        {"kelvane-readings-anything.csv", true},
        {"kelvane-readings.csv.htm", false},
        {"readings.csv", false},
        {"document.htm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Log, IsReadingsLogFileName(c.Name));
    }
    EXPECT_EQ("kelvane-readings-2026-01.csv", ReadingsArchiveName(2026, 1));
    int y = 0, m = 0;
    EXPECT_TRUE(ParseReadingsArchiveName("kelvane-readings-2026-01.csv", y, m));
    EXPECT_EQ(2026, y);
    EXPECT_EQ(1, m);
    EXPECT_FALSE(ParseReadingsArchiveName("kelvane-readings-2026-13.csv", y, m));
    EXPECT_FALSE(ParseReadingsArchiveName("kelvane-readings-2026-1.csv", y, m));
}

} // namespace
} // namespace kel::history
