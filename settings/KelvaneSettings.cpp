#include "KelvaneSettings.h"

#include "common/Convert.h"
#include "common/PlatformError.h"
#include "common/Text.h"
#include "fetch/core/Fingerprint.h"

#include <sys/stat.h>

namespace kel {

namespace {

using S = KelvaneSettings;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string PinProblem(std::string_view value) {
    std::vector<TlsPin> pins;
    std::string error;
    return ParseTlsPins(value, pins, error) ? std::string() : error;
}

std::string PinLine(std::string_view raw, std::string_view reason) {
    return std::string("Settings file [") + KelvaneSection + "] TlsPinSha256=" + std::string(raw) + ": " +
           std::string(reason) + "; pages over https are refused until it is corrected";
}

// A choice among words; the reason names them.
template <const char* const* Words>
std::string OneOf(std::string_view value) {
    std::string names;
    for (const char* const* w = Words; *w != nullptr; ++w) {
        if (SameAsciiNoCase(value, *w)) {
            return {};
        }
        names += (names.empty() ? "" : (w[1] == nullptr ? " or " : ", ")) + std::string(*w);
    }
    return "not " + names;
}

constexpr const char* TlsVersions[] = {"1.2", "1.3", nullptr};
constexpr const char* MailSecurities[] = {"starttls", "tls", nullptr};
constexpr const char* HttpMethods[] = {"get", "post", nullptr};
constexpr const char* MqttModes[] = {"no", "yes", "remove", nullptr};
constexpr const char* TemperatureUnits[] = {"C", "F", nullptr};

std::string CaFileProblem(std::string_view value) {
    struct stat st {};
    if (::stat(std::string(value).c_str(), &st) != 0) {
        return "no such file";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    return {};
}

std::string CaFileLine(std::string_view raw, std::string_view reason) {
    return std::string("Settings file [") + KelvaneSection + "] TlsCaFile=" + std::string(raw) + ": " +
           std::string(reason) + "; only the system's certificate authorities are trusted";
}

std::string MetricsPortLine(std::string_view raw, std::string_view reason) {
    return "Metrics endpoint not started: MetricsPort " + Quoted(raw) + " in [Kelvane] is " + std::string(reason) +
           ".";
}

using G = KelvaneGroup;
using Is = KelvaneValueIs;

// What the dialog shows of a key.
struct About {
    KelvaneGroup Group;
    const char* Part;
    const char* Caption;
    const char* Hint;
    KelvaneValueIs Is = KelvaneValueIs::Plain;
};

KelvaneKey Shown(KelvaneKey k, const About& a) {
    k.Group = a.Group;
    k.Part = a.Part;
    k.Caption = a.Caption;
    k.Hint = a.Hint;
    k.Is = a.Is;
    return k;
}

KelvaneKey Text(const char* name, std::string S::*field, const About& a) {
    return Shown({.Name = name, .Field = field}, a);
}

template <const char* const* Words>
KelvaneKey Choice(const char* name, std::string S::*field, const About& a) {
    KelvaneKey k = Shown({.Name = name, .Field = field, .TextProblem = OneOf<Words>}, a);
    k.Choices = Words;
    return k;
}

KelvaneKey YesNo(const char* name, bool S::*field, const About& a) {
    return Shown({.Name = name, .Field = field}, a);
}

KelvaneKey Number(const char* name, int S::*field, int min, int max, const char* is, const About& a) {
    return Shown({.Name = name, .Field = field, .Min = min, .Max = max, .NumberIs = is}, a);
}

std::vector<KelvaneKey> MakeKeys() {
    const char* const mail = "E-mail";
    const char* const ntfy = "ntfy";
    const char* const gotify = "Gotify";
    const char* const webhook = "Webhook";
    const char* const heartbeat = "Heartbeat";
    const char* const all = "Every channel";
    KelvaneKey caFile = Shown({.Name = "TlsCaFile",
                               .Field = &S::TlsCaFile,
                               .TextProblem = CaFileProblem,
                               .ProblemLine = CaFileLine},
                              {G::SecurePages, "", "Extra certificate authorities",
                               "A PEM file of authorities trusted for https pages besides the system's", Is::File});
    KelvaneKey pin = Shown({.Name = "TlsPinSha256",
                            .Field = &S::TlsPinSha256,
                            .TextProblem = PinProblem,
                            .ProblemLine = PinLine,
                            .KeepBadText = true},
                           {G::SecurePages, "", "Pinned certificate (SHA-256)",
                            "Fingerprints of the page's key or certificate; empty: no pin"});
    KelvaneKey metricsPort = Shown({.Name = "MetricsPort",
                                    .Field = &S::MetricsPort,
                                    .Min = 0,
                                    .Max = 65535,
                                    .NumberIs = "a port number",
                                    .RangeWords = "(1 to 65535, or 0 for off)",
                                    .ProblemLine = MetricsPortLine},
                                   {G::Metrics, "", "Metrics port", "The port the endpoint listens on; 0: no endpoint"});
    return {
        // Secure pages and logins.
        caFile,
        pin,
        Text("PageUser", &S::PageUser,
             {G::SecurePages, "", "Page user name", "The login name for the page (one in its address wins)"}),
        Text("PagePasswordFile", &S::PagePasswordFile,
             {G::SecurePages, "", "Page password file",
              "A file with the page's password on its first line, that only you may read", Is::SecretFile}),
        Text("ProxyUser", &S::ProxyUser, {G::SecurePages, "", "Proxy user name", "The login name for the proxy"}),
        Text("ProxyPasswordFile", &S::ProxyPasswordFile,
             {G::SecurePages, "", "Proxy password file",
              "A file with the proxy's password on its first line, that only you may read", Is::SecretFile}),
        YesNo("LoginOverPlainHttp", &S::LoginOverPlainHttp,
              {G::SecurePages, "", "Send logins over plain http",
               "Logins travel readable over http; leave off unless the network is your own"}),
        Number("CheckDeadlineSeconds", &S::CheckDeadlineSeconds, 10, 3600, "a number of seconds",
               {G::SecurePages, "", "Check deadline (seconds)", "A check still running after this fails"}),
        Number("MaxPageMiB", &S::MaxPageMiB, 1, 65536, "a number of MiB",
               {G::SecurePages, "", "Largest page (MiB)", "A longer page fails the check"}),
        // The desk.
        YesNo("Notifications", &S::Notifications,
              {G::Alerts, all, "Desktop notifications", "A notice on the desktop for the alarm and failing reads"}),
        YesNo("KeepWatchingInTray", &S::KeepWatchingInTray,
              {G::StartUp, "", "Keep watching in the tray",
               "Closing the window hides it in the tray and the checks go on"}),
        // History and log.
        YesNo("ReadingsLog", &S::ReadingsLog,
              {G::History, "", "Keep a log of every check", "Month files in the working folder"}),
        Number("ReadingsLogKeepMonths", &S::ReadingsLogKeepMonths, 1, 1200, "a number of months",
               {G::History, "", "Months of log kept", "Older month files are removed"}),
        // Metrics.
        metricsPort,
        Text("MetricsBind", &S::MetricsBind,
             {G::Metrics, "", "Listen address", "A numeric address; empty: this computer only"}),
        Text("MetricsSite", &S::MetricsSite, {G::Metrics, "", "Site label", "The site label of every metric"}),
        Text("MetricsTlsCertFile", &S::MetricsTlsCertFile,
             {G::Metrics, "", "Certificate file", "PEM certificate for https; empty: plain http", Is::File}),
        Text("MetricsTlsKeyFile", &S::MetricsTlsKeyFile,
             {G::Metrics, "", "Key file", "The certificate's private key, that only you may read", Is::SecretFile}),
        Text("MetricsTlsClientCaFile", &S::MetricsTlsClientCaFile,
             {G::Metrics, "", "Client authorities file", "Only clients with a certificate from these", Is::File}),
        Choice<TlsVersions>("MetricsTlsMinVersion", &S::MetricsTlsMinVersion,
                            {G::Metrics, "", "Lowest TLS version", "The oldest TLS a client may use"}),
        Text("MetricsUsersFile", &S::MetricsUsersFile,
             {G::Metrics, "", "Logins file", "Lines of user:bcrypt hash; empty: no login asked", Is::File}),
        YesNo("MetricsOpen", &S::MetricsOpen,
              {G::Metrics, "", "Reachable without TLS or login",
               "Allow an address others can reach without TLS and logins"}),
        // Alerts beyond the desk.
        Text("AlertSite", &S::AlertSite, {G::Alerts, all, "Building name", "Named in every alert's title"}),
        Number("AlertHoldBackMinutes", &S::AlertHoldBackMinutes, 0, 1440, "a number of minutes",
               {G::Alerts, all, "Hold back good news (minutes)", "Good news waits this long for the state to hold"}),
        Number("AlertReminderMinutes", &S::AlertReminderMinutes, 0, 1440, "a number of minutes",
               {G::Alerts, all, "Reminder every (minutes)", "Repeats a standing alarm; 0: no reminder"}),
        Text("AlertProxy", &S::AlertProxy,
             {G::Alerts, all, "Proxy for alerts", "http://host:port; empty: none", Is::Url}),
        Text("AlertCaFile", &S::AlertCaFile,
             {G::Alerts, all, "Alert certificate authorities",
              "A PEM file trusted instead of the system's; empty: the system's", Is::File}),
        YesNo("MailOn", &S::MailOn, {G::Alerts, mail, "Send e-mail", "Alerts by e-mail"}),
        Text("MailServer", &S::MailServer, {G::Alerts, mail, "Mail server", "The SMTP server's name or address"}),
        Number("MailPort", &S::MailPort, 1, 65535, "a port",
               {G::Alerts, mail, "Mail server port", "587 with starttls, 465 with tls"}),
        Choice<MailSecurities>("MailSecurity", &S::MailSecurity,
                               {G::Alerts, mail, "Mail security", "starttls or tls from the start"}),
        Text("MailUser", &S::MailUser, {G::Alerts, mail, "Mail user name", "Empty: no login"}),
        Text("MailPasswordFile", &S::MailPasswordFile,
             {G::Alerts, mail, "Mail password file", "The password on the first line; only you may read it",
              Is::SecretFile}),
        Text("MailFrom", &S::MailFrom, {G::Alerts, mail, "Sender address", "The alerts' From address"}),
        Text("MailTo", &S::MailTo, {G::Alerts, mail, "Recipients", "Addresses separated by commas"}),
        YesNo("NtfyOn", &S::NtfyOn, {G::Alerts, ntfy, "Send to ntfy", "Push alerts through an ntfy topic"}),
        Text("NtfyTopicUrl", &S::NtfyTopicUrl,
             {G::Alerts, ntfy, "ntfy topic address", "https://server/topic", Is::Url}),
        Text("NtfyTokenFile", &S::NtfyTokenFile,
             {G::Alerts, ntfy, "ntfy token file", "An access token on the first line; empty: none", Is::SecretFile}),
        Number("NtfyPriority", &S::NtfyPriority, 1, 5, "a priority",
               {G::Alerts, ntfy, "ntfy priority", "1 to 5, for alarms; other news lower"}),
        Text("NtfyTags", &S::NtfyTags, {G::Alerts, ntfy, "ntfy tags", "Separated by commas"}),
        YesNo("GotifyOn", &S::GotifyOn, {G::Alerts, gotify, "Send to Gotify", "Push alerts to a Gotify server"}),
        Text("GotifyServer", &S::GotifyServer,
             {G::Alerts, gotify, "Gotify server address", "https://server", Is::Url}),
        Text("GotifyTokenFile", &S::GotifyTokenFile,
             {G::Alerts, gotify, "Gotify token file", "The application token on the first line", Is::SecretFile}),
        Number("GotifyPriority", &S::GotifyPriority, 0, 10, "a priority",
               {G::Alerts, gotify, "Gotify priority", "0 to 10, for alarms; other news lower"}),
        YesNo("WebhookOn", &S::WebhookOn, {G::Alerts, webhook, "Call a webhook", "A JSON POST for every alert"}),
        Text("WebhookUrl", &S::WebhookUrl, {G::Alerts, webhook, "Webhook address", "http(s)://...", Is::Url}),
        Text("WebhookHeaderFile", &S::WebhookHeaderFile,
             {G::Alerts, webhook, "Webhook header file", "One extra header, \"Name: value\", on the first line",
              Is::SecretFile}),
        YesNo("HeartbeatOn", &S::HeartbeatOn,
              {G::Alerts, heartbeat, "Send a heartbeat", "A ping after every check, for a service that watches"}),
        Text("HeartbeatUrl", &S::HeartbeatUrl,
             {G::Alerts, heartbeat, "Heartbeat address", "Requested after a good check", Is::Url}),
        Text("HeartbeatFailUrl", &S::HeartbeatFailUrl,
             {G::Alerts, heartbeat, "Heartbeat address on failure",
              "After a failed check; empty: the address above with /fail", Is::Url}),
        Choice<HttpMethods>("HeartbeatMethod", &S::HeartbeatMethod,
                            {G::Alerts, heartbeat, "Heartbeat method", "get, or post with a short status"}),
        Number("HeartbeatTimeoutSeconds", &S::HeartbeatTimeoutSeconds, 1, 60, "a number of seconds",
               {G::Alerts, heartbeat, "Heartbeat time-out (seconds)", "A ping not answered by then failed"}),
        // MQTT.
        Choice<MqttModes>("Mqtt", &S::Mqtt,
                          {G::Alerts, "MQTT", "Publish to MQTT", "yes; or remove: take the desk's entities out"}),
        Text("MqttHost", &S::MqttHost, {G::Alerts, "MQTT", "Broker host", "The broker's name or address"}),
        Number("MqttPort", &S::MqttPort, 0, 65535, "a port (0: the usual one)",
               {G::Alerts, "MQTT", "Broker port", "0: 1883, or 8883 with TLS"}),
        YesNo("MqttTls", &S::MqttTls, {G::Alerts, "MQTT", "Broker over TLS", "Encrypt the link to the broker"}),
        YesNo("MqttPlainLogin", &S::MqttPlainLogin,
              {G::Alerts, "MQTT", "Login without TLS", "Send the broker login readable; leave off"}),
        Text("MqttCaFile", &S::MqttCaFile,
             {G::Alerts, "MQTT", "Broker authorities file", "PEM; empty: the system's", Is::File}),
        Text("MqttUser", &S::MqttUser, {G::Alerts, "MQTT", "Broker user name", "Empty: no login"}),
        Text("MqttPasswordFile", &S::MqttPasswordFile,
             {G::Alerts, "MQTT", "Broker password file", "The password on the first line; only you may read it",
              Is::SecretFile}),
        Text("MqttClientId", &S::MqttClientId, {G::Alerts, "MQTT", "Client id", "Empty: made from the site"}),
        Text("MqttTopicPrefix", &S::MqttTopicPrefix, {G::Alerts, "MQTT", "Topic prefix", "Topics begin with it"}),
        Text("MqttDiscoveryPrefix", &S::MqttDiscoveryPrefix,
             {G::Alerts, "MQTT", "Discovery prefix", "Where the automation looks for new devices"}),
        Text("MqttSite", &S::MqttSite, {G::Alerts, "MQTT", "Device name", "Empty: this computer's name"}),
        Choice<TemperatureUnits>("MqttTemperatureUnit", &S::MqttTemperatureUnit,
                                 {G::Alerts, "MQTT", "Temperature unit", "C or F"}),
    };
}

std::string CommonLine(const KelvaneKey& key, std::string_view raw, std::string_view reason, std::string_view kept) {
    return std::string("Settings file [") + KelvaneSection + "] " + key.Name + "=" + std::string(raw) + ": " +
           std::string(reason) + "; " + std::string(kept) + " is used";
}

bool YesWord(std::string_view v) {
    return SameAsciiNoCase(v, "yes") || SameAsciiNoCase(v, "true") || v == "1" || SameAsciiNoCase(v, "on");
}

bool NoWord(std::string_view v) {
    return SameAsciiNoCase(v, "no") || SameAsciiNoCase(v, "false") || v == "0" || SameAsciiNoCase(v, "off");
}

// Reads one key into s; a problem line when its value cannot be used.
void ReadKey(const IniFile& ini, const KelvaneKey& key, S& s, std::vector<std::string>& problems) {
    const std::string raw = ini.ReadString(KelvaneSection, key.Name, "");
    if (raw.empty()) {
        return;
    }
    const std::string why = KelvaneValueProblem(key, raw);
    if (!why.empty()) {
        if (key.KindOf() == KelvaneKey::Kind::Text && key.KeepBadText) {
            s.*std::get<std::string S::*>(key.Field) = raw;
        }
        problems.push_back(key.ProblemLine ? key.ProblemLine(raw, why)
                                           : CommonLine(key, raw, why, KelvaneValueText(s, key)));
        return;
    }
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        s.*std::get<bool S::*>(key.Field) = YesWord(raw);
        break;
    case KelvaneKey::Kind::Number:
        s.*std::get<int S::*>(key.Field) = StrToIntStrict(raw).Value;
        break;
    case KelvaneKey::Kind::Text:
        s.*std::get<std::string S::*>(key.Field) = raw;
        break;
    }
}

} // namespace

const char* KelvaneGroupTitle(KelvaneGroup group) {
    switch (group) {
    case KelvaneGroup::SecurePages: return "Secure pages";
    case KelvaneGroup::Alerts: return "Alerts and channels";
    case KelvaneGroup::History: return "History and log";
    case KelvaneGroup::Metrics: return "Metrics";
    case KelvaneGroup::StartUp: return "Start-up";
    }
    return "";
}

std::string KelvaneValueProblem(const KelvaneKey& key, std::string_view text) {
    if (text.empty()) {
        return {};
    }
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return YesWord(text) || NoWord(text) ? std::string() : "not yes or no";
    case KelvaneKey::Kind::Number: {
        const IntResult n = StrToIntStrict(std::string(text));
        if (n.Ok() && n.Value >= key.Min && n.Value <= key.Max) {
            return {};
        }
        return std::string("not ") + key.NumberIs + " " +
               (key.RangeWords ? std::string(key.RangeWords)
                               : "from " + IntToStr(key.Min) + " to " + IntToStr(key.Max));
    }
    case KelvaneKey::Kind::Text:
        break;
    }
    return key.TextProblem ? key.TextProblem(text) : std::string();
}

std::vector<std::string> KelvaneValueNotes(const KelvaneKey& key, std::string_view text) {
    std::vector<std::string> notes;
    if (text.empty()) {
        return notes;
    }
    if (key.Is == KelvaneValueIs::File || key.Is == KelvaneValueIs::SecretFile) {
        struct stat st {};
        if (::stat(std::string(text).c_str(), &st) != 0) {
            notes.emplace_back("there is no such file (yet)");
        } else if (!S_ISREG(st.st_mode)) {
            notes.emplace_back("this is not a regular file");
        } else if (key.Is == KelvaneValueIs::SecretFile && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            notes.emplace_back("others may read this file (chmod 600 it); it will not be used");
        }
    }
    if (key.Is == KelvaneValueIs::Url && !StartsWithAsciiNoCase(text, "http://") &&
        !StartsWithAsciiNoCase(text, "https://")) {
        notes.emplace_back("the address does not begin with http:// or https://");
    }
    return notes;
}

const std::vector<KelvaneKey>& KelvaneKeys() {
    static const std::vector<KelvaneKey> keys = MakeKeys();
    return keys;
}

std::string KelvaneValueText(const KelvaneSettings& s, const KelvaneKey& key) {
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return s.*std::get<bool S::*>(key.Field) ? "yes" : "no";
    case KelvaneKey::Kind::Number:
        return IntToStr(s.*std::get<int S::*>(key.Field));
    case KelvaneKey::Kind::Text:
        break;
    }
    return s.*std::get<std::string S::*>(key.Field);
}

KelvaneSettingsRead ReadKelvaneSettings(const IniFile& ini) {
    KelvaneSettingsRead out;
    for (const KelvaneKey& key : KelvaneKeys()) {
        ReadKey(ini, key, out.Values, out.Problems);
    }
    return out;
}

KelvaneSettingsRead ReadKelvaneSettingsFile(const std::filesystem::path& file) {
    try {
        return ReadKelvaneSettings(IniFile::ReadFile(file));
    } catch (const std::exception& e) {
        KelvaneSettingsRead out;
        out.Problems.push_back(e.what());
        return out;
    }
}

void WriteKelvaneSettings(IniFile& ini, const KelvaneSettings& s) {
    for (const KelvaneKey& key : KelvaneKeys()) {
        ini.WriteString(KelvaneSection, key.Name, KelvaneValueText(s, key));
    }
}

void SaveKelvaneSettings(const std::filesystem::path& file, const KelvaneSettings& s) {
    IniFile ini = IniFile::ReadFile(file);
    WriteKelvaneSettings(ini, s);
    ini.WriteFile(file);
}

} // namespace kel
