// What the window thread pays after each check for MQTT (the state folded, written as JSON and
// handed to the publisher's thread), with the broker there and with the broker away; and how
// long a state takes from that call to a subscriber. The goal: the window thread's share stays
// in microseconds whatever the broker does; the trip is bounded by the publisher's thread
// looking at its mailbox every 100 ms.
#include "channels/mqtt/MqttPublisher.h"

#include "tests/mqtt/MqttTestBroker.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

kel::CheckRecord Record(int64_t n) {
    kel::CheckRecord r;
    r.Outcome = n % 7 ? kel::CheckOutcome::Read : kel::CheckOutcome::Failed;
    r.HaveReading = r.Outcome == kel::CheckOutcome::Read;
    r.Tture0 = 20.0 + static_cast<double>(n % 50) / 10;
    r.OnOff0 = static_cast<int32_t>(n);
    r.OnOff0Limit = static_cast<int32_t>(1000 + n);
    r.TriggerTture = "18";
    r.Latched = n % 3 == 0;
    r.Cause = r.Latched ? "Tture0" : "";
    r.FailedChecks = r.HaveReading ? 0 : 1;
    return r;
}

kel::mqtt::MqttOptions Options(uint16_t port) {
    kel::mqtt::MqttOptions o;
    o.Host = "127.0.0.1";
    o.Port = port;
    o.TopicPrefix = "kelvane";           // the settings' default
    o.DiscoveryPrefix = "homeassistant"; // the settings' default
    o.Site = "Bench";
    return o;
}

void BM_PublishAfterCheck(benchmark::State& state) {
    kel::test::MqttTestBroker broker;
    if (!broker.Start()) {
        state.SkipWithError(broker.Error.c_str());
        return;
    }
    kel::mqtt::MqttPublisher p(Options(broker.Port), nullptr);
    p.Start();
    std::this_thread::sleep_for(200ms);
    int64_t n = 0;
    for (auto _ : state) {
        p.Publish(Record(n++));
    }
}
BENCHMARK(BM_PublishAfterCheck);

void BM_PublishWhileBrokerAway(benchmark::State& state) {
    kel::mqtt::MqttOptions o = Options(kel::test::FreeLoopbackPort());
    o.ReconnectMin = 10ms;
    o.ReconnectMax = 10ms;
    kel::mqtt::MqttPublisher p(o, nullptr);
    p.Start();
    int64_t n = 0;
    for (auto _ : state) {
        p.Publish(Record(n++));
    }
}
BENCHMARK(BM_PublishWhileBrokerAway);

void BM_StateToSubscriber(benchmark::State& state) {
    kel::test::MqttTestBroker broker;
    if (!broker.Start()) {
        state.SkipWithError(broker.Error.c_str());
        return;
    }
    kel::mqtt::MqttPublisher p(Options(broker.Port), nullptr);
    p.Start();
    kel::test::MqttTestSubscriber sub(broker.Port, p.Topics().State);
    if (!sub.Ready) {
        state.SkipWithError("no subscriber");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        const std::string limit = "\"onoff0_limit\":" + std::to_string(1000 + n) + ",";
        p.Publish(Record(n++));
        const bool got = sub.WaitFor([&](const std::vector<kel::test::MqttReceived>& all) {
            return !all.empty() && all.back().Payload.find(limit) != std::string::npos;
        });
        if (!got) {
            state.SkipWithError("the state did not arrive");
            return;
        }
    }
}
BENCHMARK(BM_StateToSubscriber)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
