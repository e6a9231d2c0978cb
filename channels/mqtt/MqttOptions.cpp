/*
 * Checks the MQTT settings and derives the desk's node id and the machine's host name.
 * CheckMqttOptions applies each rule on its own and collects one line per failure. Each line is
 * built by Line, so it names the settings key, shows the value and ends with the channel's off
 * words. An empty result lets the publisher start. Slug and NodeId turn free text into a
 * topic-safe id, and IsTopicPrefix is the rule for both topic prefixes.
 */
#include "MqttOptions.h"

#include "common/ChannelId.h"
#include "common/Text.h"

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <unistd.h>

namespace kel::mqtt {

namespace {

// The value passes through EscapeForLog with a limit of 200 before it goes into the line.
std::string Line(const char* key, std::string_view value, std::string_view why) {
    return "Settings file [Kelvane] " + std::string(key) + "=" + EscapeForLog(value, 200) + ": " +
           std::string(why) + "; " + About(ChannelId::Mqtt).OffWords;
}

bool IsNameChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_' || c == '.';
}

// Letters, digits, '-', '_', '.' and ':' for IPv6 literals, 1 to 253 bytes. This checks syntax
// only; nothing is resolved.
bool IsHostText(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        if (!IsNameChar(c) && c != ':') {
            return false;
        }
    }
    return true;
}

// Hosts taken as this machine, for which a login without TLS is allowed.
bool IsLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "::1" || host.substr(0, 4) == "127.";
}

// Example: 'Lab 2' gives 'lab_2'. A text whose every byte was replaced, such as '###' giving
// '___', yields '' so the caller falls back to the next name.
std::string Slug(std::string_view text) {
    std::string s;
    for (char c : text) {
        s += IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_' ? LowerAsciiChar(c) : '_';
    }
    for (char c : s) {
        if (c != '_') {
            return s;
        }
    }
    return ""; // nothing but replaced bytes: names nothing
}

} // namespace

bool IsTopicPrefix(std::string_view prefix) {
    if (prefix.empty() || prefix.size() > 100 || prefix.front() == '/' || prefix.back() == '/') {
        return false;
    }
    // prev starts as '/', so the first character meets the same rule as the rest. A '/' after a
    // '/' is an empty level: 'a//b' is refused. '+', '#' and '$' are not name characters, so
    // wildcards and '$' topics never pass.
    char prev = '/';
    for (char c : prefix) {
        if (c == '/' ? prev == '/' : !IsNameChar(c)) {
            return false;
        }
        prev = c;
    }
    return true;
}

std::vector<std::string> CheckMqttOptions(const MqttOptions& o) {
    std::vector<std::string> lines;
    if (o.Host.empty()) {
        lines.push_back(Line("MqttHost", o.Host, "no broker given"));
    } else if (!IsHostText(o.Host)) {
        lines.push_back(Line("MqttHost", o.Host, "not a host name or numeric address"));
    }
    if (!o.CaFile.empty()) {
        if (!o.Tls) {
            lines.push_back(Line("MqttCaFile", o.CaFile, "given, but MqttTls is not yes"));
        } else if (::access(o.CaFile.c_str(), R_OK) != 0) {
            lines.push_back(
                Line("MqttCaFile", o.CaFile, std::string("cannot be read (") + std::strerror(errno) + ")"));
        }
    }
    // The password itself never goes into a line; only the key and the empty user are shown.
    if (!o.Password.empty() && o.User.empty()) {
        lines.push_back(Line("MqttUser", o.User, "a password is given, but no user"));
    }
    if (!o.User.empty()) {
        if (o.User.size() > 256 || o.User.find('\0') != std::string::npos) {
            lines.push_back(Line("MqttUser", o.User, "not a user name"));
        } else if (!o.Tls && !o.PlainLogin && !IsLoopbackHost(o.Host)) {
            // Reached only when TLS is off, plain login is not set and the host is not loopback.
            lines.push_back(Line("MqttUser", o.User,
                                 "a login is sent only over TLS (MqttTls=yes), to a broker on this machine, "
                                 "or with MqttPlainLogin=yes"));
        }
    }
    if (!o.ClientId.empty()) {
        bool ok = o.ClientId.size() <= 64;
        for (char c : o.ClientId) {
            ok = ok && IsNameChar(c);
        }
        if (!ok) {
            lines.push_back(Line("MqttClientId", o.ClientId,
                                 "not a client id (1 to 64 ASCII letters, digits, '.', '_' or '-')"));
        }
    }
    const char* prefixRule = "not a topic prefix (levels of ASCII letters, digits, '.', '_' or '-' "
                             "separated by single '/', at most 100 characters)";
    if (!IsTopicPrefix(o.TopicPrefix)) {
        lines.push_back(Line("MqttTopicPrefix", o.TopicPrefix, prefixRule));
    }
    if (!IsTopicPrefix(o.DiscoveryPrefix)) {
        lines.push_back(Line("MqttDiscoveryPrefix", o.DiscoveryPrefix, prefixRule));
    }
    if (o.Site.size() > 100) {
        lines.push_back(Line("MqttSite", o.Site, "longer than 100 characters"));
    }
    if (o.TemperatureUnit != 'C' && o.TemperatureUnit != 'F') {
        lines.push_back(Line("MqttTemperatureUnit", std::string(1, o.TemperatureUnit), "neither C nor F"));
    }
    // These bounds span several keys, so this line is written without Line and names none of them.
    if (o.KeepAliveSeconds < 5 || o.KeepAliveSeconds > 3600 || o.ReconnectMin.count() <= 0 ||
        o.ReconnectMax < o.ReconnectMin || o.ConnectTimeout.count() <= 0) {
        lines.push_back(
            "MQTT timing out of range (keep-alive 5 to 3600 s, reconnect waits above 0 and rising); " +
            std::string(About(ChannelId::Mqtt).OffWords));
    }
    return lines;
}

// The host name is cut to 64 bytes before slugging; the site is not cut.
std::string NodeId(std::string_view site, std::string_view hostName) {
    std::string id = Slug(site);
    if (id.empty()) {
        id = Slug(hostName.substr(0, 64));
    }
    return id.empty() ? "desk" : id;
}

std::string LocalHostName() {
    // The buffer starts zeroed and one byte is withheld from gethostname, so the name stays
    // terminated even when cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

} // namespace kel::mqtt
