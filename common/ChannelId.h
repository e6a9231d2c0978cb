#pragma once
// The ways an alert or the desk's state leaves the desk, each named once: the settings (their
// keys and the dialog's boxes), the deliveries (the outbox journal, the operator's lines, the
// tray) and the tests of one channel all read this table, and no other place spells a channel's
// name. It sits in common because everyone who names a channel may include it: the settings,
// the channels and the MQTT publisher do not see each other.

#include <cstddef>

namespace kel {

enum class ChannelId { Mail, Ntfy, Gotify, Webhook, Heartbeat, Mqtt };

// How "Send a test" tries a channel on its own.
enum class ChannelTestBy {
    Alert,   // one test alert through the channel, as the courier would send it
    Ping,    // a ping of its own, which tells the watching service nothing of the checks
    Publish, // one message, not retained, to the desk's test topic on the broker
};

struct ChannelInfo {
    ChannelId Id;
    // The settings keys begin with it ("MailOn", "MailServer"); the dialog's "Send a test" button
    // is "Test" and it ("TestMail").
    const char* KeyPrefix;
    // The box that holds its keys in the settings dialog.
    const char* Caption;
    // Its name in the operator's lines ("Test alert by e-mail: ...") and the tray's tooltip.
    const char* Name;
    // Its name in the outbox journal; "" for what is never journalled.
    const char* Journal;
    // The part of the program that carries it: "channels" (libcurl) or "mqtt" (libmosquitto).
    const char* Module;
    ChannelTestBy Test;
    // A line saying a value keeps it off begins with this ("E-mail channel off: no recipient given").
    const char* OffLine;
    // What a settings file line says follows from a file it cannot use ("...; the e-mail channel is off").
    const char* OffWords;
};

// In the order of ChannelId.
inline constexpr ChannelInfo ChannelTable[] = {
    {ChannelId::Mail, "Mail", "E-mail", "e-mail", "mail", "channels", ChannelTestBy::Alert,
     "E-mail channel off", "the e-mail channel is off"},
    {ChannelId::Ntfy, "Ntfy", "ntfy", "ntfy", "ntfy", "channels", ChannelTestBy::Alert, "ntfy channel off",
     "the ntfy channel is off"},
    {ChannelId::Gotify, "Gotify", "Gotify", "Gotify", "gotify", "channels", ChannelTestBy::Alert,
     "Gotify channel off", "the Gotify channel is off"},
    {ChannelId::Webhook, "Webhook", "Webhook", "webhook", "webhook", "channels", ChannelTestBy::Alert,
     "Webhook channel off", "the webhook channel is off"},
    {ChannelId::Heartbeat, "Heartbeat", "Heartbeat", "heartbeat", "", "channels", ChannelTestBy::Ping,
     "Heartbeat off", "the heartbeat is off"},
    {ChannelId::Mqtt, "Mqtt", "MQTT", "MQTT", "", "mqtt", ChannelTestBy::Publish, "MQTT off",
     "MQTT stays off"},
};

inline constexpr std::size_t ChannelCount = sizeof ChannelTable / sizeof ChannelTable[0];

constexpr const ChannelInfo& About(ChannelId id) {
    return ChannelTable[static_cast<std::size_t>(id)];
}

namespace detail {
constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        if (static_cast<std::size_t>(ChannelTable[i].Id) != i) {
            return false;
        }
    }
    return true;
}
constexpr bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
// No two channels share a key prefix, a name or a journal name (where they have one).
constexpr bool NamesApart() {
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        for (std::size_t j = i + 1; j < ChannelCount; ++j) {
            const ChannelInfo& a = ChannelTable[i];
            const ChannelInfo& b = ChannelTable[j];
            if (Same(a.KeyPrefix, b.KeyPrefix) || Same(a.Name, b.Name) || Same(a.Caption, b.Caption) ||
                (*a.Journal != '\0' && Same(a.Journal, b.Journal))) {
                return false;
            }
        }
    }
    return true;
}
} // namespace detail
static_assert(detail::InIdOrder(), "the channel table is in the order of ChannelId");
static_assert(detail::NamesApart(), "every channel has names of its own");

} // namespace kel
