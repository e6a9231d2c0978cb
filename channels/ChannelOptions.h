#pragma once
// What the delivery channels are told: plain values. Texts are UTF-8. The program's own settings
// fill them, one small function per channel (app/channels' ChannelSettings). The settings' table
// is the one home of the defaults and ranges of its keys: a value here that a key gives starts as
// a plain zero or empty, and is not checked against the key's range again. CheckChannelOptions
// says what else cannot be used (an address's form, a secret over plain http, a missing token).

#include <chrono>
#include <string>
#include <vector>

namespace kel::channels {

// How outbound HTTP and mail connect: the system's trust store (or the authorities in CaFile
// instead), and a proxy only when one is given here (the environment's proxy variables are not
// used).
struct NetOptions {
    std::string Proxy;  // "" none; "http://host:port" for HTTP and the push services and webhook
    std::string CaFile; // "" the system's trust store; else a PEM file of authorities to trust instead
    int ConnectTimeoutSeconds = 10;
    int TimeoutSeconds = 30; // the whole exchange
};

enum class MailSecurity { StartTls, Tls };

struct MailOptions {
    bool Enabled = false;
    std::string Server; // host name or address
    int Port = 0;       // 587 for STARTTLS, 465 for TLS
    MailSecurity Security = MailSecurity::StartTls;
    std::string User;     // "" no login
    std::string Password; // never written anywhere by the channels
    std::string From;
    std::vector<std::string> To;
};

struct NtfyOptions {
    bool Enabled = false;
    std::string TopicUrl;  // "https://ntfy.example.org/plant-room"
    std::string Token;     // "" none; else sent as a bearer token
    int AlarmPriority = 0; // 1 to 5: alarms and reminders; warnings one lower, other news 3
    std::string Tags;      // comma-separated, added to the event's own tag
};

struct GotifyOptions {
    bool Enabled = false;
    std::string ServerUrl; // "https://gotify.example.org"; the message goes to <ServerUrl>/message
    std::string AppToken;  // the application's token, sent in the X-Gotify-Key header
    int AlarmPriority = 0; // 0 to 10: alarms and reminders; warnings 6, other news 4
};

struct WebhookOptions {
    bool Enabled = false;
    std::string Url;
    std::string HeaderName;  // "" none; else one extra header, e.g. "Authorization"
    std::string HeaderValue; // e.g. "Bearer 1234"
};

struct DeliveryOptions {
    std::string Site; // the operator's name for the building, in every title
    char DecimalSeparator = '.';
    int HoldBackSeconds = 0; // good news waits this long for the state to hold
    int ReminderMinutes = 0; // 0: none
    std::chrono::milliseconds FirstRetry{15000};
    std::chrono::milliseconds MaxRetry{std::chrono::minutes(30)};
    std::chrono::seconds GiveUpAfter{std::chrono::hours(24)};
    int FailuresBeforeNotice = 3; // failed attempts in a row before a channel is reported failing
};

struct HeartbeatOptions {
    bool Enabled = false;
    std::string Url;     // requested after every good check
    std::string FailUrl; // after a failed check; "" means Url followed by FailSuffix
    std::string FailSuffix = "/fail";
    bool Post = false;      // false: GET; true: POST with a short status as the body
    int TimeoutSeconds = 0; // a ping not answered by then failed
};

struct ChannelOptions {
    NetOptions Net;
    DeliveryOptions Delivery;
    MailOptions Mail;
    NtfyOptions Ntfy;
    GotifyOptions Gotify;
    WebhookOptions Webhook;
    HeartbeatOptions Heartbeat;
};

// One line for each value that stops a channel from working (the channel is then left out):
// "E-mail channel off: no recipient given". Empty when all enabled channels can run.
std::vector<std::string> CheckChannelOptions(const ChannelOptions& options);

} // namespace kel::channels

namespace kel::channels {

// "Name: value" (the first line of the webhook's header file) into its two parts; false when
// there is no colon or the name is empty. CheckChannelOptions judges the parts.
bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value);

} // namespace kel::channels
