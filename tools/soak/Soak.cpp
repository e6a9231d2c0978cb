// The soak: many checks in one process, the whole window (offscreen) against the simulated
// building on 127.0.0.1, with the building's faults switched at random before each check, as
// fast as the checks go. Measures what a long run must not do: grow its resident memory, keep
// descriptors open, stay busy, start a check inside another, let the display log or the
// error-messages window grow past their rules, or break the readings log's one line per check
// (counted in the live file and in every month's file it has moved its older lines to).
//
// The soak is the only thing that starts a check: the window's own check timer is stopped, and
// the event loop gets one turn between two checks, as the window's main loop would.
//
//   kelvane-soak [checks] [seed]     (defaults: 10000, 1)
// Prints the figures (memory every thousand checks, and every ten thousand at the end); the exit
// status is 1 when a goal is missed.
#include "SimServer.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "common/DateTime.h"
#include "history/FileNames.h"
#include "history/LogLine.h"
#include "history/ReadingsLog.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n - 1; // the iterator's own
}

// Bytes the allocator has handed out and not had back (the heap in use, whatever the pages).
long HeapKb() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// "2026-12" for a local date-time.
std::string MonthOf(double localTime) {
    const kel::DateTimeParts p = kel::DecodeDateTime(localTime);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", p.Year, p.Month);
    return buf;
}

// The lines of one file of the readings log.
struct LogFile {
    bool Present = false;
    size_t Lines = 0;    // every line
    size_t Readings = 0; // lines of a check: those that begin with a date
    bool HeaderFirst = false;
    std::map<std::string, size_t> ByMonth; // the readings by the month of their time stamp
};

LogFile ReadLogFile(const std::filesystem::path& p) {
    LogFile f;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        return f;
    }
    f.Present = true;
    const std::string header(kel::history::LogHeader.substr(0, kel::history::LogHeader.size() - 1));
    for (std::string line; std::getline(in, line);) {
        if (f.Lines == 0) {
            f.HeaderFirst = line == header;
        }
        ++f.Lines;
        if (line.size() >= 7 && line[4] == '-' && std::isdigit(static_cast<unsigned char>(line[0]))) {
            ++f.Readings;
            ++f.ByMonth[line.substr(0, 7)];
        }
    }
    return f;
}

// Whether a file of the log holds exactly the header and the given month's readings.
bool HoldsMonth(const LogFile& f, const std::string& month, size_t readings) {
    return f.Present && f.HeaderFirst && f.Lines == readings + 1 && f.Readings == readings &&
           f.ByMonth.size() == 1 && f.ByMonth.begin()->first == month;
}

// Counts the notices and keeps the latest, so that the soak itself holds nothing per check.
class CountingNotices : public kel::Notices {
public:
    size_t Notices = 0, Errors = 0;
    std::string LastError;
    void Notice(const std::string&) override { ++Notices; }
    void ErrorBox(const std::string& message) override {
        ++Errors;
        LastError = message;
    }
};

// One fault setting, with its weight among the draws.
struct Switch {
    int Weight;
    std::vector<std::pair<std::string, std::string>> Settings;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;qt.*=false");
    QApplication app(argc, argv);
    const int checks = argc > 1 ? std::atoi(argv[1]) : 10000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const int warmUp = std::min(500, checks / 10);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    QDir::setCurrent(dir.path());

    int64_t simMs = 1797249600000;
    kel::sim::SimServer sim;
    sim.Now = [&] { return simMs; };
    if (!sim.Listen(0)) {
        std::fprintf(stderr, "the simulated building cannot listen: %s\n", qPrintable(sim.ErrorText()));
        return 2;
    }
    sim.State().Apply({{"rate", "0"}}, simMs);

    kel::test::FakeClock clock;
    kel::test::RecordingSounder sounder;
    CountingNotices notices;
    kel::test::TableResolver resolver;
    THX27f1 w(THX27Seams{clock, sounder, notices, &resolver});
    THX27fErrMsgs errors;
    w.AttachErrMsgs(&errors);
    w.SetText(kel::Ctl::URLEdit, "http://127.0.0.1:" + std::to_string(sim.Port()) + "/harvest.htm");
    w.SetText(kel::Ctl::ProxyHostEdit, "");
    w.SetText(kel::Ctl::DateTimeEdit, "");
    w.SetText(kel::Ctl::eTriggerTture, "18");
    w.SetItemIndex(kel::Ctl::HttpVersionComboBox, 1);
    w.SetItemIndex(kel::Ctl::cbDataSourceType, 0);
    w.Fetch().Request.Timeout = 1; // a silent building costs a second, not thirty
    // The soak starts every check itself. The check timer runs from the window's creation with its
    // design interval (five minutes; only the settings' load, which the soak skips, changes it):
    // left running, it would start a check of its own every five minutes of the soak: between two
    // of the soak's checks (a record more), or inside one that waits for its page (refused as
    // busy, as it must be).
    w.Monitor().SetCheckIntervalMinutes(0);

    kel::history::ReadingsLogOptions logOptions;
    logOptions.Folder = dir.path().toStdString();
    logOptions.UtcOffsetMinutes = [](double) { return 60; };
    kel::history::ReadingsLog log(logOptions);
    int logProblems = 0;
    std::string lastLogProblem;
    int outcomes[4] = {0, 0, 0, 0};
    int recordsThisCheck = 0;
    std::map<std::string, size_t> written; // the lines the log was given, by month
    std::string lastMonth;
    const kel::Subscription logged = w.Hub().Check.Subscribe([&](const kel::CheckRecord& r) {
        ++outcomes[static_cast<int>(r.Outcome) & 3];
        ++recordsThisCheck;
        lastMonth = MonthOf(r.Time);
        ++written[lastMonth];
        if (std::string problem = log.Append(r); !problem.empty()) {
            ++logProblems;
            lastLogProblem = std::move(problem);
        }
    });

    const std::vector<Switch> switches = {
        {400, {{"mode", "ok"}}},
        {60, {{"mode", "ok"}, {"temp", "15"}}},
        {60, {{"mode", "ok"}, {"temp", "21.5"}}},
        {30, {{"jump", "1000"}}},
        {30, {{"stalled", "1"}}},
        {60, {{"stalled", "0"}}},
        {60, {{"mode", "error"}, {"status", "503"}}},
        {30, {{"mode", "error"}, {"status", "404"}}},
        {60, {{"mode", "close"}}},
        {60, {{"mode", "short"}}},
        {60, {{"mode", "redirect"}}},
        {40, {{"mode", "notmodified"}}},
        {20, {{"layout", "tessary"}}},
        {20, {{"layout", "nk60"}}},
        {5, {{"mode", "huge"}, {"size", "1"}}},
        {3, {{"mode", "silent"}}},
        {3, {{"mode", "refuse"}, {"for", "1"}}},
    };
    std::vector<int> weights;
    for (const Switch& s : switches) {
        weights.push_back(s.Weight);
    }
    std::mt19937 rng(seed);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());

    long rssWarm = 0, heapWarm = 0;
    int fdStart = 0, fdWarm = 0;
    int stuckBusy = 0, displayOver = 0, maxDisplay = 0;
    int checksWithoutRecord = 0, checksWithMore = 0; // a record each, no check inside another
    std::string curve;                                 // memory every ten thousand checks
    size_t maxErrLines = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i) {
        if (i == 0) {
            fdStart = OpenDescriptors();
        }
        if (i == warmUp) {
            rssWarm = ResidentKb();
            heapWarm = HeapKb();
            fdWarm = OpenDescriptors();
        }
        const Switch& s = switches[pick(rng)];
        sim.State().Apply(s.Settings, simMs);
        simMs += 60000;
        clock.AdvanceDays(1.0 / 1440); // a minute of the monitor's clock between checks
        recordsThisCheck = 0;
        w.Monitor().buCheckAndReportClick();
        if (w.Client().Busy()) {
            ++stuckBusy;
        }
        // A turn of the event loop, as between two checks of the window: what the check left
        // queued (the request-done notice of a time-out, sockets to delete) is handled now.
        QCoreApplication::processEvents();
        if (recordsThisCheck == 0) {
            ++checksWithoutRecord;
        } else if (recordsThisCheck > 1) {
            ++checksWithMore;
        }
        const int shown = w.DisplayMemo->document()->blockCount();
        maxDisplay = std::max(maxDisplay, shown);
        if (shown > 201) {
            ++displayOver;
        }
        maxErrLines = std::max<size_t>(maxErrLines, static_cast<size_t>(errors.meErrMsgs->document()->blockCount()));
        if (i % 1000 == 999) {
            const long rss = ResidentKb(), heap = HeapKb();
            std::printf("  %d checks, %ld kB resident, %ld kB heap in use, %d descriptors\n", i + 1, rss, heap,
                        OpenDescriptors());
            std::fflush(stdout);
            if ((i + 1) % 10000 == 0) {
                curve += "  " + std::to_string(i + 1) + ": " + std::to_string(rss) + " kB resident (" +
                         std::to_string(rss - rssWarm) + " kB after the warm-up), " + std::to_string(heap) +
                         " kB heap\n";
            }
        }
    }
    // Let the last request's notices arrive and its connection close.
    for (int k = 0; k < 50; ++k) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssEnd = ResidentKb();
    const long heapEnd = HeapKb();
    const int fdEnd = OpenDescriptors();

    // The readings log: the live file holds the month of the last check, and every earlier month
    // the soak wrote has its own file, holding that month's readings and nothing else.
    size_t logLines = 0, logReadings = 0;
    int monthsMissing = 0, monthsWrong = 0, monthsUnexpected = 0;
    std::string monthReport;
    const LogFile live = ReadLogFile(log.LivePath());
    logLines += live.Lines;
    logReadings += live.Readings;
    const bool liveOk = !written.empty() && HoldsMonth(live, lastMonth, written[lastMonth]);
    for (const auto& [month, lines] : written) {
        if (month == lastMonth) {
            continue;
        }
        const LogFile f = ReadLogFile(dir.path().toStdString() + "/" +
                                      kel::history::ReadingsArchiveName(std::stoi(month.substr(0, 4)),
                                                                        std::stoi(month.substr(5, 2))));
        logLines += f.Lines;
        logReadings += f.Readings;
        monthReport += " " + month + ": " + std::to_string(f.Readings) + " of " + std::to_string(lines) + ";";
        if (!f.Present) {
            ++monthsMissing;
        } else if (!HoldsMonth(f, month, lines)) {
            ++monthsWrong;
        }
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString())) {
        int y = 0, m = 0;
        if (kel::history::ParseReadingsArchiveName(e.path().filename().string(), y, m)) {
            char ym[16];
            std::snprintf(ym, sizeof ym, "%04d-%02d", y, m);
            if (written.count(ym) == 0 || ym == lastMonth) {
                ++monthsUnexpected;
            }
        }
    }

    const long growthKb = rssEnd - rssWarm;
    const long heapGrowthKb = heapEnd - heapWarm;
    const bool memoryOk = growthKb < 2048;
    const bool fdOk = fdEnd <= fdWarm;
    const bool busyOk = stuckBusy == 0 && outcomes[2] == 0 && !w.Client().Busy();
    const bool oneRecordOk = checksWithoutRecord == 0 && checksWithMore == 0;
    const bool displayOk = displayOver == 0;
    const bool errOk = maxErrLines <= static_cast<size_t>(checks) + 1;
    const size_t logFiles = written.size();
    const bool logOk = logProblems == 0 && liveOk && monthsMissing == 0 && monthsWrong == 0 &&
                       monthsUnexpected == 0 && logReadings == static_cast<size_t>(checks) &&
                       logLines == static_cast<size_t>(checks) + logFiles; // a header each

    std::printf("checks: %d in %.1f s (%.1f per second), seed %u\n", checks, seconds, checks / seconds, seed);
    std::printf("outcomes: %d read, %d failed, %d busy, %d not evaluated\n", outcomes[0], outcomes[1], outcomes[2],
                outcomes[3]);
    std::printf("resident memory: %ld kB after %d warm-up checks, %ld kB at the end: %+ld kB (goal < 2048) %s\n",
                rssWarm, warmUp, rssEnd, growthKb, memoryOk ? "ok" : "MISSED");
    std::printf("heap in use: %ld kB after the warm-up, %ld kB at the end: %+ld kB\n", heapWarm, heapEnd,
                heapGrowthKb);
    if (!curve.empty()) {
        std::printf("memory every 10000 checks:\n%s", curve.c_str());
    }
    std::printf("open descriptors: %d at the start, %d after warm-up, %d at the end %s\n", fdStart, fdWarm, fdEnd,
                fdOk ? "ok" : "MISSED");
    std::printf("client busy after a check: %d times, checks refused as busy: %d %s\n", stuckBusy, outcomes[2],
                busyOk ? "ok" : "MISSED");
    std::printf("one record per check: %d checks without one, %d with more (a check inside another) %s\n",
                checksWithoutRecord, checksWithMore, oneRecordOk ? "ok" : "MISSED");
    std::printf("display log: at most %d lines (rule <= 201) %s\n", maxDisplay, displayOk ? "ok" : "MISSED");
    std::printf("error-messages window: %zu lines at most (rule: no more than one per check) %s\n", maxErrLines,
                errOk ? "ok" : "MISSED");
    std::printf("readings log: %zu lines in the live file and %zu month files (%zu readings, a header each) for "
                "%d checks;%s live file %s (%zu readings of %s); month files missing: %d, not as written: %d, "
                "unexpected: %d; %d append problems%s%s %s\n",
                logLines, logFiles > 0 ? logFiles - 1 : 0, logReadings, checks, monthReport.c_str(),
                liveOk ? "ok" : "wrong", live.Readings, lastMonth.c_str(), monthsMissing, monthsWrong,
                monthsUnexpected, logProblems, logProblems ? ", the last: " : "", lastLogProblem.c_str(),
                logOk ? "ok" : "MISSED");
    std::printf("notices: %zu, error boxes: %zu%s%s\n", notices.Notices, notices.Errors,
                notices.Errors ? ", the last: " : "", notices.LastError.c_str());
    return memoryOk && fdOk && busyOk && oneRecordOk && displayOk && errOk && logOk ? 0 : 1;
}
