#pragma once
// The program's own settings: the section "[Kelvane]" of the settings file, which the window's
// own load and save (Settings.h) leave as they find it. This is its one reader and writer: the
// section is parsed once into one typed value with one list of problems, and written back
// through the atomic save. Features take the plain values they need; none reads the file.
//
// Each key is one row of KelvaneKeys(): its name, the field it fills (whose initialiser is the
// key's one default), how its value is checked (its range, its words), what a bad value turns
// into, how the settings dialog shows it, and the part of the running program a change of it
// restarts (ChangedParts). A missing or empty key takes its default; a value that cannot
// be used takes the default too and adds one problem line naming the key, the value and what is
// used instead. Key names match without regard to letter case; a repeated key: the last one.

#include "IniFile.h"

#include "common/ChannelId.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kel {

inline constexpr const char* KelvaneSection = "Kelvane";

// The choices among words, each parsed once, when the section is read; the file keeps the words
// of KelvaneChoice<E>::Words, in the order of the enum.
enum class MailTls { StartTls, Tls };    // MailSecurity: "starttls", "tls"
enum class PingMethod { Get, Post };     // HeartbeatMethod: "get", "post"
enum class MqttMode { Off, On, Remove }; // Mqtt: "no", "yes", "remove" (takes the desk's entities out)
enum class TemperatureUnit { C, F };     // MqttTemperatureUnit: "C", "F"
enum class TlsVersion { V1_2, V1_3 };    // MetricsTlsMinVersion: "1.2", "1.3"

template <typename E> struct KelvaneChoice;
template <> struct KelvaneChoice<MailTls> {
    static constexpr const char* Words[] = {"starttls", "tls", nullptr};
};
template <> struct KelvaneChoice<PingMethod> {
    static constexpr const char* Words[] = {"get", "post", nullptr};
};
template <> struct KelvaneChoice<MqttMode> {
    static constexpr const char* Words[] = {"no", "yes", "remove", nullptr};
};
template <> struct KelvaneChoice<TemperatureUnit> {
    static constexpr const char* Words[] = {"C", "F", nullptr};
};
template <> struct KelvaneChoice<TlsVersion> {
    static constexpr const char* Words[] = {"1.2", "1.3", nullptr};
};

// The word the file holds for a choice ("starttls").
template <typename E> constexpr const char* ChoiceWord(E value) {
    return KelvaneChoice<E>::Words[static_cast<int>(value)];
}

// The parts of the running program that a change of a key starts again. A key whose value is
// taken where it is used (the page's trust at the next check, the desk's notices, the readings
// log) restarts nothing. A set of them: Deliveries | Heartbeat.
enum class Restarts : std::uint8_t {
    Nothing = 0,
    Deliveries = 1, // the courier with its channels (e-mail, ntfy, Gotify, webhook) and its outbox
    Heartbeat = 2,  // the heartbeat's pings
    Mqtt = 4,       // the MQTT publisher
    Endpoint = 8,   // the metrics endpoint
};
constexpr Restarts operator|(Restarts a, Restarts b) {
    return static_cast<Restarts>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Restarts operator&(Restarts a, Restarts b) {
    return static_cast<Restarts>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
// The set holds the part.
constexpr bool Has(Restarts set, Restarts part) {
    return (set & part) != Restarts::Nothing;
}

struct KelvaneSettings {
    // Secure pages (https): extra certificate authorities, and the pinned keys or certificates.
    std::string TlsCaFile;
    std::string TlsPinSha256;
    // Logins for the page and the proxy (the address's own user:password wins for the page); each
    // password is the first line of a file of its own that only this user may read.
    std::string PageUser;
    std::string PagePasswordFile;
    std::string ProxyUser;
    std::string ProxyPasswordFile;
    bool LoginOverPlainHttp = false;
    // Every check ends: the whole GET's deadline, and the largest page stored.
    int CheckDeadlineSeconds = 300;
    int MaxPageMiB = 4096;

    // Desktop notifications of the alarm and of failing reads.
    bool Notifications = true;
    // Closing the window hides it in the tray (where there is one) and the checks go on; "Quit"
    // in the tray menu ends the program.
    bool KeepWatchingInTray = false;

    // The log of every check in the working folder, and how many months of it are kept.
    bool ReadingsLog = true;
    int ReadingsLogKeepMonths = 13;

    // The metrics endpoint: port (0: off), numeric address to listen on ("": loopback), site
    // label; TLS, logins, and the plain word that a reachable address may go without them.
    int MetricsPort = 0;
    std::string MetricsBind;
    std::string MetricsSite;
    std::string MetricsTlsCertFile;
    std::string MetricsTlsKeyFile;
    std::string MetricsTlsClientCaFile;
    TlsVersion MetricsTlsMinVersion = TlsVersion::V1_2;
    std::string MetricsUsersFile;
    bool MetricsOpen = false;

    // Alerts beyond the desk: the building's name, hold-back of good news, reminders, the way out.
    std::string AlertSite;
    int AlertHoldBackMinutes = 10;
    int AlertReminderMinutes = 0;
    std::string AlertProxy;
    std::string AlertCaFile;
    bool MailOn = false;
    std::string MailServer;
    int MailPort = 587;
    MailTls MailSecurity = MailTls::StartTls;
    std::string MailUser;
    std::string MailPasswordFile;
    std::string MailFrom;
    std::string MailTo; // recipients separated by commas
    bool NtfyOn = false;
    std::string NtfyTopicUrl;
    std::string NtfyTokenFile;
    int NtfyPriority = 5;
    std::string NtfyTags = "rotating_light";
    bool GotifyOn = false;
    std::string GotifyServer;
    std::string GotifyTokenFile;
    int GotifyPriority = 8;
    bool WebhookOn = false;
    std::string WebhookUrl;
    std::string WebhookHeaderFile;
    bool HeartbeatOn = false;
    std::string HeartbeatUrl;
    std::string HeartbeatFailUrl;
    PingMethod HeartbeatMethod = PingMethod::Get;
    int HeartbeatTimeoutSeconds = 5;

    // MQTT with Home Assistant discovery: no, yes, or remove (takes the desk's entities out).
    MqttMode Mqtt = MqttMode::Off;
    std::string MqttHost;
    int MqttPort = 0; // 0: 1883, or 8883 with TLS
    bool MqttTls = false;
    bool MqttPlainLogin = false;
    std::string MqttCaFile;
    std::string MqttUser;
    std::string MqttPasswordFile;
    std::string MqttClientId;
    std::string MqttTopicPrefix = "kelvane";
    std::string MqttDiscoveryPrefix = "homeassistant";
    std::string MqttSite;
    TemperatureUnit MqttTemperatureUnit = TemperatureUnit::C;

    bool operator==(const KelvaneSettings&) const = default;
};

// Where a key sits in the settings dialog.
enum class KelvaneGroup { SecurePages, Alerts, History, Metrics, StartUp };

// What a text names, for the notes that do not block a value (a file that is not there, an
// address that is not http(s)).
enum class KelvaneValueIs { Plain, File, SecretFile, Url };

// A choice's field, whatever its enum: the enum's value as the index of its word.
struct KelvaneChoiceField {
    int (*Get)(const KelvaneSettings& s) = nullptr;
    void (*Set)(KelvaneSettings& s, int index) = nullptr;
};

// One key of the section: the one home of its default (the field's in KelvaneSettings), its
// range or words, its place and words in the settings dialog, and what a change of it restarts.
struct KelvaneKey {
    enum class Kind { YesNo, Number, Text, Choice };
    const char* Name;
    std::variant<bool KelvaneSettings::*, int KelvaneSettings::*, std::string KelvaneSettings::*,
                 KelvaneChoiceField>
        Field;
    // Number: the range allowed, and what the number is ("a number of months"), for the problem line.
    int Min = 0;
    int Max = 0;
    const char* NumberIs = "";
    // Number: the range in words, where "from Min to Max" would mislead (a port where 0 is "off").
    const char* RangeWords = nullptr;
    // Text: why the value cannot be used, or "" when it can. Null: any text is taken.
    std::string (*TextProblem)(std::string_view value) = nullptr;
    // The whole problem line, for a key whose consequence reads better in words of its own than
    // "...; <default> is used" (raw: the value, reason: KelvaneValueProblem's). Null: the common form.
    std::string (*ProblemLine)(std::string_view raw, std::string_view reason) = nullptr;
    // A bad text is kept rather than replaced by the default, where the default would trust more
    // than the operator asked for (a mistyped pin must not fall back to the system's trust).
    bool KeepBadText = false;
    // Choice: its words (null-terminated), in the order of its enum; null for other kinds.
    const char* const* Choices = nullptr;

    // What a change of the key starts again in the running program.
    Restarts Restart = Restarts::Nothing;

    // For the settings dialog: its page, the part within the page ("E-mail", "Every channel"; ""
    // none), the channel the key belongs to (null: none), the caption and a one-line hint shown to
    // the operator, and what the text names.
    KelvaneGroup Group = KelvaneGroup::SecurePages;
    const char* Part = "";
    const ChannelInfo* Channel = nullptr;
    const char* Caption = "";
    const char* Hint = "";
    KelvaneValueIs Is = KelvaneValueIs::Plain;

    Kind KindOf() const { return static_cast<Kind>(Field.index()); }
};

// The page's title in the settings dialog: "Secure pages", "Alerts and channels", ...
const char* KelvaneGroupTitle(KelvaneGroup group);

// Every key, in the order the section is written and problems are listed.
const std::vector<KelvaneKey>& KelvaneKeys();
// The key of that name (letter case aside); null when there is none.
const KelvaneKey* FindKelvaneKey(std::string_view name);
// The key that switches the channel on: "MailOn", ...; for MQTT the choice "Mqtt".
const KelvaneKey& ChannelSwitch(ChannelId channel);

// The parts a change from a to b restarts: the union of the restart column of the keys whose
// values differ (by KelvaneValueText, as the file would hold them).
Restarts ChangedParts(const KelvaneSettings& a, const KelvaneSettings& b);

struct KelvaneSettingsRead {
    KelvaneSettings Values;
    std::vector<std::string> Problems; // lines for the error-messages window
};

KelvaneSettingsRead ReadKelvaneSettings(const IniFile& ini);
// The file's section; a file that exists but cannot be read gives the defaults and one problem
// line (IniFile::ReadFile's reason). A missing file is no problem.
KelvaneSettingsRead ReadKelvaneSettingsFile(const std::filesystem::path& file);

// Why text cannot be the key's value, in the words of the reader's problem line ("not a number
// of months from 1 to 1200"); "" when it can. An empty text is no problem: the default is used.
// The reader and the settings dialog both judge by it, so they never disagree.
std::string KelvaneValueProblem(const KelvaneKey& key, std::string_view text);
// Notes on a usable value that do not stop it from being used: a named file that is not there or
// is not a regular file, a password or token file that others may read, an address that is not
// http:// or https://. Empty when there is nothing to say (or the value is empty).
std::vector<std::string> KelvaneValueNotes(const KelvaneKey& key, std::string_view text);

// The value as the section stores it: "yes"/"no", the number, the text, the choice's word.
std::string KelvaneValueText(const KelvaneSettings& s, const KelvaneKey& key);

// Writes every key into the section of ini; other sections and the section's other lines stay.
void WriteKelvaneSettings(IniFile& ini, const KelvaneSettings& s);
// Reads the file as it is on disk now, writes the section into it and replaces it atomically;
// everything else in the file stays. Throws PlatformError when it cannot be read or written
// (the file is then left as it was).
void SaveKelvaneSettings(const std::filesystem::path& file, const KelvaneSettings& s);

} // namespace kel
