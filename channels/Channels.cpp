/*
 * Turns outbox messages into sends over each channel, and makes the channels the options allow.
 * Mail goes through MailChannel, which copies the mail options into a MailCall for each message.
 * ntfy, Gotify and the webhook share HttpChannel, which keeps a copy of its options inside a
 * function that builds the HttpCall with NtfyCall, GotifyCall or WebhookCall. Every HTTP call
 * carries the message's Id in an event id header. MakeChannels makes each switched-on channel that
 * passes its own check, in the order mail, ntfy, Gotify, webhook, and the heartbeat is not among
 * them.
 */
#include "Channels.h"

#include "alerts/AlertMessages.h"
#include "common/JsonText.h"
#include "common/Text.h"

#include <algorithm>
#include <functional>

namespace kel::channels {

namespace {

// ntfy reads a header value as UTF-8 when it is an RFC 2047 encoded word; plain ASCII goes as is.
std::string Rfc2047(const std::string& utf8) {
    // Plain means every byte is printable ASCII; a tab or any byte from 0x80 up sends the whole
    // value encoded.
    bool plain = true;
    for (char c : utf8) {
        plain = plain && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    }
    if (plain) {
        return utf8;
    }
    static const char* const Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b;
    size_t i = 0;
    // Base64, three bytes at a time, and the tail is padded: a 4-byte value gives one full group
    // of four characters, then two characters and "==".
    for (; i + 2 < utf8.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(utf8[i]) << 16) |
                           (static_cast<unsigned char>(utf8[i + 1]) << 8) |
                           static_cast<unsigned char>(utf8[i + 2]);
        b += {Digits[(v >> 18) & 63], Digits[(v >> 12) & 63], Digits[(v >> 6) & 63], Digits[v & 63]};
    }
    if (i + 1 == utf8.size()) {
        const unsigned v = static_cast<unsigned char>(utf8[i]) << 16;
        b += {Digits[(v >> 18) & 63], Digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == utf8.size()) {
        const unsigned v =
            (static_cast<unsigned char>(utf8[i]) << 16) | (static_cast<unsigned char>(utf8[i + 1]) << 8);
        b += {Digits[(v >> 18) & 63], Digits[(v >> 12) & 63], Digits[(v >> 6) & 63], '='};
    }
    return "=?UTF-8?B?" + b + "?=";
}

int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(hi, v));
}

const char* EventTag(const std::string& event) {
    // Tag names chosen by event; any event not listed gets white_check_mark.
    if (event == "alarm_latched" || event == "reminder") {
        return "rotating_light";
    }
    if (event == "reads_failing" || event == "data_stalled") {
        return "warning";
    }
    if (event == "test") {
        return "test_tube";
    }
    return "white_check_mark";
}

std::string EventIdHeader(const OutboxMessage& m) {
    return "X-Kelvane-Event-Id: " + m.Id;
}

class MailChannel final : public Channel {
public:
    MailChannel(MailOptions mail, NetOptions net) : Mail(std::move(mail)), Net(std::move(net)) {}
    ChannelId Id() const override { return ChannelId::Mail; }
    TransferResult Send(const OutboxMessage& m, const std::atomic<bool>& abort) override {
        MailCall call;
        call.Server = Mail.Server;
        call.Port = Mail.Port;
        call.Security = Mail.Security;
        call.User = Mail.User;
        call.Password = Mail.Password;
        call.From = Mail.From;
        call.To = Mail.To;
        // The message text is built on each send from the outbox message and the mail options.
        call.Message = MailText(m, Mail);
        return SendMail(call, Net, &abort);
    }

private:
    MailOptions Mail;
    NetOptions Net;
};

class HttpChannel final : public Channel {
public:
    template <typename O>
    HttpChannel(ChannelId id, O options, NetOptions net, HttpCall (*shape)(const OutboxMessage&, const O&))
        : Which(id), Net(std::move(net)) {
        // The options are copied into the lambda, so the channel keeps what it was made with after
        // the caller's options change.
        Make = [options, shape](const OutboxMessage& m) { return shape(m, options); };
    }
    ChannelId Id() const override { return Which; }
    TransferResult Send(const OutboxMessage& m, const std::atomic<bool>& abort) override {
        return SendHttp(Make(m), Net, &abort);
    }

private:
    ChannelId Which;
    NetOptions Net;
    std::function<HttpCall(const OutboxMessage&)> Make;
};

} // namespace

HttpCall NtfyCall(const OutboxMessage& m, const NtfyOptions& ntfy) {
    HttpCall c;
    c.Url = ntfy.TopicUrl;
    // Severity 2 and up takes the alarm priority, 1 one lower but not below 1, the rest at most 3;
    // with AlarmPriority 5 that is 5, 4 and 3, and 0 is clamped to 1 for all three.
    const int alarm = Clamp(ntfy.AlarmPriority, 1, 5);
    const int priority = m.Severity >= 2   ? alarm
                         : m.Severity == 1 ? std::max(1, alarm - 1)
                                           : std::min(3, alarm);
    std::string tags = EventTag(m.Event);
    if (!ntfy.Tags.empty()) {
        // The user's tags come after the event's own tag, flattened to one line.
        tags += "," + alerts::OneLine(ntfy.Tags);
    }
    // The title is flattened and, when not plain ASCII, sent as an encoded word.
    c.Headers = {"Title: " + Rfc2047(alerts::OneLine(m.Title)), "Priority: " + std::to_string(priority),
                 "Tags: " + tags, "Content-Type: text/plain; charset=utf-8", EventIdHeader(m)};
    if (!ntfy.Token.empty()) {
        c.Headers.push_back("Authorization: Bearer " + alerts::OneLine(ntfy.Token));
    }
    // The id is also put at the end of the body, where a reader sees it.
    c.Body = m.Body + "Event id: " + m.Id + "\n";
    return c;
}

HttpCall GotifyCall(const OutboxMessage& m, const GotifyOptions& gotify) {
    HttpCall c;
    std::string base = gotify.ServerUrl;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    c.Url = base + "/message";
    const int alarm = Clamp(gotify.AlarmPriority, 0, 10);
    // With AlarmPriority 8 this gives 8, 6 and 4; with 3, every severity gets 3, because the caps
    // never raise a value.
    const int priority = m.Severity >= 2 ? alarm : m.Severity == 1 ? std::min(alarm, 6) : std::min(alarm, 4);
    c.Headers = {"Content-Type: application/json", "X-Gotify-Key: " + alerts::OneLine(gotify.AppToken),
                 EventIdHeader(m)};
    json::Object extras;
    // The extras are raw JSON objects: a plain-text display hint, and the event's id and name.
    extras.AddRaw("client::display", json::Object().Add("contentType", "text/plain").Text());
    extras.AddRaw("kelvane::event", json::Object().Add("id", m.Id).Add("event", m.Event).Text());
    c.Body = json::Object()
                 .Add("title", m.Title)
                 .Add("message", m.Body + "Event id: " + m.Id + "\n")
                 .Add("priority", priority)
                 .AddRaw("extras", extras.Text())
                 .Text();
    return c;
}

HttpCall WebhookCall(const OutboxMessage& m, const WebhookOptions& webhook) {
    HttpCall c;
    c.Url = webhook.Url;
    c.Headers = {"Content-Type: application/json", EventIdHeader(m)};
    if (!webhook.HeaderName.empty()) {
        // Name and value are each flattened to one line before they are joined into the header.
        c.Headers.push_back(alerts::OneLine(webhook.HeaderName) + ": " +
                            alerts::OneLine(webhook.HeaderValue));
    }
    // The body is the message's prepared JSON, sent as it is.
    c.Body = m.Json;
    return c;
}

std::unique_ptr<Channel> MakeMailChannel(const MailOptions& mail, const NetOptions& net) {
    return std::make_unique<MailChannel>(mail, net);
}
std::unique_ptr<Channel> MakeNtfyChannel(const NtfyOptions& ntfy, const NetOptions& net) {
    return std::make_unique<HttpChannel>(ChannelId::Ntfy, ntfy, net, &NtfyCall);
}
std::unique_ptr<Channel> MakeGotifyChannel(const GotifyOptions& gotify, const NetOptions& net) {
    return std::make_unique<HttpChannel>(ChannelId::Gotify, gotify, net, &GotifyCall);
}
std::unique_ptr<Channel> MakeWebhookChannel(const WebhookOptions& webhook, const NetOptions& net) {
    return std::make_unique<HttpChannel>(ChannelId::Webhook, webhook, net, &WebhookCall);
}

std::vector<std::unique_ptr<Channel>> MakeChannels(const ChannelOptions& o) {
    // Each channel is checked on its own: one with a bad value stays off, the others run.
    auto fine = [&o](auto tweak) {
        ChannelOptions only;
        only.Net = o.Net;
        tweak(only);
        return CheckChannelOptions(only).empty();
    };
    std::vector<std::unique_ptr<Channel>> out;
    if (o.Mail.Enabled && fine([&o](ChannelOptions& c) { c.Mail = o.Mail; })) {
        out.push_back(MakeMailChannel(o.Mail, o.Net));
    }
    if (o.Ntfy.Enabled && fine([&o](ChannelOptions& c) { c.Ntfy = o.Ntfy; })) {
        out.push_back(MakeNtfyChannel(o.Ntfy, o.Net));
    }
    if (o.Gotify.Enabled && fine([&o](ChannelOptions& c) { c.Gotify = o.Gotify; })) {
        out.push_back(MakeGotifyChannel(o.Gotify, o.Net));
    }
    if (o.Webhook.Enabled && fine([&o](ChannelOptions& c) { c.Webhook = o.Webhook; })) {
        out.push_back(MakeWebhookChannel(o.Webhook, o.Net));
    }
    return out;
}

} // namespace kel::channels
