#pragma once
// What the MQTT publisher needs to know, as plain values: the broker, the login, the topics and
// the desk's name on them. The program's own settings fill it (app/channels' MqttOptionsFrom);
// their table is the one home of the defaults of its keys (the topic prefixes start empty here).
// CheckMqttOptions says what is unusable.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::mqtt {

inline constexpr uint16_t PlainPort = 1883;
inline constexpr uint16_t TlsPort = 8883;

struct MqttOptions {
    std::string Host;  // the broker's host name or numeric address
    uint16_t Port = 0; // 0: 1883, or 8883 with TLS
    bool Tls = false;
    std::string CaFile; // PEM file of the authorities to trust; empty: the system's store
    std::string User;   // empty: no login
    std::string Password;
    // A user and password go over a connection without TLS only when this is set (or the broker
    // is on this machine): on a shared network anyone on the way could read them.
    bool PlainLogin = false;
    std::string ClientId;        // empty: "kelvane-" and the node id
    std::string TopicPrefix;     // the desk's topics: <prefix>/<node id>/...
    std::string DiscoveryPrefix; // where Home Assistant looks for configs
    std::string Site;            // 8-bit text naming the desk; empty: host name
    char TemperatureUnit = 'C';  // 'C' or 'F': Home Assistant is told "°C" or "°F"
    std::string SoftwareVersion; // shown on the device in Home Assistant

    int KeepAliveSeconds = 60;
    std::chrono::milliseconds ReconnectMin{1000}; // first wait after a failure, doubled up to Max
    std::chrono::milliseconds ReconnectMax{60000};
    std::chrono::milliseconds ConnectTimeout{15000}; // a connection not up by then is retried

    uint16_t EffectivePort() const { return Port ? Port : (Tls ? TlsPort : PlainPort); }
};

// One line per unusable value, naming its settings key ("Settings file [Kelvane] MqttHost=...:
// ..."); empty when the publisher may start. Any line keeps MQTT off: a guessed broker or topic
// could publish into another desk's topics.
std::vector<std::string> CheckMqttOptions(const MqttOptions& options);

// The desk's name in topics and unique ids: the site's ASCII letters (lower-cased), digits, '-'
// and '_', every other byte '_'; when that leaves nothing, the same of the host name; then
// "desk". Stable as long as the site (or the host name) stays.
std::string NodeId(std::string_view site, std::string_view hostName);
// The machine's host name (gethostname), "" when there is none.
std::string LocalHostName();

// Levels of ASCII letters, digits, '.', '_' and '-', separated by single '/', 1 to 100
// characters: never a wildcard, an empty level or a '$' topic.
bool IsTopicPrefix(std::string_view prefix);

} // namespace kel::mqtt
