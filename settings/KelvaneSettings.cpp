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

std::string PinLine(std::string_view raw) {
    return std::string("Settings file [") + KelvaneSection + "] TlsPinSha256=" + std::string(raw) + ": " +
           PinProblem(raw) + "; pages over https are refused until it is corrected";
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

std::string CaFileLine(std::string_view raw) {
    return std::string("Settings file [") + KelvaneSection + "] TlsCaFile=" + std::string(raw) + ": " +
           CaFileProblem(raw) + "; only the system's certificate authorities are trusted";
}

std::string MetricsPortLine(std::string_view raw) {
    return "Metrics endpoint not started: MetricsPort " + Quoted(raw) +
           " in [Kelvane] is not a port number (1 to 65535, or 0 for off).";
}

KelvaneKey Text(const char* name, std::string S::*field, std::string (*problem)(std::string_view) = nullptr) {
    return {.Name = name, .Field = field, .TextProblem = problem};
}

KelvaneKey YesNo(const char* name, bool S::*field) {
    return {.Name = name, .Field = field};
}

KelvaneKey Number(const char* name, int S::*field, int min, int max, const char* is) {
    return {.Name = name, .Field = field, .Min = min, .Max = max, .NumberIs = is};
}

std::vector<KelvaneKey> MakeKeys() {
    return {
        // Secure pages and logins.
        {.Name = "TlsCaFile", .Field = &S::TlsCaFile, .TextProblem = CaFileProblem, .ProblemLine = CaFileLine},
        {.Name = "TlsPinSha256",
         .Field = &S::TlsPinSha256,
         .TextProblem = PinProblem,
         .ProblemLine = PinLine,
         .KeepBadText = true},
        Text("PageUser", &S::PageUser),
        Text("PagePasswordFile", &S::PagePasswordFile),
        Text("ProxyUser", &S::ProxyUser),
        Text("ProxyPasswordFile", &S::ProxyPasswordFile),
        YesNo("LoginOverPlainHttp", &S::LoginOverPlainHttp),
        Number("CheckDeadlineSeconds", &S::CheckDeadlineSeconds, 10, 3600, "a number of seconds"),
        Number("MaxPageMiB", &S::MaxPageMiB, 1, 65536, "a number of MiB"),
        // The desk.
        YesNo("Notifications", &S::Notifications),
        YesNo("KeepWatchingInTray", &S::KeepWatchingInTray),
        // History and log.
        YesNo("ReadingsLog", &S::ReadingsLog),
        Number("ReadingsLogKeepMonths", &S::ReadingsLogKeepMonths, 1, 1200, "a number of months"),
        // Metrics.
        {.Name = "MetricsPort",
         .Field = &S::MetricsPort,
         .Min = 0,
         .Max = 65535,
         .NumberIs = "a port number",
         .ProblemLine = MetricsPortLine},
        Text("MetricsBind", &S::MetricsBind),
        Text("MetricsSite", &S::MetricsSite),
        Text("MetricsTlsCertFile", &S::MetricsTlsCertFile),
        Text("MetricsTlsKeyFile", &S::MetricsTlsKeyFile),
        Text("MetricsTlsClientCaFile", &S::MetricsTlsClientCaFile),
        Text("MetricsTlsMinVersion", &S::MetricsTlsMinVersion, OneOf<TlsVersions>),
        Text("MetricsUsersFile", &S::MetricsUsersFile),
        YesNo("MetricsOpen", &S::MetricsOpen),
        // Alerts beyond the desk.
        Text("AlertSite", &S::AlertSite),
        Number("AlertHoldBackMinutes", &S::AlertHoldBackMinutes, 0, 1440, "a number of minutes"),
        Number("AlertReminderMinutes", &S::AlertReminderMinutes, 0, 1440, "a number of minutes"),
        Text("AlertProxy", &S::AlertProxy),
        Text("AlertCaFile", &S::AlertCaFile),
        YesNo("MailOn", &S::MailOn),
        Text("MailServer", &S::MailServer),
        Number("MailPort", &S::MailPort, 1, 65535, "a port"),
        Text("MailSecurity", &S::MailSecurity, OneOf<MailSecurities>),
        Text("MailUser", &S::MailUser),
        Text("MailPasswordFile", &S::MailPasswordFile),
        Text("MailFrom", &S::MailFrom),
        Text("MailTo", &S::MailTo),
        YesNo("NtfyOn", &S::NtfyOn),
        Text("NtfyTopicUrl", &S::NtfyTopicUrl),
        Text("NtfyTokenFile", &S::NtfyTokenFile),
        Number("NtfyPriority", &S::NtfyPriority, 1, 5, "a priority"),
        Text("NtfyTags", &S::NtfyTags),
        YesNo("GotifyOn", &S::GotifyOn),
        Text("GotifyServer", &S::GotifyServer),
        Text("GotifyTokenFile", &S::GotifyTokenFile),
        Number("GotifyPriority", &S::GotifyPriority, 0, 10, "a priority"),
        YesNo("WebhookOn", &S::WebhookOn),
        Text("WebhookUrl", &S::WebhookUrl),
        Text("WebhookHeaderFile", &S::WebhookHeaderFile),
        YesNo("HeartbeatOn", &S::HeartbeatOn),
        Text("HeartbeatUrl", &S::HeartbeatUrl),
        Text("HeartbeatFailUrl", &S::HeartbeatFailUrl),
        Text("HeartbeatMethod", &S::HeartbeatMethod, OneOf<HttpMethods>),
        Number("HeartbeatTimeoutSeconds", &S::HeartbeatTimeoutSeconds, 1, 60, "a number of seconds"),
        // MQTT.
        Text("Mqtt", &S::Mqtt, OneOf<MqttModes>),
        Text("MqttHost", &S::MqttHost),
        Number("MqttPort", &S::MqttPort, 0, 65535, "a port (0: the usual one)"),
        YesNo("MqttTls", &S::MqttTls),
        YesNo("MqttPlainLogin", &S::MqttPlainLogin),
        Text("MqttCaFile", &S::MqttCaFile),
        Text("MqttUser", &S::MqttUser),
        Text("MqttPasswordFile", &S::MqttPasswordFile),
        Text("MqttClientId", &S::MqttClientId),
        Text("MqttTopicPrefix", &S::MqttTopicPrefix),
        Text("MqttDiscoveryPrefix", &S::MqttDiscoveryPrefix),
        Text("MqttSite", &S::MqttSite),
        Text("MqttTemperatureUnit", &S::MqttTemperatureUnit, OneOf<TemperatureUnits>),
    };
}

std::string CommonLine(const KelvaneKey& key, std::string_view raw, std::string_view reason, std::string_view kept) {
    return std::string("Settings file [") + KelvaneSection + "] " + key.Name + "=" + std::string(raw) + ": " +
           std::string(reason) + "; " + std::string(kept) + " is used";
}

// Reads one key into s; a problem line when its value cannot be used.
void ReadKey(const IniFile& ini, const KelvaneKey& key, S& s, std::vector<std::string>& problems) {
    const std::string raw = ini.ReadString(KelvaneSection, key.Name, "");
    if (raw.empty()) {
        return;
    }
    auto bad = [&](std::string_view reason) {
        problems.push_back(key.ProblemLine ? key.ProblemLine(raw)
                                           : CommonLine(key, raw, reason, KelvaneValueText(s, key)));
    };
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo: {
        bool& field = s.*std::get<bool S::*>(key.Field);
        const std::string v = LowerAscii(raw);
        if (v == "yes" || v == "true" || v == "1" || v == "on") {
            field = true;
        } else if (v == "no" || v == "false" || v == "0" || v == "off") {
            field = false;
        } else {
            bad("not yes or no");
        }
        break;
    }
    case KelvaneKey::Kind::Number: {
        int& field = s.*std::get<int S::*>(key.Field);
        const IntResult n = StrToIntStrict(raw);
        if (n.Ok() && n.Value >= key.Min && n.Value <= key.Max) {
            field = n.Value;
        } else {
            bad(std::string("not ") + key.NumberIs + " from " + IntToStr(key.Min) + " to " + IntToStr(key.Max));
        }
        break;
    }
    case KelvaneKey::Kind::Text: {
        std::string& field = s.*std::get<std::string S::*>(key.Field);
        const std::string why = key.TextProblem ? key.TextProblem(raw) : std::string();
        if (why.empty() || key.KeepBadText) {
            field = raw;
        }
        if (!why.empty()) {
            bad(why);
        }
        break;
    }
    }
}

} // namespace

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
