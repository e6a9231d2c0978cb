// What the window thread pays after each check for the metrics export (fold the record, write
// the text, hand it to the endpoint), alone and while the endpoint is scraped without pause by
// several clients; and one scrape's round trip. The goal: the window thread's share stays well
// under a millisecond per check however hard the endpoint is scraped.
#include "export/Metrics.h"
#include "export/server/MetricsServer.h"

#include "../../tests/export/RawHttp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

kel::CheckRecord Record(int64_t n) {
    kel::CheckRecord r;
    r.Outcome = n % 7 ? kel::CheckOutcome::Read : kel::CheckOutcome::Failed;
    r.HaveReading = r.Outcome == kel::CheckOutcome::Read;
    r.Tture0 = 20.0 + static_cast<double>(n % 50) / 10;
    r.OnOff0 = static_cast<int32_t>(n % 1000);
    r.OnOff0Limit = 1000;
    r.TriggerTture = "18";
    r.Latched = n % 3 == 0;
    r.Cause = r.Latched ? "Tture0" : "";
    return r;
}

void PublishAfterChecks(benchmark::State& state, kel::MetricsServer& server) {
    kel::MetricsRecorder recorder([] { return 1765700000.0; });
    int64_t n = 0;
    for (auto _ : state) {
        recorder.Add(Record(n++));
        server.Publish(kel::ExpositionText(recorder.State(), "Building A"));
    }
}

void BM_PublishAfterCheck(benchmark::State& state) {
    kel::MetricsServer server;
    PublishAfterChecks(state, server);
}
BENCHMARK(BM_PublishAfterCheck);

void BM_PublishAfterCheckWhileScraped(benchmark::State& state) {
    kel::MetricsServer server;
    server.Publish("start\n");
    if (!server.Start("127.0.0.1", 0, false).empty()) {
        state.SkipWithError("the endpoint did not start");
        return;
    }
    const uint16_t port = server.Port();
    std::atomic<bool> stop{false};
    std::vector<std::thread> scrapers;
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
        scrapers.emplace_back([&] {
            kel::test::RawConn c(port);
            while (!stop) {
                std::string head;
                std::string body;
                if (!c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") || c.ReadResponse(head, body) != 200) {
                    return;
                }
            }
        });
    }
    PublishAfterChecks(state, server);
    stop = true;
    for (std::thread& t : scrapers) {
        t.join();
    }
    state.counters["scrapes"] = static_cast<double>(server.Scrapes());
}
BENCHMARK(BM_PublishAfterCheckWhileScraped)->Arg(4)->Arg(16)->UseRealTime();

void BM_ScrapeRoundTrip(benchmark::State& state) {
    kel::MetricsServer server;
    kel::MetricsRecorder recorder([] { return 1765700000.0; });
    recorder.Add(Record(1));
    server.Publish(kel::ExpositionText(recorder.State(), "Building A"));
    if (!server.Start("127.0.0.1", 0, false).empty()) {
        state.SkipWithError("the endpoint did not start");
        return;
    }
    kel::test::RawConn c(server.Port());
    for (auto _ : state) {
        std::string head;
        std::string body;
        if (!c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") || c.ReadResponse(head, body) != 200) {
            state.SkipWithError("scrape failed");
            return;
        }
    }
}
BENCHMARK(BM_ScrapeRoundTrip)->UseRealTime();

} // namespace
