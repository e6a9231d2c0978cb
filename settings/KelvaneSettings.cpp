/*
 * Builds the table of settings keys and reads, checks, writes and compares the settings through
 * it. MakeKeys lists each key once, with its name, the member it fills, its kind, range or check,
 * where the dialog shows it, and which running parts must restart when it changes. KelvaneKeys
 * builds that table on first use, and every other function walks it in its order. Reading takes
 * each key's text from the settings section and checks it with KelvaneValueProblem; a usable value
 * is stored, and a bad one leaves the member alone and adds a problem line. Writing puts every key
 * back as KelvaneValueText gives it, and ChangedParts compares two settings by that same text.
 */
#include "KelvaneSettings.h"

#include "common/Convert.h"
#include "common/PlatformError.h"
#include "common/Text.h"
#include "fetch/core/Fingerprint.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

namespace kel {

namespace {

using S = KelvaneSettings;

// Wraps the text in double quotes as it is; a quote inside the text is not escaped.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Parses into a list that is then dropped, only to learn whether the value parses: an empty result
// means it does, otherwise the parser's own error text is returned.
std::string PinProblem(std::string_view value) {
    std::vector<TlsPin> pins;
    std::string error;
    return ParseTlsPins(value, pins, error) ? std::string() : error;
}

// The problem line for TlsPinSha256, used instead of CommonLine; it states the consequence for
// https pages rather than naming a kept value.
std::string PinLine(std::string_view raw, std::string_view reason) {
    return std::string("Settings file [") + KelvaneSection + "] TlsPinSha256=" + std::string(raw) + ": " +
           std::string(reason) + "; pages over https are refused until it is corrected";
}

// The index of the word value names (letter case aside); -1 when it names none.
int ChoiceIndex(const char* const* words, std::string_view value) {
    // words ends with a null pointer. The first matching word wins, so the index always fits the
    // words given.
    for (int i = 0; words[i] != nullptr; ++i) {
        if (SameAsciiNoCase(value, words[i])) {
            return i;
        }
    }
    return -1;
}

// "not no, yes or remove": the reason names the words.
std::string NotOneOf(const char* const* words) {
    // A comma goes before each later word and " or " before the last. For no, yes, remove: "no",
    // then ", yes" (a word follows), then " or remove" (w[1] is null), giving "not no, yes or
    // remove". A single word gives "not no".
    std::string names;
    for (const char* const* w = words; *w != nullptr; ++w) {
        names += (names.empty() ? "" : (w[1] == nullptr ? " or " : ", ")) + std::string(*w);
    }
    return "not " + names;
}

// stat follows symbolic links, so a link to a regular file passes. An empty result means the value
// is usable. KelvaneValueProblem calls this only for a value that is not empty.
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

// The problem line for TlsCaFile; the bad path is not stored, so TlsCaFile keeps its earlier
// value.
std::string CaFileLine(std::string_view raw, std::string_view reason) {
    return std::string("Settings file [") + KelvaneSection + "] TlsCaFile=" + std::string(raw) + ": " +
           std::string(reason) + "; only the system's certificate authorities are trusted";
}

// For example a raw value of 70000 with the reason "not a port number (1 to 65535, or 0 for off)"
// gives: Metrics endpoint not started: MetricsPort "70000" in [Kelvane] is not a port number (1 to
// 65535, or 0 for off).
std::string MetricsPortLine(std::string_view raw, std::string_view reason) {
    return "Metrics endpoint not started: MetricsPort " + Quoted(raw) + " in [Kelvane] is " +
           std::string(reason) + ".";
}

using G = KelvaneGroup;
using Is = KelvaneValueIs;
using R = Restarts;

// Where a key sits in the settings dialog: its page, the box within the page, and the channel
// whose box it is.
struct Place {
    // The dialog page the key is shown on.
    KelvaneGroup Group;
    // The box within the page; an empty string for keys placed on the page itself.
    const char* Part = "";
    // Set only by OfChannel; ChannelSwitch matches a key to its channel by this address.
    const ChannelInfo* Channel = nullptr;
};

// Part and Channel keep their defaults, so the key belongs to no box and no channel.
Place OnPage(KelvaneGroup group) {
    return {group};
}

// The channel's caption names its box, and the address of the ChannelInfo that About returns is
// kept for matching by address.
Place OfChannel(ChannelId id) {
    return {G::Alerts, About(id).Caption, &About(id)};
}

// What the dialog shows of a key.
struct Shows {
    Place Where;
    const char* Caption;
    const char* Hint;
    KelvaneValueIs Is = KelvaneValueIs::Plain;
};

// Copies the dialog and restart data onto a key whose name, field and checks the caller has
// already set; the remaining members keep what the caller gave.
KelvaneKey Shown(KelvaneKey k, Restarts restart, const Shows& a) {
    k.Restart = restart;
    k.Group = a.Where.Group;
    k.Part = a.Where.Part;
    k.Channel = a.Where.Channel;
    k.Caption = a.Caption;
    k.Hint = a.Hint;
    k.Is = a.Is;
    return k;
}

// Storing a std::string member pointer in Field is what makes ReadKey and KelvaneValueText treat
// the key as text.
KelvaneKey Text(const char* name, std::string S::*field, Restarts restart, const Shows& a) {
    return Shown({.Name = name, .Field = field}, restart, a);
}

// The enum value is used as an index into the choice words, so each enum value must equal its
// word's position in KelvaneChoice<E>::Words; KelvaneValueText indexes the words with it
// unchecked.
template <auto Member> int GetChoice(const S& s) {
    return static_cast<int>(s.*Member);
}

template <auto Member> void SetChoice(S& s, int index) {
    using E = std::remove_cvref_t<decltype(std::declval<S&>().*Member)>;
    // ReadKey calls this only after KelvaneValueProblem has found the word, so index is never -1
    // here.
    s.*Member = static_cast<E>(index);
}

// A choice among the words of its enum; the problem names them.
template <auto Member> KelvaneKey Choice(const char* name, Restarts restart, const Shows& a) {
    using E = std::remove_cvref_t<decltype(std::declval<S&>().*Member)>;
    // The getter and setter are instantiated for this member, so one KelvaneChoiceField type
    // serves every enum member.
    return Shown({.Name = name,
                  .Field = KelvaneChoiceField{&GetChoice<Member>, &SetChoice<Member>},
                  .Choices = KelvaneChoice<E>::Words},
                 restart, a);
}

KelvaneKey YesNo(const char* name, bool S::*field, Restarts restart, const Shows& a) {
    return Shown({.Name = name, .Field = field}, restart, a);
}

KelvaneKey Number(const char* name, int S::*field, int min, int max, const char* is, Restarts restart,
                  const Shows& a) {
    // Min and Max bound the accepted value inclusively; the words in is stands in the problem text
    // before the range.
    return Shown({.Name = name, .Field = field, .Min = min, .Max = max, .NumberIs = is}, restart, a);
}

// The order of this list is the order in which keys are read, written, compared and searched by
// name. Only a key added here is read or saved.
std::vector<KelvaneKey> MakeKeys() {
    const Place secure = OnPage(G::SecurePages);
    const Place history = OnPage(G::History);
    const Place metrics = OnPage(G::Metrics);
    const Place startUp = OnPage(G::StartUp);
    // A box on the alerts page that belongs to no channel, for settings shared by every channel.
    const Place every{G::Alerts, "Every channel"};
    const Place mail = OfChannel(ChannelId::Mail);
    const Place ntfy = OfChannel(ChannelId::Ntfy);
    const Place gotify = OfChannel(ChannelId::Gotify);
    const Place webhook = OfChannel(ChannelId::Webhook);
    const Place heartbeat = OfChannel(ChannelId::Heartbeat);
    const Place mqtt = OfChannel(ChannelId::Mqtt);
    // The way out of every channel and of the heartbeat.
    const Restarts net = R::Deliveries | R::Heartbeat;
    // CaFileProblem rejects a path that does not name a regular file. R::Nothing means a change
    // restarts nothing.
    KelvaneKey caFile =
        Shown({.Name = "TlsCaFile",
               .Field = &S::TlsCaFile,
               .TextProblem = CaFileProblem,
               .ProblemLine = CaFileLine},
              R::Nothing,
              {secure, "Extra certificate authorities",
               "A PEM file of authorities trusted for https pages besides the system's", Is::File});
    // KeepBadText makes ReadKey store even a value that fails PinProblem, so the faulty pin stays
    // in the settings and is written back unchanged instead of being replaced.
    KelvaneKey pin = Shown({.Name = "TlsPinSha256",
                            .Field = &S::TlsPinSha256,
                            .TextProblem = PinProblem,
                            .ProblemLine = PinLine,
                            .KeepBadText = true},
                           R::Nothing,
                           {secure, "Pinned certificate (SHA-256)",
                            "Fingerprints of the page's key or certificate; empty: no pin"});
    // RangeWords replace the default "from 0 to 65535" wording so that 0 is shown as off, and
    // MetricsPortLine replaces the common problem line.
    KelvaneKey metricsPort =
        Shown({.Name = "MetricsPort",
               .Field = &S::MetricsPort,
               .Min = 0,
               .Max = 65535,
               .NumberIs = "a port number",
               .RangeWords = "(1 to 65535, or 0 for off)",
               .ProblemLine = MetricsPortLine},
              R::Endpoint, {metrics, "Metrics port", "The port the endpoint listens on; 0: no endpoint"});
    return {
        // Secure pages and logins: taken by the next check.
        caFile,
        pin,
        Text("PageUser", &S::PageUser, R::Nothing,
             {secure, "Page user name", "The login name for the page (one in its address wins)"}),
        Text("PagePasswordFile", &S::PagePasswordFile, R::Nothing,
             {secure, "Page password file",
              "A file with the page's password on its first line, that only you may read", Is::SecretFile}),
        Text("ProxyUser", &S::ProxyUser, R::Nothing,
             {secure, "Proxy user name", "The login name for the proxy"}),
        Text("ProxyPasswordFile", &S::ProxyPasswordFile, R::Nothing,
             {secure, "Proxy password file",
              "A file with the proxy's password on its first line, that only you may read", Is::SecretFile}),
        YesNo("LoginOverPlainHttp", &S::LoginOverPlainHttp, R::Nothing,
              {secure, "Send logins over plain http",
               "Logins travel readable over http; leave off unless the network is your own"}),
        Number("CheckDeadlineSeconds", &S::CheckDeadlineSeconds, 10, 3600, "a number of seconds", R::Nothing,
               {secure, "Check deadline (seconds)", "A check still running after this fails"}),
        Number("MaxPageMiB", &S::MaxPageMiB, 1, 65536, "a number of MiB", R::Nothing,
               {secure, "Largest page (MiB)", "A longer page fails the check"}),
        // The desk.
        YesNo("Notifications", &S::Notifications, R::Nothing,
              {every, "Desktop notifications", "A notice on the desktop for the alarm and failing reads"}),
        YesNo("KeepWatchingInTray", &S::KeepWatchingInTray, R::Nothing,
              {startUp, "Keep watching in the tray",
               "Closing the window hides it in the tray and the checks go on"}),
        // History and log.
        YesNo("ReadingsLog", &S::ReadingsLog, R::Nothing,
              {history, "Keep a log of every check", "Month files in the working folder"}),
        Number("ReadingsLogKeepMonths", &S::ReadingsLogKeepMonths, 1, 1200, "a number of months", R::Nothing,
               {history, "Months of log kept", "Older month files are removed"}),
        // Metrics.
        metricsPort,
        Text("MetricsBind", &S::MetricsBind, R::Endpoint,
             {metrics, "Listen address", "A numeric address; empty: this computer only"}),
        Text("MetricsSite", &S::MetricsSite, R::Endpoint,
             {metrics, "Site label", "The site label of every metric"}),
        Text("MetricsTlsCertFile", &S::MetricsTlsCertFile, R::Endpoint,
             {metrics, "Certificate file", "PEM certificate for https; empty: plain http", Is::File}),
        Text("MetricsTlsKeyFile", &S::MetricsTlsKeyFile, R::Endpoint,
             {metrics, "Key file", "The certificate's private key, that only you may read", Is::SecretFile}),
        Text("MetricsTlsClientCaFile", &S::MetricsTlsClientCaFile, R::Endpoint,
             {metrics, "Client authorities file", "Only clients with a certificate from these", Is::File}),
        Choice<&S::MetricsTlsMinVersion>("MetricsTlsMinVersion", R::Endpoint,
                                         {metrics, "Lowest TLS version", "The oldest TLS a client may use"}),
        Text("MetricsUsersFile", &S::MetricsUsersFile, R::Endpoint,
             {metrics, "Logins file", "Lines of user:bcrypt hash; empty: no login asked", Is::File}),
        YesNo("MetricsOpen", &S::MetricsOpen, R::Endpoint,
              {metrics, "Reachable without TLS or login",
               "Allow an address others can reach without TLS and logins"}),
        // Alerts beyond the desk.
        Text("AlertSite", &S::AlertSite, R::Deliveries,
             {every, "Building name", "Named in every alert's title"}),
        Number("AlertHoldBackMinutes", &S::AlertHoldBackMinutes, 0, 1440, "a number of minutes",
               R::Deliveries,
               {every, "Hold back good news (minutes)", "Good news waits this long for the state to hold"}),
        Number("AlertReminderMinutes", &S::AlertReminderMinutes, 0, 1440, "a number of minutes",
               R::Deliveries,
               {every, "Reminder every (minutes)", "Repeats a standing alarm; 0: no reminder"}),
        Text("AlertProxy", &S::AlertProxy, net,
             {every, "Proxy for alerts", "http://host:port; empty: none", Is::Url}),
        Text("AlertCaFile", &S::AlertCaFile, net,
             {every, "Alert certificate authorities",
              "A PEM file trusted instead of the system's; empty: the system's", Is::File}),
        YesNo("MailOn", &S::MailOn, R::Deliveries, {mail, "Send e-mail", "Alerts by e-mail"}),
        Text("MailServer", &S::MailServer, R::Deliveries,
             {mail, "Mail server", "The SMTP server's name or address"}),
        Number("MailPort", &S::MailPort, 1, 65535, "a port", R::Deliveries,
               {mail, "Mail server port", "587 with starttls, 465 with tls"}),
        Choice<&S::MailSecurity>("MailSecurity", R::Deliveries,
                                 {mail, "Mail security", "starttls or tls from the start"}),
        Text("MailUser", &S::MailUser, R::Deliveries, {mail, "Mail user name", "Empty: no login"}),
        Text("MailPasswordFile", &S::MailPasswordFile, R::Deliveries,
             {mail, "Mail password file", "The password on the first line; only you may read it",
              Is::SecretFile}),
        Text("MailFrom", &S::MailFrom, R::Deliveries, {mail, "Sender address", "The alerts' From address"}),
        Text("MailTo", &S::MailTo, R::Deliveries, {mail, "Recipients", "Addresses separated by commas"}),
        YesNo("NtfyOn", &S::NtfyOn, R::Deliveries,
              {ntfy, "Send to ntfy", "Push alerts through an ntfy topic"}),
        Text("NtfyTopicUrl", &S::NtfyTopicUrl, R::Deliveries,
             {ntfy, "ntfy topic address", "https://server/topic", Is::Url}),
        Text("NtfyTokenFile", &S::NtfyTokenFile, R::Deliveries,
             {ntfy, "ntfy token file", "An access token on the first line; empty: none", Is::SecretFile}),
        Number("NtfyPriority", &S::NtfyPriority, 1, 5, "a priority", R::Deliveries,
               {ntfy, "ntfy priority", "1 to 5, for alarms; other news lower"}),
        Text("NtfyTags", &S::NtfyTags, R::Deliveries, {ntfy, "ntfy tags", "Separated by commas"}),
        YesNo("GotifyOn", &S::GotifyOn, R::Deliveries,
              {gotify, "Send to Gotify", "Push alerts to a Gotify server"}),
        Text("GotifyServer", &S::GotifyServer, R::Deliveries,
             {gotify, "Gotify server address", "https://server", Is::Url}),
        Text("GotifyTokenFile", &S::GotifyTokenFile, R::Deliveries,
             {gotify, "Gotify token file", "The application token on the first line", Is::SecretFile}),
        Number("GotifyPriority", &S::GotifyPriority, 0, 10, "a priority", R::Deliveries,
               {gotify, "Gotify priority", "0 to 10, for alarms; other news lower"}),
        YesNo("WebhookOn", &S::WebhookOn, R::Deliveries,
              {webhook, "Call a webhook", "A JSON POST for every alert"}),
        Text("WebhookUrl", &S::WebhookUrl, R::Deliveries,
             {webhook, "Webhook address", "http(s)://...", Is::Url}),
        Text("WebhookHeaderFile", &S::WebhookHeaderFile, R::Deliveries,
             {webhook, "Webhook header file", "One extra header, \"Name: value\", on the first line",
              Is::SecretFile}),
        YesNo("HeartbeatOn", &S::HeartbeatOn, R::Heartbeat,
              {heartbeat, "Send a heartbeat", "A ping after every check, for a service that watches"}),
        Text("HeartbeatUrl", &S::HeartbeatUrl, R::Heartbeat,
             {heartbeat, "Heartbeat address", "Requested after a good check", Is::Url}),
        Text("HeartbeatFailUrl", &S::HeartbeatFailUrl, R::Heartbeat,
             {heartbeat, "Heartbeat address on failure",
              "After a failed check; empty: the address above with /fail", Is::Url}),
        Choice<&S::HeartbeatMethod>("HeartbeatMethod", R::Heartbeat,
                                    {heartbeat, "Heartbeat method", "get, or post with a short status"}),
        Number("HeartbeatTimeoutSeconds", &S::HeartbeatTimeoutSeconds, 1, 60, "a number of seconds",
               R::Heartbeat,
               {heartbeat, "Heartbeat time-out (seconds)", "A ping not answered by then failed"}),
        // MQTT.
        Choice<&S::Mqtt>("Mqtt", R::Mqtt,
                         {mqtt, "Publish to MQTT", "yes; or remove: take the desk's entities out"}),
        Text("MqttHost", &S::MqttHost, R::Mqtt, {mqtt, "Broker host", "The broker's name or address"}),
        Number("MqttPort", &S::MqttPort, 0, 65535, "a port (0: the usual one)", R::Mqtt,
               {mqtt, "Broker port", "0: 1883, or 8883 with TLS"}),
        YesNo("MqttTls", &S::MqttTls, R::Mqtt, {mqtt, "Broker over TLS", "Encrypt the link to the broker"}),
        YesNo("MqttPlainLogin", &S::MqttPlainLogin, R::Mqtt,
              {mqtt, "Login without TLS", "Send the broker login readable; leave off"}),
        Text("MqttCaFile", &S::MqttCaFile, R::Mqtt,
             {mqtt, "Broker authorities file", "PEM; empty: the system's", Is::File}),
        Text("MqttUser", &S::MqttUser, R::Mqtt, {mqtt, "Broker user name", "Empty: no login"}),
        Text("MqttPasswordFile", &S::MqttPasswordFile, R::Mqtt,
             {mqtt, "Broker password file", "The password on the first line; only you may read it",
              Is::SecretFile}),
        Text("MqttClientId", &S::MqttClientId, R::Mqtt, {mqtt, "Client id", "Empty: made from the site"}),
        Text("MqttTopicPrefix", &S::MqttTopicPrefix, R::Mqtt, {mqtt, "Topic prefix", "Topics begin with it"}),
        Text("MqttDiscoveryPrefix", &S::MqttDiscoveryPrefix, R::Mqtt,
             {mqtt, "Discovery prefix", "Where the automation looks for new devices"}),
        Text("MqttSite", &S::MqttSite, R::Mqtt, {mqtt, "Device name", "Empty: this computer's name"}),
        Choice<&S::MqttTemperatureUnit>("MqttTemperatureUnit", R::Mqtt, {mqtt, "Temperature unit", "C or F"}),
    };
}

// The usual problem line, for example: Settings file [<section>] MailPort=abc: not a port from 1
// to 65535; <kept> is used. Here kept is the member's text at the time of reading, that is the
// value it held before this key was read.
std::string CommonLine(const KelvaneKey& key, std::string_view raw, std::string_view reason,
                       std::string_view kept) {
    return std::string("Settings file [") + KelvaneSection + "] " + key.Name + "=" + std::string(raw) + ": " +
           std::string(reason) + "; " + std::string(kept) + " is used";
}

// Words are compared without regard to letter case, while "1" must match exactly.
// KelvaneValueProblem accepts only yes or no words, so once a value has passed that check,
// anything that is not a yes word is a no word.
bool YesWord(std::string_view v) {
    return SameAsciiNoCase(v, "yes") || SameAsciiNoCase(v, "true") || v == "1" || SameAsciiNoCase(v, "on");
}

bool NoWord(std::string_view v) {
    return SameAsciiNoCase(v, "no") || SameAsciiNoCase(v, "false") || v == "0" || SameAsciiNoCase(v, "off");
}

// Reads one key into s; a problem line when its value cannot be used.
void ReadKey(const IniFile& ini, const KelvaneKey& key, S& s, std::vector<std::string>& problems) {
    // A missing key and an empty value are both read as empty, and the member then keeps its
    // earlier value; an empty text can therefore never replace a text key's value.
    const std::string raw = ini.ReadString(KelvaneSection, key.Name, "");
    if (raw.empty()) {
        return;
    }
    // A value is checked before anything is stored, so a bad number, word or choice never reaches
    // s.
    const std::string why = KelvaneValueProblem(key, raw);
    if (!why.empty()) {
        // Only a text key with KeepBadText stores the bad value, and it still reports the problem.
        if (key.KindOf() == KelvaneKey::Kind::Text && key.KeepBadText) {
            s.*std::get<std::string S::*>(key.Field) = raw;
        }
        // The key's own ProblemLine wins; otherwise CommonLine names the value the member keeps.
        problems.push_back(key.ProblemLine ? key.ProblemLine(raw, why)
                                           : CommonLine(key, raw, why, KelvaneValueText(s, key)));
        return;
    }
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        s.*std::get<bool S::*>(key.Field) = YesWord(raw);
        break;
    case KelvaneKey::Kind::Number:
        // The check above already made sure the text converts and lies within Min and Max.
        s.*std::get<int S::*>(key.Field) = StrToIntStrict(raw).Value;
        break;
    case KelvaneKey::Kind::Text:
        s.*std::get<std::string S::*>(key.Field) = raw;
        break;
    case KelvaneKey::Kind::Choice:
        // ChoiceIndex finds the same word again; the check above made sure it is at least 0.
        std::get<KelvaneChoiceField>(key.Field).Set(s, ChoiceIndex(key.Choices, raw));
        break;
    }
}

} // namespace

// Gives an empty title for a value outside the enum.
const char* KelvaneGroupTitle(KelvaneGroup group) {
    switch (group) {
    case KelvaneGroup::SecurePages:
        return "Secure pages";
    case KelvaneGroup::Alerts:
        return "Alerts and channels";
    case KelvaneGroup::History:
        return "History and log";
    case KelvaneGroup::Metrics:
        return "Metrics";
    case KelvaneGroup::StartUp:
        return "Start-up";
    }
    return "";
}

std::string KelvaneValueProblem(const KelvaneKey& key, std::string_view text) {
    // An empty text is never a problem, which matches ReadKey skipping empty values.
    if (text.empty()) {
        return {};
    }
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return YesWord(text) || NoWord(text) ? std::string() : "not yes or no";
    case KelvaneKey::Kind::Number: {
        // The number must convert strictly and lie within Min and Max inclusive. For example
        // CheckDeadlineSeconds=5 gives "not a number of seconds from 10 to 3600".
        const IntResult n = StrToIntStrict(std::string(text));
        if (n.Ok() && n.Value >= key.Min && n.Value <= key.Max) {
            return {};
        }
        return std::string("not ") + key.NumberIs + " " +
               (key.RangeWords ? std::string(key.RangeWords)
                               : "from " + IntToStr(key.Min) + " to " + IntToStr(key.Max));
    }
    case KelvaneKey::Kind::Choice:
        return ChoiceIndex(key.Choices, text) >= 0 ? std::string() : NotOneOf(key.Choices);
    case KelvaneKey::Kind::Text:
        break;
    }
    // Text keys are checked only where the table gives a TextProblem; the other text keys take any
    // text.
    return key.TextProblem ? key.TextProblem(text) : std::string();
}

// Notes are advice about a value; they are kept apart from problems, and ReadKey never uses them.
// An empty text gives no notes.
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
    // Checks only the scheme at the start, without regard to letter case; the rest of the address
    // is not examined.
    if (key.Is == KelvaneValueIs::Url && !StartsWithAsciiNoCase(text, "http://") &&
        !StartsWithAsciiNoCase(text, "https://")) {
        notes.emplace_back("the address does not begin with http:// or https://");
    }
    return notes;
}

const std::vector<KelvaneKey>& KelvaneKeys() {
    // Built once, on first call; the initialization of a function-local static is thread-safe.
    // Pointers into it, such as those FindKelvaneKey returns, stay valid for the rest of the run.
    static const std::vector<KelvaneKey> keys = MakeKeys();
    return keys;
}

// The text form is what WriteKelvaneSettings writes and what ChangedParts compares: yes or no, a
// decimal number, the choice's word, or the text itself.
std::string KelvaneValueText(const KelvaneSettings& s, const KelvaneKey& key) {
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return s.*std::get<bool S::*>(key.Field) ? "yes" : "no";
    case KelvaneKey::Kind::Number:
        return IntToStr(s.*std::get<int S::*>(key.Field));
    case KelvaneKey::Kind::Choice:
        // Indexes the words directly, so a member holding a value outside its word list reads past
        // the words.
        return key.Choices[std::get<KelvaneChoiceField>(key.Field).Get(s)];
    case KelvaneKey::Kind::Text:
        break;
    }
    return s.*std::get<std::string S::*>(key.Field);
}

// The match ignores ASCII letter case, and the first key in table order wins.
const KelvaneKey* FindKelvaneKey(std::string_view name) {
    for (const KelvaneKey& k : KelvaneKeys()) {
        if (SameAsciiNoCase(name, k.Name)) {
            return &k;
        }
    }
    return nullptr;
}

const KelvaneKey& ChannelSwitch(ChannelId channel) {
    // "<prefix>On", or the prefix alone where the switch is a choice (Mqtt=yes).
    const ChannelInfo& c = About(channel);
    // Tries "<prefix>On" first, and only if no such key exists the prefix alone.
    const KelvaneKey* key = FindKelvaneKey(std::string(c.KeyPrefix) + "On");
    if (key == nullptr) {
        key = FindKelvaneKey(c.KeyPrefix);
    }
    // A key found by name that belongs to another channel, or no key at all, means the table and
    // the channel list disagree, which is reported as a logic error.
    if (key == nullptr || key->Channel != &c) {
        throw std::logic_error("no settings key switches the channel " + std::string(c.Name) + " on");
    }
    return *key;
}

Restarts ChangedParts(const KelvaneSettings& a, const KelvaneSettings& b) {
    Restarts parts = Restarts::Nothing;
    for (const KelvaneKey& k : KelvaneKeys()) {
        // A key is compared only while some of its restart bits are still missing. A key with
        // Restarts::Nothing is never compared, because parts & Nothing always equals Nothing.
        if ((parts & k.Restart) != k.Restart && KelvaneValueText(a, k) != KelvaneValueText(b, k)) {
            // One key may set several bits; net, for example, adds both Deliveries and Heartbeat.
            parts = parts | k.Restart;
        }
    }
    return parts;
}

KelvaneSettingsRead ReadKelvaneSettings(const IniFile& ini) {
    // Starts from the default KelvaneSettings, which keep every value that is missing, empty or
    // rejected.
    KelvaneSettingsRead out;
    for (const KelvaneKey& key : KelvaneKeys()) {
        ReadKey(ini, key, out.Values, out.Problems);
    }
    return out;
}

KelvaneSettingsRead ReadKelvaneSettingsFile(const std::filesystem::path& file) {
    // Any exception from reading the file becomes the only problem line, and the values stay at
    // their defaults; no key is read then.
    try {
        return ReadKelvaneSettings(IniFile::ReadFile(file));
    } catch (const std::exception& e) {
        KelvaneSettingsRead out;
        out.Problems.push_back(e.what());
        return out;
    }
}

// Writes every key, including those at their default, so the section ends up holding the whole
// table. Other lines and sections stay as they were, and a key already present in another letter
// case takes the table's spelling.
void WriteKelvaneSettings(IniFile& ini, const KelvaneSettings& s) {
    for (const KelvaneKey& key : KelvaneKeys()) {
        ini.WriteString(KelvaneSection, key.Name, KelvaneValueText(s, key));
    }
}

void SaveKelvaneSettings(const std::filesystem::path& file, const KelvaneSettings& s) {
    // Reading first keeps the file's other sections and lines. A missing file gives an empty list,
    // so a file with only this section is created. Unlike ReadKelvaneSettingsFile, any read or
    // write error is thrown to the caller.
    IniFile ini = IniFile::ReadFile(file);
    WriteKelvaneSettings(ini, s);
    ini.WriteFile(file);
}

} // namespace kel
