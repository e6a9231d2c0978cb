// The metrics endpoint as an attacker and bad luck would try it, with the figures its goals are
// stated in:
//   - bursts of connections that never start TLS: the time from the end of a burst of 100 to a
//     scrape with the right login answered (goal: under 2 s), and the process's resident memory
//     over many such bursts (goal: flat);
//   - idle connections held open: a scrape's latency while 60 (and more) are held (goal: under 1 s);
//   - a guessing flood: a right login's scrape latency, 99th percentile, while clients at other
//     addresses guess passwords without pause (goal: under 100 ms);
//   - login timing: an unknown user against a known user with a wrong password (goal: within a
//     factor of 2).
// Every client is on 127.0.0.1 (guessers on 127.0.0.2 and on); each benchmark runs once and
// reports its figures as counters (milliseconds, kilobytes).
#include "export/server/MetricsServer.h"

#include "../../tests/export/RawHttp.h"
#include "testsupport/net/TestPki.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <crypt.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kel::test::RawConn;

const std::string Text = "# TYPE kelvane_bench gauge\nkelvane_bench 1\n";

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Hash(const std::string& password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) ==
        nullptr) {
        return {};
    }
    crypt_data data{};
    const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
    return out != nullptr && out[0] != '*' ? std::string(out) : std::string();
}

std::string BasicHeader(const std::string& user, const std::string& password) {
    return "Authorization: Basic " +
           QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// An endpoint with TLS (or without) and a users file: "prometheus" with the password "right",
// its hash at the cost given.
struct Endpoint {
    kel::test::TestPki Pki;
    QTemporaryDir Dir;
    std::unique_ptr<kel::MetricsServer> Server;
    QList<QSslCertificate> Ca;
    uint16_t Port = 0;
    std::string Error;

    Endpoint(bool tls, int cost, kel::MetricsServerLimits limits = {}) {
        kel::MetricsServerOptions o;
        if (tls) {
            const auto cert = Pki.Issue("endpoint", {"127.0.0.1"});
            if (!cert.Ok) {
                Error = "no certificate: " + Pki.Error;
                return;
            }
            o.TlsCertFile = cert.CertFile;
            o.TlsKeyFile = cert.KeyFile;
            Ca = QSslCertificate::fromPath(QString::fromStdString(Pki.CaFile()));
        }
        o.UsersFile = Dir.path().toStdString() + "/users";
        std::ofstream(o.UsersFile) << "prometheus:" << Hash("right", cost) << "\n";
        ::chmod(o.UsersFile.c_str(), 0600);
        Server = std::make_unique<kel::MetricsServer>(std::move(limits));
        Server->Publish(Text);
        Error = Server->Start(o);
        Port = Server->Port();
    }
};

// One scrape on a connection of its own: TLS when ca is given. The status (0: none) and, in ms,
// the time it took.
int Scrape(uint16_t port, const QList<QSslCertificate>* ca, const std::string& login, double& ms,
           int timeoutMs = 10000) {
    const auto start = Clock::now();
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + login + "\r\n";
    int status = 0;
    if (ca != nullptr) {
        QSslSocket s;
        QSslConfiguration conf = s.sslConfiguration();
        conf.setCaCertificates(*ca);
        s.setSslConfiguration(conf);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (s.waitForEncrypted(timeoutMs)) {
            s.write(QByteArray::fromStdString(request));
            QByteArray in;
            while (!in.contains("\r\n\r\n") && s.waitForReadyRead(timeoutMs)) {
                in += s.readAll();
            }
            status = in.size() > 12 ? in.mid(9, 3).toInt() : 0;
        }
    } else {
        RawConn c(port, timeoutMs);
        std::string head, body;
        if (c.Connected && c.Send(request)) {
            status = c.ReadResponse(head, body);
        }
    }
    ms = MsSince(start);
    return status;
}

// Bursts of 100 connections that never start TLS (connect and close; send the start of a TLS
// record and close), each followed at once by a scrape with the right login: the time from the
// burst's end to the answer, and the memory over all bursts.
void BM_TlsBurstRecovery(benchmark::State& state) {
    Endpoint e(true, 5);
    if (!e.Error.empty()) {
        state.SkipWithError(e.Error.c_str());
        return;
    }
    const std::string login = BasicHeader("prometheus", "right");
    double ms = 0;
    Scrape(e.Port, &e.Ca, login, ms); // warm up: the login accepted once
    const int rounds = static_cast<int>(state.range(0));
    std::vector<double> recovery;
    long rssAfterFirst = 0;
    int failed = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 100; ++i) {
                RawConn c(e.Port, 2000);
                if (round % 2 == 1) {
                    c.Send(std::string("\x16\x03\x01", 3));
                }
            }
            if (Scrape(e.Port, &e.Ca, login, ms) != 200) {
                ++failed;
            }
            recovery.push_back(ms);
            if (round == 1) {
                rssAfterFirst = RssKb();
            }
        }
    }
    state.counters["recovery_ms_median"] = Percentile(recovery, 0.5);
    state.counters["recovery_ms_max"] = Percentile(recovery, 1.0);
    state.counters["scrapes_failed"] = failed;
    state.counters["rss_kb_after_2_bursts"] = static_cast<double>(rssAfterFirst);
    state.counters["rss_kb_after_all"] = static_cast<double>(RssKb());
}
BENCHMARK(BM_TlsBurstRecovery)
    ->Arg(40)
    ->Arg(200)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Scrapes on connections of their own while idle connections are held open (silent, or stuck
// in a handshake after the first bytes of a TLS record): their latency.
void BM_TlsScrapeWhileHeld(benchmark::State& state) {
    Endpoint e(true, 5);
    if (!e.Error.empty()) {
        state.SkipWithError(e.Error.c_str());
        return;
    }
    const std::string login = BasicHeader("prometheus", "right");
    double ms = 0;
    Scrape(e.Port, &e.Ca, login, ms);
    const long rssBefore = RssKb();
    std::vector<double> latency;
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<RawConn>> held;
        for (int i = 0; i < state.range(0); ++i) {
            held.push_back(std::make_unique<RawConn>(e.Port, 2000));
            if (state.range(1) == 1) {
                held.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6));
            }
        }
        for (int i = 0; i < 20; ++i) {
            if (Scrape(e.Port, &e.Ca, login, ms) != 200) {
                ++failed;
            }
            latency.push_back(ms);
        }
    }
    state.counters["scrape_ms_median"] = Percentile(latency, 0.5);
    state.counters["scrape_ms_max"] = Percentile(latency, 1.0);
    state.counters["scrapes_failed"] = failed;
    state.counters["rss_kb_growth"] = static_cast<double>(RssKb() - rssBefore);
}
BENCHMARK(BM_TlsScrapeWhileHeld)
    ->ArgNames({"held", "in_handshake"})
    ->Args({40, 0})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({500, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A right login's scrapes (each on a connection of its own, over TLS) while guessers at other
// addresses send wrong passwords without pause on kept-alive connections: the 99th percentile.
// Args: the users file's bcrypt cost, the number of guessing addresses.
void BM_ScrapeUnderGuessingFlood(benchmark::State& state) {
    const int cost = static_cast<int>(state.range(0));
    const int guessers = static_cast<int>(state.range(1));
    Endpoint e(true, cost);
    if (!e.Error.empty()) {
        state.SkipWithError(e.Error.c_str());
        return;
    }
    const std::string login = BasicHeader("prometheus", "right");
    double ms = 0;
    Scrape(e.Port, &e.Ca, login, ms);
    std::atomic<bool> stop{false};
    std::atomic<int> unauthorized{0};
    std::atomic<int> limited{0};
    std::vector<std::thread> threads;
    for (int g = 0; g < guessers; ++g) {
        threads.emplace_back([&, g] {
            const std::string from = "127.0.1." + std::to_string(2 + g);
            QSslSocket s;
            QSslConfiguration conf = s.sslConfiguration();
            conf.setCaCertificates(e.Ca);
            s.setSslConfiguration(conf);
            for (int n = 0; !stop; ++n) {
                if (s.state() != QAbstractSocket::ConnectedState) {
                    s.abort();
                    s.bind(QHostAddress(QString::fromStdString(from)));
                    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), e.Port);
                    if (!s.waitForEncrypted(5000)) {
                        continue;
                    }
                }
                s.write(QByteArray::fromStdString("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                  BasicHeader("prometheus", "guess" + std::to_string(n)) +
                                                  "\r\n"));
                QByteArray in;
                while (!in.contains("\r\n\r\n") && s.waitForReadyRead(5000)) {
                    in += s.readAll();
                }
                const int status = in.size() > 12 ? in.mid(9, 3).toInt() : 0;
                if (status == 401) {
                    ++unauthorized;
                } else if (status == 429) {
                    ++limited;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the flood under way
    const uint64_t checksBefore = e.Server->LoginChecks();
    std::vector<double> latency;
    int failed = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            if (Scrape(e.Port, &e.Ca, login, ms) != 200) {
                ++failed;
            }
            latency.push_back(ms);
        }
    }
    const double seconds = MsSince(start) / 1000;
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    state.counters["scrape_ms_median"] = Percentile(latency, 0.5);
    state.counters["scrape_ms_p99"] = Percentile(latency, 0.99);
    state.counters["scrape_ms_max"] = Percentile(latency, 1.0);
    state.counters["scrapes_failed"] = failed;
    state.counters["guesses_401"] = unauthorized.load();
    state.counters["guesses_429"] = limited.load();
    state.counters["bcrypt_per_s"] = static_cast<double>(e.Server->LoginChecks() - checksBefore) / seconds;
}
BENCHMARK(BM_ScrapeUnderGuessingFlood)
    ->ArgNames({"cost", "guessers"})
    ->Args({5, 4})
    ->Args({10, 4})
    ->Args({10, 64})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The time a failed login takes: an unknown user against a known user with a wrong password,
// medians of 15 tries each (alternated), at the users file's cost.
void BM_LoginTiming(benchmark::State& state) {
    kel::MetricsServerLimits limits;
    limits.Logins.Burst = 100000;
    Endpoint e(false, static_cast<int>(state.range(0)), limits);
    if (!e.Error.empty()) {
        state.SkipWithError(e.Error.c_str());
        return;
    }
    std::vector<double> unknown, known;
    for (auto _ : state) {
        for (int i = 0; i < 15; ++i) {
            double ms = 0;
            Scrape(e.Port, nullptr, BasicHeader("nobody" + std::to_string(i), "guess"), ms);
            unknown.push_back(ms);
            Scrape(e.Port, nullptr, BasicHeader("prometheus", "guess" + std::to_string(i)), ms);
            known.push_back(ms);
        }
    }
    state.counters["unknown_ms_median"] = Percentile(unknown, 0.5);
    state.counters["known_ms_median"] = Percentile(known, 0.5);
    state.counters["ratio"] = Percentile(unknown, 0.5) / Percentile(known, 0.5);
}
BENCHMARK(BM_LoginTiming)
    ->ArgName("cost")
    ->Arg(5)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
