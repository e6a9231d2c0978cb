/*
 * Runs one test send through a single channel outside the courier. The options are cut down to
 * that channel, switched on, and judged with CheckChannelOptions; any problem is reported at once
 * through result. The heartbeat gets a bare ping, while the other channels are made through
 * MakeChannels and sent one Test event built as an outbox message. The work runs on the object's
 * one thread, and the destructor's Abort flag ends it with no result reported.
 */
#include "ChannelTest.h"

#include "Channels.h"
#include "OutboxMessage.h"
#include "alerts/AlertEvents.h"
#include "common/DateTime.h"

#include <ctime>
#include <memory>

namespace kel::channels {

namespace {

// The options with only the one channel, switched on; false for one these options do not carry.
bool OnlyThis(const ChannelOptions& all, ChannelId channel, ChannelOptions& only) {
    // Net and Delivery travel with every channel; Delivery is what MakeOutboxMessage is given for
    // the test message.
    only.Net = all.Net;
    only.Delivery = all.Delivery;
    switch (channel) {
    case ChannelId::Mail:
        only.Mail = all.Mail;
        only.Mail.Enabled = true;
        return true;
    case ChannelId::Ntfy:
        only.Ntfy = all.Ntfy;
        only.Ntfy.Enabled = true;
        return true;
    case ChannelId::Gotify:
        only.Gotify = all.Gotify;
        only.Gotify.Enabled = true;
        return true;
    case ChannelId::Webhook:
        only.Webhook = all.Webhook;
        only.Webhook.Enabled = true;
        return true;
    case ChannelId::Heartbeat:
        only.Heartbeat = all.Heartbeat;
        only.Heartbeat.Enabled = true;
        return true;
    // Not carried by these options, so the caller reports it as not tested here.
    case ChannelId::Mqtt:
        break;
    }
    return false;
}

std::string Outcome(const TransferResult& r) {
    return r.Ok ? "sent (" + r.Line + ")" : "FAILED: " + r.Line;
}

} // namespace

ChannelTest::ChannelTest(const ChannelOptions& options, ChannelId channel, ResultFn result) {
    ChannelOptions only;
    if (!OnlyThis(options, channel, only)) {
        result("FAILED: " + std::string(About(channel).Name) + " is not tested through the alert channels");
        return;
    }
    const std::vector<std::string> problems = CheckChannelOptions(only);
    if (!problems.empty()) {
        std::string why;
        for (const std::string& p : problems) {
            // Joined with "; ": two problems give "FAILED: A; B".
            why += (why.empty() ? "" : "; ") + p;
        }
        result("FAILED: " + why);
        return;
    }
    if (About(channel).Test == ChannelTestBy::Ping) {
        // A ping of its own: a test must not tell the watching service how the checks went.
        HttpCall call;
        call.Method = only.Heartbeat.Post ? "POST" : "GET";
        call.Url = only.Heartbeat.Url;
        if (only.Heartbeat.Post) {
            call.Body = "test\n";
            call.Headers = {"Content-Type: text/plain; charset=utf-8"};
        }
        NetOptions net = only.Net;
        // The heartbeat's own timeout replaces the whole-exchange timeout from Net.
        net.TimeoutSeconds = only.Heartbeat.TimeoutSeconds;
        // The lambda holds this only to read Abort; the destructor joins before Abort goes away.
        Thread = std::thread([this, call, net, result = std::move(result)] {
            const TransferResult r = SendHttp(call, net, &Abort);
            if (!r.Aborted) {
                result(Outcome(r));
            }
        });
        return;
    }
    std::vector<std::unique_ptr<Channel>> made = MakeChannels(only);
    // Zero when MakeChannels makes nothing for this channel.
    if (made.size() != 1) {
        result("FAILED: the channel could not be made");
        return;
    }
    alerts::AlertEvent e;
    e.Kind = alerts::AlertEventKind::Test;
    e.Time = LocalNow();
    // Seconds since the epoch, used both for the event id and for the message.
    const auto utc = static_cast<int64_t>(std::time(nullptr));
    auto message =
        std::make_shared<const OutboxMessage>(MakeOutboxMessage(e, only.Delivery, NewEventId(utc), utc));
    Thread = std::thread(
        [this, out = std::shared_ptr<Channel>(std::move(made.front())), message, result = std::move(result)] {
            const TransferResult r = out->Send(*message, Abort);
            if (!r.Aborted) {
                result(Outcome(r));
            }
        });
}

ChannelTest::~ChannelTest() {
    // Set before the join so a transfer under way ends, and its result is then not reported.
    Abort = true;
    if (Thread.joinable()) {
        Thread.join();
    }
}

} // namespace kel::channels
