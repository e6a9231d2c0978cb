// Large text pages through the real main window, offscreen: one whole check (GET, storing,
// reading back, the document view, the evaluation and a repaint) of a generated page served
// from 127.0.0.1 by a plain socket thread. Reports, per page shape and size:
//   longest_block_ms  the longest time the window thread handled no event (a 2 ms heartbeat)
//   longest_own_ms    the same gaps less the time the thread sat ready but waiting for a
//                     processor (from /proc/thread-self/schedstat): what the program itself
//                     blocked, computing or waiting for the disk, on a machine shared with others
//   peak_MB           the peak resident memory during the check
//   rss_after_MB      the resident memory after the check
//   growth_MB         rss_after_MB minus the resident memory after a check of a small page
//   view_ms           from the moment the last byte of the body was sent until the document
//                     view first showed the page's beginning to the window thread's heartbeat
//   check_ms          from the same moment until the check (evaluation included) had ended
//   full_ms           the whole check: request, download, storing, view, reading, evaluation
// The goals: no crash, longest_block_ms under 50, growth_MB under 64, for pages up to 2 GiB.
#include "app/window/HX27u1.h"
#include "form/FormView.h"
#include "common/Text.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum Shape { OneLine = 0, ShortLines = 1 };

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Serves one GET per connection with a text page of the given size, generated while it is
// sent: OneLine is a single line of 'x' followed by 40 short lines at the very end (so the
// reading has to pass the whole page to find its lines); ShortLines is lines of 43 bytes.
class PageStreamer {
public:
    PageStreamer() {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(Listener, 4);
        socklen_t len = sizeof addr;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &len);
        Port = ntohs(addr.sin_port);
    }
    ~PageStreamer() { ::close(Listener); }

    uint16_t Port = 0;
    // When the last byte of the last body was handed to the socket (steady clock, ns).
    std::atomic<int64_t> BodySentNs{0};

    // Answers the next connection in a thread of its own.
    std::thread ServeOnce(uint64_t size, Shape shape) {
        return std::thread([this, size, shape] { Serve(size, shape); });
    }

private:
    void Serve(uint64_t size, Shape shape) {
        const int s = ::accept(Listener, nullptr, nullptr);
        if (s < 0) {
            return;
        }
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) {
                ::close(s);
                return;
            }
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string header =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(size) +
            "\r\n\r\n";
        std::string tail;
        for (int i = 1; i <= 40; ++i) {
            tail += "\r\nline " + std::to_string(i) + "  21.5 degC";
        }
        tail += "\r\n";
        std::string block(1 << 20, 'x');
        if (shape == ShortLines) {
            const std::string line = "0123456789 a short line of the page 12345\r\n";
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = line[i % line.size()];
            }
        }
        bool ok = WriteAll(s, header);
        uint64_t sent = 0;
        const uint64_t body = shape == OneLine && size > tail.size() ? size - tail.size() : size;
        while (ok && sent < body) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), body - sent));
            ok = WriteAll(s, std::string_view(block).substr(0, n));
            sent += n;
        }
        if (ok && body < size) {
            ok = WriteAll(s, std::string_view(tail).substr(0, size - body));
        }
        BodySentNs = NowNs();
        ::shutdown(s, SHUT_WR);
        while (::read(s, buf, sizeof buf) > 0) {
        }
        ::close(s);
    }

    static bool WriteAll(int s, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(s, bytes.data(), bytes.size());
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    int Listener = -1;
};

// A field of /proc/self/status in MB.
double StatusMB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0; // the value is in kB
        }
    }
    return -1;
}

// Starts a new peak for VmHWM.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Rig {
    Rig() {
        OldDir = QDir::currentPath();
        QDir::setCurrent(Work.path());
        W = std::make_unique<THX27f1>(THX27Seams{Clock, Sounder, Notices, &Resolver});
        // The first activation runs a check at once: with no address it ends at once.
        W->show();
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(W.get(), &activate);
        QApplication::processEvents();
        W->SetItemIndex(kel::Ctl::cbDataSourceType, 0);
        W->SetItemIndex(kel::Ctl::HttpVersionComboBox, 0);
        W->SetText(kel::Ctl::URLEdit, "http://127.0.0.1:" + std::to_string(Streamer.Port) + "/harvest.htm");
        QObject::connect(&Heartbeat, &QTimer::timeout, [this] { Tick(); });
        Heartbeat.setTimerType(Qt::PreciseTimer);
        Heartbeat.start(2);
        Memo = W->findChild<QPlainTextEdit*>(QStringLiteral("DocumentMemo"));
    }
    ~Rig() {
        W.reset();
        QDir::setCurrent(OldDir);
    }

    // Time this thread has spent ready to run but waiting for a processor, in ms.
    static double QueueWaitMs() {
        std::ifstream in("/proc/thread-self/schedstat");
        unsigned long long run = 0, wait = 0;
        in >> run >> wait;
        return static_cast<double>(wait) / 1e6;
    }

    void Tick() {
        const auto gap = static_cast<double>(Beat.restart());
        const double wait = QueueWaitMs();
        LongestMs = std::max(LongestMs, static_cast<qint64>(gap));
        LongestOwnMs = std::max(LongestOwnMs, gap - (wait - LastWaitMs));
        LastWaitMs = wait;
        NoteView();
    }

    // The first moment the view shows a page's beginning once its body has been sent.
    void NoteView() {
        if (ViewNs != 0 || Streamer.BodySentNs == 0) {
            return;
        }
        const QString first = Memo->document()->firstBlock().text().left(1);
        if (first == QLatin1String("0") || first == QLatin1String("x")) {
            ViewNs = NowNs();
        }
    }

    // One check of a page; the longest block of the window thread during it, in ms.
    qint64 Check(uint64_t size, Shape shape) {
        // The view starts empty, as a fetch leaves it, so that its first page text is this one.
        W->ClearDocument();
        Streamer.BodySentNs = 0;
        ViewNs = 0;
        std::thread server = Streamer.ServeOnce(size, shape);
        QApplication::processEvents();
        Beat.start();
        LongestMs = 0;
        LongestOwnMs = 0;
        LastWaitMs = QueueWaitMs();
        const int64_t checkStartNs = NowNs();
        W->Monitor().CheckAndReport();
        const int64_t checkEndNs = NowNs();
        FullMs = static_cast<double>(checkEndNs - checkStartNs) / 1e6;
        W->grab(); // the view is laid out and painted with what it now holds
        NoteView();
        const int64_t sent = Streamer.BodySentNs;
        CheckMs = sent ? static_cast<double>(checkEndNs - sent) / 1e6 : -1;
        ViewMs = sent && ViewNs ? static_cast<double>(ViewNs - sent) / 1e6 : -1;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        server.join();
        Tick();
        return LongestMs;
    }

    QTemporaryDir Work;
    QString OldDir;
    kel::test::FakeClock Clock;
    kel::test::RecordingSounder Sounder;
    kel::test::RecordingNotices Notices;
    kel::test::TableResolver Resolver;
    PageStreamer Streamer;
    std::unique_ptr<THX27f1> W;
    QTimer Heartbeat;
    QElapsedTimer Beat;
    QPlainTextEdit* Memo = nullptr;
    int64_t ViewNs = 0;
    double ViewMs = -1;
    double CheckMs = -1;
    double FullMs = -1;
    qint64 LongestMs = 0;
    double LongestOwnMs = 0;
    double LastWaitMs = 0;
};

void BM_LargePageCheck(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const auto size = static_cast<uint64_t>(state.range(1));
    Rig rig;
    rig.Check(10000, ShortLines);
    const double smallRss = StatusMB("VmRSS");
    qint64 longest = 0;
    double own = 0;
    double view = 0;
    double check = 0;
    double full = 0;
    for (auto _ : state) {
        ResetPeak();
        longest = std::max(longest, rig.Check(size, shape));
        own = std::max(own, rig.LongestOwnMs);
        view = std::max(view, rig.ViewMs);
        check = std::max(check, rig.CheckMs);
        full = std::max(full, rig.FullMs);
    }
    if (view < 0) {
        state.SkipWithError("the view never showed the page's beginning");
    }
    const std::string stored = (QDir(rig.Work.path()).filePath("harvest.htm")).toStdString();
    std::ifstream file(stored, std::ios::binary | std::ios::ate);
    if (static_cast<uint64_t>(file.tellg()) != size) {
        state.SkipWithError(("the page was not stored whole: " +
                             rig.W->findChild<QPlainTextEdit*>("DisplayMemo")->toPlainText().toStdString())
                                .c_str());
    }
    if (rig.W->Text(kel::Ctl::laLineFrmHTML) == "laLineFrmHTML") {
        state.SkipWithError("the page was not evaluated");
    }
    state.counters["longest_block_ms"] = static_cast<double>(longest);
    state.counters["longest_own_ms"] = own;
    state.counters["view_ms"] = view;
    state.counters["check_ms"] = check;
    state.counters["full_ms"] = full;
    state.counters["peak_MB"] = StatusMB("VmHWM");
    state.counters["rss_after_MB"] = StatusMB("VmRSS");
    state.counters["growth_MB"] = StatusMB("VmRSS") - smallRss;
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

// {shape, size in bytes}: from an ordinary page to 2 GiB, each in short lines and on one line.
BENCHMARK(BM_LargePageCheck)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{ShortLines, OneLine}, {4 << 10, 64 << 10, 1 << 20, 16 << 20, 256 << 20, int64_t{2} << 30}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A check whose name lookup takes two seconds: the window thread must go on handling events
// while it waits (longest_block_ms), as it does during the download.
void BM_SlowLookupCheck(benchmark::State& state) {
    Rig rig;
    rig.Resolver.Add("plant.test", "127.0.0.1");
    rig.Resolver.DelayMs = 2000;
    rig.W->SetText(kel::Ctl::URLEdit, "http://plant.test:" + std::to_string(rig.Streamer.Port) + "/harvest.htm");
    qint64 longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, rig.Check(64 << 10, ShortLines));
    }
    if (rig.W->Text(kel::Ctl::laLineFrmHTML) == "laLineFrmHTML") {
        state.SkipWithError("the page was not evaluated");
    }
    state.counters["longest_block_ms"] = static_cast<double>(longest);
    state.counters["lookup_ms"] = rig.Resolver.DelayMs;
}
BENCHMARK(BM_SlowLookupCheck)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sixteen Set-Cookie lines of 60,000 CRs each, as the page fetch logs them (escaped and cut):
// sixteen log lines, each as cheap as an ordinary one.
void BM_LogCookiesOfCarriageReturns(benchmark::State& state) {
    Rig rig;
    const std::string line = "Cookie: \"" + kel::EscapeForLog(std::string(60000, '\r')) + "\"";
    for (auto _ : state) {
        rig.W->ClearDisplay();
        for (int i = 0; i < 16; ++i) {
            rig.W->AddDisplayLine(line);
        }
        rig.W->grab();
    }
    if (rig.W->DisplayLineCount() != 16) {
        state.SkipWithError("a cookie line did not stay one log line");
    }
}
BENCHMARK(BM_LogCookiesOfCarriageReturns)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
