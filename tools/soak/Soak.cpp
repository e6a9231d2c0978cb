// The soak: many checks in one process, the whole window (offscreen) against the simulated
// building on 127.0.0.1, with the building's faults switched at random before each check, as
// fast as the checks go. Measures what a long run must not do: grow its resident memory, keep
// descriptors open, stay busy, let the display log or the error-messages window grow past their
// rules, or break the readings log's one line per check.
//
//   kelvane-soak [checks] [seed]     (defaults: 10000, 1)
// Prints the figures; the exit status is 1 when a goal is missed.
#include "SimServer.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "history/ReadingsLog.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

size_t LinesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
    }
    return n;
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

    kel::history::ReadingsLogOptions logOptions;
    logOptions.Folder = dir.path().toStdString();
    logOptions.UtcOffsetMinutes = [](double) { return 60; };
    kel::history::ReadingsLog log(logOptions);
    int logProblems = 0;
    int outcomes[4] = {0, 0, 0, 0};
    const kel::Subscription logged = w.Hub().Check.Subscribe([&](const kel::CheckRecord& r) {
        ++outcomes[static_cast<int>(r.Outcome) & 3];
        if (!log.Append(r).empty()) {
            ++logProblems;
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

    long rssWarm = 0;
    int fdStart = 0, fdWarm = 0;
    int stuckBusy = 0, displayOver = 0, maxDisplay = 0;
    size_t maxErrLines = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i) {
        if (i == 0) {
            fdStart = OpenDescriptors();
        }
        if (i == warmUp) {
            rssWarm = ResidentKb();
            fdWarm = OpenDescriptors();
        }
        const Switch& s = switches[pick(rng)];
        sim.State().Apply(s.Settings, simMs);
        simMs += 60000;
        clock.AdvanceDays(1.0 / 1440); // a minute of the monitor's clock between checks
        w.Monitor().buCheckAndReportClick();
        if (w.Client().Busy()) {
            ++stuckBusy;
        }
        const int shown = w.DisplayMemo->document()->blockCount();
        maxDisplay = std::max(maxDisplay, shown);
        if (shown > 201) {
            ++displayOver;
        }
        maxErrLines = std::max<size_t>(maxErrLines, static_cast<size_t>(errors.meErrMsgs->document()->blockCount()));
        if (i % 1000 == 999) {
            std::printf("  %d checks, %ld kB resident, %d descriptors\n", i + 1, ResidentKb(), OpenDescriptors());
            std::fflush(stdout);
        }
    }
    // Let the last request's notices arrive and its connection close.
    for (int k = 0; k < 50; ++k) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssEnd = ResidentKb();
    const int fdEnd = OpenDescriptors();
    const size_t logLines = LinesOf(log.LivePath());

    const long growthKb = rssEnd - rssWarm;
    const bool memoryOk = growthKb < 2048;
    const bool fdOk = fdEnd <= fdWarm;
    const bool busyOk = stuckBusy == 0 && outcomes[2] == 0 && !w.Client().Busy();
    const bool displayOk = displayOver == 0;
    const bool errOk = maxErrLines <= static_cast<size_t>(checks) + 1;
    const bool logOk = logProblems == 0 && logLines == static_cast<size_t>(checks) + 1; // with its header

    std::printf("checks: %d in %.1f s (%.1f per second), seed %u\n", checks, seconds, checks / seconds, seed);
    std::printf("outcomes: %d read, %d failed, %d busy, %d not evaluated\n", outcomes[0], outcomes[1], outcomes[2],
                outcomes[3]);
    std::printf("resident memory: %ld kB after %d warm-up checks, %ld kB at the end: %+ld kB (goal < 2048) %s\n",
                rssWarm, warmUp, rssEnd, growthKb, memoryOk ? "ok" : "MISSED");
    std::printf("open descriptors: %d at the start, %d after warm-up, %d at the end %s\n", fdStart, fdWarm, fdEnd,
                fdOk ? "ok" : "MISSED");
    std::printf("client busy after a check: %d times %s\n", stuckBusy, busyOk ? "ok" : "MISSED");
    std::printf("display log: at most %d lines (rule <= 201) %s\n", maxDisplay, displayOk ? "ok" : "MISSED");
    std::printf("error-messages window: %zu lines at most (rule: no more than one per check) %s\n", maxErrLines,
                errOk ? "ok" : "MISSED");
    std::printf("readings log: %zu lines for %d checks plus the header, %d append problems %s\n", logLines, checks,
                logProblems, logOk ? "ok" : "MISSED");
    std::printf("notices: %zu, error boxes: %zu%s%s\n", notices.Notices, notices.Errors,
                notices.Errors ? ", the last: " : "", notices.LastError.c_str());
    return memoryOk && fdOk && busyOk && displayOk && errOk && logOk ? 0 : 1;
}
