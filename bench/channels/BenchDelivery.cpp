// Alerts beyond the desk: from the latch (the check record handed to the courier) to each
// loopback receiver having the message, over 100 alarms (p50 and p99 as counters, in ms); and
// what the outbox costs: the caller's share of a check, and the journal's share of an event.
#include "channels/Courier.h"
#include "tests/channels/ChannelTestSupport.h"
#include "tests/channels/HttpReceiver.h"
#include "tests/channels/SmtpReceiver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_LatchToReceivers(benchmark::State& state) {
    test::TempFolder dir;
    test::HttpReceiver ntfyIn, gotifyIn, hookIn;
    if (!ntfyIn.Start() || !gotifyIn.Start() || !hookIn.Start()) {
        state.SkipWithError("no loopback receivers");
        return;
    }
    test::SmtpReceiver smtp;
    const bool mail = smtp.Start("monitor", "right horse");
    channels::ChannelOptions o;
    o.Ntfy = {true, ntfyIn.Url("/room"), "", 5, ""};
    o.Gotify = {true, gotifyIn.Url(""), "token", 8};
    o.Webhook = {true, hookIn.Url("/in"), "", ""};
    if (mail) {
        o.Mail = {true,
                  "127.0.0.1",
                  smtp.Port,
                  channels::MailSecurity::StartTls,
                  "monitor",
                  "right horse",
                  "monitor@plant.example.org",
                  {"ops@example.org"}};
        o.Net.CaFile = smtp.CertFile;
    }
    channels::Courier courier(dir.Path / channels::OutboxFileName, channels::MakeChannels(o), o.Delivery,
                              nullptr);
    courier.Start();
    std::map<std::string, std::vector<double>> ms;
    size_t n = 0;
    int mails = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        courier.OnCheck(test::LatchedRecord());
        ++n;
        const std::pair<const char*, test::HttpReceiver*> receivers[] = {
            {"ntfy", &ntfyIn}, {"gotify", &gotifyIn}, {"webhook", &hookIn}};
        for (const auto& [name, in] : receivers) {
            in->WaitFor(2 * n - 1);
            ms[name].push_back(
                std::chrono::duration<double, std::milli>(in->Requests()[2 * n - 2].At - t0).count());
        }
        if (mail) {
            (void)test::Eventually([&] { return smtp.Messages() >= mails + 1; }, std::chrono::seconds(10));
            ms["mail"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ++mails;
        }
        state.PauseTiming();
        courier.OnLatchCleared(test::FineRecord());
        ntfyIn.WaitFor(2 * n);
        gotifyIn.WaitFor(2 * n);
        hookIn.WaitFor(2 * n);
        if (mail) {
            (void)test::Eventually([&] { return smtp.Messages() >= mails + 1; }, std::chrono::seconds(10));
            ++mails;
        }
        state.ResumeTiming();
    }
    for (const auto& [name, v] : ms) {
        state.counters[name + "_p50_ms"] = Percentile(v, 0.50);
        state.counters[name + "_p99_ms"] = Percentile(v, 0.99);
    }
    if (!mail) {
        state.SetLabel("no mail receiver: " + smtp.Error);
    }
}
BENCHMARK(BM_LatchToReceivers)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window thread's share of every check: a copy of the record handed to the dispatcher.
void BM_CourierCostPerCheck(benchmark::State& state) {
    test::TempFolder dir;
    test::HttpReceiver hookIn;
    hookIn.Start();
    std::vector<std::unique_ptr<channels::Channel>> list;
    list.push_back(channels::MakeWebhookChannel({true, hookIn.Url("/in"), "", ""}, {}));
    channels::Courier courier(dir.Path / channels::OutboxFileName, std::move(list), {}, nullptr);
    courier.Start();
    const CheckRecord fine = test::FineRecord();
    for (auto _ : state) {
        courier.OnCheck(fine);
    }
}
BENCHMARK(BM_CourierCostPerCheck);

// The journal's share of one event on three channels: its record written and flushed, then one
// settled record per channel (each flushed too).
void BM_OutboxCostPerEvent(benchmark::State& state) {
    test::TempFolder dir;
    channels::Outbox box(dir.Path / channels::OutboxFileName);
    std::vector<std::string> problems;
    box.Open(problems);
    channels::OutboxMessage m;
    m.Title = "[Kelvane] Plant room: ALARM latched (Tture0)";
    m.Body.assign(400, 'x');
    m.Json.assign(900, 'y');
    std::string error;
    int n = 0;
    for (auto _ : state) {
        m.Id = std::to_string(++n);
        box.Add(m, {"mail", "ntfy", "webhook"}, error);
        box.Done(m.Id, "mail");
        box.Done(m.Id, "ntfy");
        box.Done(m.Id, "webhook");
    }
}
BENCHMARK(BM_OutboxCostPerEvent)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The start's share of a large outbox: a journal of 1,000 waiting messages (about 1.4 MB) with
// one damaged record in the middle read, the damage set aside and the journal rewritten.
void BM_OutboxOpenLargeDamaged(benchmark::State& state) {
    test::TempFolder dir;
    const auto file = dir.Path / channels::OutboxFileName;
    channels::OutboxMessage m;
    m.Title = "[Kelvane] Plant room: ALARM latched (Tture0)";
    m.Body.assign(400, 'x');
    m.Json.assign(900, 'y');
    std::string journal;
    for (int n = 0; n < 1000; ++n) {
        m.Id = "id-" + std::to_string(n);
        std::string record = channels::FrameRecord(channels::MessagePayload(m, {"mail", "ntfy", "webhook"}));
        if (n == 500) {
            record[record.size() / 2] ^= 0x01;
        }
        journal += record;
    }
    size_t waiting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << journal; }
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        state.ResumeTiming();
        channels::Outbox box(file);
        std::vector<std::string> problems;
        box.Open(problems);
        waiting = box.WaitingCount();
    }
    state.counters["waiting"] = static_cast<double>(waiting);
    state.counters["journal_MB"] = static_cast<double>(journal.size()) / 1e6;
}
BENCHMARK(BM_OutboxOpenLargeDamaged)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
