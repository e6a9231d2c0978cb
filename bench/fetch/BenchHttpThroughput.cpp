// Throughput of HttpCli storing a 200 MB body from nginx on 127.0.0.1 to a file, against curl
// fetching the same address in the same run; and the window thread's responsiveness meanwhile:
// the largest gap between ticks of a 10 ms timer on the same thread. Once over plain HTTP, and
// once over TLS (nginx with a certificate from a test authority made by openssl, which both
// clients are told to trust).
#include "fetch/HttpCli.h"
#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace {

constexpr int64_t BodySize = 200 * 1000 * 1000;

struct Setup {
    kel::test::TestPki Pki;
    kel::test::Nginx Nginx;
    std::string Url;
    std::string Error;
    explicit Setup(bool tls) {
        kel::test::TestPki::Cert cert;
        if (tls) {
            cert = Pki.Issue("server", {"127.0.0.1"});
            if (!cert.Ok) {
                Error = Pki.Error;
                return;
            }
        }
        if (!(tls ? Nginx.StartTls(cert.CertFile, cert.KeyFile) : Nginx.Start())) {
            Error = Nginx.Error;
            return;
        }
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>('a' + i % 26);
        }
        std::ofstream f(Nginx.Path("www/big.bin"), std::ios::binary);
        for (int64_t left = BodySize; left > 0; left -= static_cast<int64_t>(block.size())) {
            f.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
        }
        Url = tls ? Nginx.HttpsUrl("127.0.0.1", "/big.bin") : Nginx.Url("/big.bin");
    }
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU seconds (user and system) of this process, or of its children that have been waited for.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunVersusCurl(benchmark::State& state, Setup& setup, bool tls) {
    if (!setup.Error.empty()) {
        state.SkipWithError(setup.Error.c_str());
        return;
    }
    const std::string out = setup.Nginx.Path("out.bin");
    kel::test::TableResolver res;
    kel::HttpCli cli(res);
    kel::HttpRequest req;
    req.URL = setup.Url;
    req.SetRequestVer("1.1");
    QStringList curlTrust;
    if (tls) {
        req.Tls.CaFile = setup.Pki.CaFile();
        curlTrust = {"--cacert", QString::fromStdString(setup.Pki.CaFile())};
    }
    double cliSeconds = 0, curlSeconds = 0, maxGapMs = 0, cliCpu = 0, curlCpu = 0;
    // One fetch first, not measured: what a process does once (loading the TLS library, reading
    // the system's authorities) is paid by the window once per run, while curl pays its start at
    // every fetch and is measured with it.
    try {
        cli.Get(req);
        QCoreApplication::processEvents();
    } catch (const kel::HttpGetError& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        // curl first, same address, same kind of file, each into a file that does not exist yet.
        std::filesystem::remove(out);
        const double cc0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto c0 = std::chrono::steady_clock::now();
        const int rc =
            QProcess::execute("curl", curlTrust + QStringList{"-s", "-o", QString::fromStdString(out),
                                                              QString::fromStdString(setup.Url)});
        const auto c1 = std::chrono::steady_clock::now();
        if (rc != 0 || std::filesystem::file_size(out) != static_cast<uintmax_t>(BodySize)) {
            state.SkipWithError("curl failed");
            return;
        }
        curlSeconds += Seconds(c1 - c0);
        curlCpu += CpuSeconds(RUSAGE_CHILDREN) - cc0;

        std::ofstream file;
        kel::test::FunctionEvents events(cli);
        events.DocBegin = [&]() -> std::ostream* {
            file.open(out, std::ios::binary | std::ios::trunc);
            return &file;
        };
        events.DocEnd = [&] {
            if (file.is_open()) {
                file.close();
            }
        };
        QElapsedTimer ticks;
        int64_t last = 0, gap = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = ticks.elapsed();
            gap = std::max<int64_t>(gap, now - last);
            last = now;
        });
        std::filesystem::remove(out);
        const double hc0 = CpuSeconds(RUSAGE_SELF);
        const auto h0 = std::chrono::steady_clock::now();
        ticks.start();
        tick.start();
        try {
            cli.Get(req);
        } catch (const kel::HttpGetError& e) {
            state.SkipWithError(e.what());
            return;
        }
        const auto h1 = std::chrono::steady_clock::now();
        cliCpu += CpuSeconds(RUSAGE_SELF) - hc0;
        tick.stop();
        gap = std::max<int64_t>(gap, ticks.elapsed() - last);
        QCoreApplication::processEvents(); // deliver OnRequestDone
        if (std::filesystem::file_size(out) != static_cast<uintmax_t>(BodySize)) {
            state.SkipWithError("HttpCli stored a wrong size");
            return;
        }
        cliSeconds += Seconds(h1 - h0);
        state.SetIterationTime(Seconds(h1 - h0));
        maxGapMs = std::max(maxGapMs, static_cast<double>(gap));
    }
    const double n = static_cast<double>(state.iterations());
    const double cliRate = BodySize * n / cliSeconds / 1e6;
    const double curlRate = BodySize * n / curlSeconds / 1e6;
    state.counters["httpcli_MBps"] = cliRate;
    state.counters["curl_MBps"] = curlRate;
    state.counters["ratio_to_curl"] = cliRate / curlRate; // goal >= 0.8 (plain), >= 0.95 (TLS)
    state.counters["max_tick_gap_ms"] = maxGapMs;         // goal < 50
    // CPU used for the same transfer, less swayed by other load on the machine than wall time.
    state.counters["cpu_ratio_curl_to_httpcli"] = curlCpu / cliCpu;
    state.SetBytesProcessed(static_cast<int64_t>(n) * BodySize);
    std::filesystem::remove(out);
}

void BM_HttpCliVersusCurl(benchmark::State& state) {
    static Setup setup(false);
    RunVersusCurl(state, setup, false);
}
BENCHMARK(BM_HttpCliVersusCurl)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HttpCliVersusCurlTls(benchmark::State& state) {
    static Setup setup(true);
    RunVersusCurl(state, setup, true);
}
BENCHMARK(BM_HttpCliVersusCurlTls)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
