// The program's own section of the settings file, [Kelvane]: read once into one value with one
// list of problems, written back through the atomic save, and left alone by the window's own
// load and save.
#include "settings/KelvaneSettings.h"

#include "TempDir.h"
#include "check/SettingsApply.h"
#include "monitor/Monitor.h"
#include "testsupport/Fakes.h"

#include "common/Convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kel {
namespace {

const std::string Pin =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

KelvaneSettings With(std::function<void(KelvaneSettings&)> change) {
    KelvaneSettings s;
    change(s);
    return s;
}

// Catches a default taken wrongly, a value read from another section, a bad value taken
// silently or dropping a good neighbour, and the letter case or a repeat of a key mishandled.
TEST(KelvaneSettings, TextsToValuesAndProblems) {
    struct Case {
        const char* Name;
        std::string File;
        KelvaneSettings Expected;
        std::vector<std::string> Problems;
    };
    const std::vector<Case> cases = {
        {"no section", "[Data]\r\nURL=x\r\n", {}, {}},
        {"all of the desk's keys",
         "[Kelvane]\r\nNotifications=no\r\nReadingsLog=No\r\nReadingsLogKeepMonths=24\r\n",
         With([](KelvaneSettings& s) {
             s.Notifications = false;
             s.ReadingsLog = false;
             s.ReadingsLogKeepMonths = 24;
         }),
         {}},
        {"other section's keys", "[Data]\r\nNotifications=no\r\n[Kelvane]\r\n", {}, {}},
        {"empty values keep the defaults",
         "[Kelvane]\r\nNotifications=\r\nReadingsLogKeepMonths=\r\n",
         {},
         {}},
        {"yes and no in their forms",
         "[Kelvane]\r\nNotifications=OFF\r\nReadingsLog=1\r\n",
         With([](KelvaneSettings& s) { s.Notifications = false; }),
         {}},
        {"odd case of section and keys",
         "[kelVANE]\r\nreadingslogkeepmonths=7\r\nMETRICSPORT=9464\r\n",
         With([](KelvaneSettings& s) {
             s.ReadingsLogKeepMonths = 7;
             s.MetricsPort = 9464;
         }),
         {}},
        {"a repeated key: the last one",
         "[Kelvane]\r\nReadingsLogKeepMonths=5\r\nReadingsLogKeepMonths=6\r\n",
         With([](KelvaneSettings& s) { s.ReadingsLogKeepMonths = 6; }),
         {}},
        {"bad values keep the defaults and say so",
         "[Kelvane]\r\nNotifications=maybe\r\nReadingsLog=yes\r\nReadingsLogKeepMonths=0\r\n",
         {},
         {"Settings file [Kelvane] Notifications=maybe: not yes or no; yes is used",
          "Settings file [Kelvane] ReadingsLogKeepMonths=0: not a number of months from 1 to 1200; 13 is "
          "used"}},
        {"out of range above",
         "[Kelvane]\r\nReadingsLogKeepMonths=1201\r\n",
         {},
         {"Settings file [Kelvane] ReadingsLogKeepMonths=1201: not a number of months from 1 to 1200; 13 is "
          "used"}},
        {"months not a number",
         "[kelvane]\r\nReadingsLogKeepMonths=12 months\r\n",
         {},
         {"Settings file [Kelvane] ReadingsLogKeepMonths=12 months: not a number of months from 1 to 1200; "
          "13 is "
          "used"}},
        {"metrics",
         "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=0.0.0.0\r\nMetricsSite=Tower 3\r\n",
         With([](KelvaneSettings& s) {
             s.MetricsPort = 9464;
             s.MetricsBind = "0.0.0.0";
             s.MetricsSite = "Tower 3";
         }),
         {}},
        {"metrics port out of range",
         "[Kelvane]\r\nMetricsPort=65536\r\n",
         {},
         {"Metrics endpoint not started: MetricsPort \"65536\" in [Kelvane] is not a port number (1 to "
          "65535, or 0 "
          "for off)."}},
        {"a pin",
         "[Kelvane]\r\nTlsPinSha256=" + Pin + "\r\n",
         With([](KelvaneSettings& s) { s.TlsPinSha256 = Pin; }),
         {}},
        // A mistyped pin is kept (pages over https are then refused): falling back to the
        // system's trust would trust more than the operator asked for.
        {"a mistyped pin is kept and reported",
         "[Kelvane]\r\nTlsPinSha256=AB:CD\r\n",
         With([](KelvaneSettings& s) { s.TlsPinSha256 = "AB:CD"; }),
         {"Settings file [Kelvane] TlsPinSha256=AB:CD: TLS pinned fingerprint is not a SHA-256 fingerprint "
          "(64 "
          "hexadecimal digits); pages over https are refused until it is corrected"}},
        {"a key pin and a certificate pin",
         "[Kelvane]\r\nTlsPinSha256=sha256//" + std::string(43, 'A') + "=; " + Pin + "\r\n",
         With([](KelvaneSettings& s) { s.TlsPinSha256 = "sha256//" + std::string(43, 'A') + "=; " + Pin; }),
         {}},
        {"a choice among words, in any case",
         "[Kelvane]\r\nMailSecurity=TLS\r\nHeartbeatMethod=post\r\n",
         With([](KelvaneSettings& s) {
             s.MailSecurity = MailTls::Tls;
             s.HeartbeatMethod = PingMethod::Post;
         }),
         {}},
        {"a word not among the choices",
         "[Kelvane]\r\nMqtt=maybe\r\nMetricsTlsMinVersion=1.1\r\n",
         {},
         {"Settings file [Kelvane] MetricsTlsMinVersion=1.1: not 1.2 or 1.3; 1.2 is used",
          "Settings file [Kelvane] Mqtt=maybe: not no, yes or remove; no is used"}},
        {"the channels' numbers",
         "[Kelvane]\r\nNtfyPriority=6\r\nMailPort=465\r\n",
         With([](KelvaneSettings& s) { s.MailPort = 465; }),
         {"Settings file [Kelvane] NtfyPriority=6: not a priority from 1 to 5; 5 is used"}},
        // The channels take their numbers from here alone: a value out of range never reaches them.
        {"the channels' ranges",
         "[Kelvane]\r\nMailPort=0\r\nGotifyPriority=11\r\nHeartbeatTimeoutSeconds=0\r\n",
         {},
         {"Settings file [Kelvane] MailPort=0: not a port from 1 to 65535; 587 is used",
          "Settings file [Kelvane] GotifyPriority=11: not a priority from 0 to 10; 8 is used",
          "Settings file [Kelvane] HeartbeatTimeoutSeconds=0: not a number of seconds from 1 to 60; 5 is "
          "used"}},
        {"a CA file that is not there",
         "[Kelvane]\r\nTlsCaFile=/nonexistent/ca.pem\r\n",
         {},
         {"Settings file [Kelvane] TlsCaFile=/nonexistent/ca.pem: no such file; only the system's "
          "certificate "
          "authorities are trusted"}},
        {"a CA file that is a folder",
         "[Kelvane]\r\nTlsCaFile=/\r\n",
         {},
         {"Settings file [Kelvane] TlsCaFile=/: not a regular file; only the system's certificate "
          "authorities "
          "are trusted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const KelvaneSettingsRead r = ReadKelvaneSettings(IniFile::FromBytes(c.File));
        EXPECT_EQ(c.Expected, r.Values);
        EXPECT_EQ(c.Problems, r.Problems);
    }
}

// Catches a file that cannot be read taken as an empty section without a word, and a missing
// file reported as a problem.
TEST(KelvaneSettings, FilesThatCannotBeReadAreOneProblem) {
    test::TempDir dir;
    EXPECT_EQ(KelvaneSettingsRead{}.Problems, ReadKelvaneSettingsFile(dir.Path / "none.txt").Problems);
    const KelvaneSettingsRead r = ReadKelvaneSettingsFile(dir.Path);
    EXPECT_EQ(KelvaneSettings{}, r.Values);
    ASSERT_EQ(1u, r.Problems.size());
    EXPECT_NE(std::string::npos, r.Problems[0].find("Cannot open file")) << r.Problems[0];
}

// Catches a save that loses the rest of the file or the section's other lines, writes a value
// that reads back otherwise, or leaves the file half written.
TEST(KelvaneSettings, SavedValuesReadBackAndTheRestStays) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path / IniFileNameDefault;
    test::WriteBytes(file,
                     "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nSomethingNewer=1\r\n"
                     "Notifications=no\r\n\r\n[QaxAdded]\r\nCauseAlarmTture=18\r\n\r\n");
    KelvaneSettings s;
    s.Notifications = true;
    s.ReadingsLog = false;
    s.ReadingsLogKeepMonths = 36;
    s.MetricsPort = 9464;
    s.MetricsSite = "Plant room; east";
    s.TlsPinSha256 = Pin;
    SaveKelvaneSettings(file, s);
    const std::string saved = test::ReadBytes(file);
    EXPECT_EQ(0u,
              saved.find("[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nSomethingNewer=1\r\n"
                         "Notifications=yes\r\n"))
        << saved;
    EXPECT_NE(std::string::npos, saved.find("[QaxAdded]\r\nCauseAlarmTture=18\r\n")) << saved;
    const KelvaneSettingsRead back = ReadKelvaneSettingsFile(file);
    EXPECT_EQ(s, back.Values);
    EXPECT_TRUE(back.Problems.empty());
}

// Catches the window's save dropping or rewriting the section.
TEST(KelvaneSettings, TheWindowsLoadAndSaveKeepTheSection) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path / IniFileNameDefault;
    test::WriteBytes(file,
                     "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nNotifications=no\r\n"
                     "ReadingsLogKeepMonths=24\r\n\r\n");
    test::FakeFormView view;
    test::FakeClock clock;
    test::RecordingSounder sounder;
    test::RecordingNotices notices;
    Monitor mon{view, clock, sounder, notices};
    SettingsSession session;
    view.SetItemIndex(Ctl::cbDataSourceType, 0);
    LoadSettings(file, view, mon, notices, session);
    ASSERT_TRUE(SaveSettings(file, view, mon, session));
    const std::string saved = test::ReadBytes(file);
    EXPECT_NE(std::string::npos, saved.find("[Kelvane]\r\nNotifications=no\r\nReadingsLogKeepMonths=24\r\n"))
        << saved;
    const KelvaneSettingsRead r = ReadKelvaneSettingsFile(file);
    EXPECT_EQ(With([](KelvaneSettings& s) {
                  s.Notifications = false;
                  s.ReadingsLogKeepMonths = 24;
              }),
              r.Values);
}

// Catches a key added without its row in the table: every field of the value is written and read
// back by name (a field without a row keeps its default through a save).
TEST(KelvaneSettings, EveryKeyHasOneRow) {
    std::vector<std::string> names;
    for (const KelvaneKey& k : KelvaneKeys()) {
        names.push_back(k.Name);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    IniFile ini;
    KelvaneSettings s;
    s.TlsCaFile = "/";
    WriteKelvaneSettings(ini, s);
    for (const std::string& n : names) {
        EXPECT_EQ(KelvaneValueText(s, *std::find_if(KelvaneKeys().begin(), KelvaneKeys().end(),
                                                    [&](const KelvaneKey& k) { return n == k.Name; })),
                  ini.ReadString(KelvaneSection, n, "\x01"))
            << n;
    }
}

// Catches a choice's word read case-sensitively, read into another value of its enum, or written
// back otherwise than its word (every choice, every word, in odd letter case).
TEST(KelvaneSettings, ChoicesAreReadOnceIntoTheirEnums) {
    for (const KelvaneKey& k : KelvaneKeys()) {
        if (k.KindOf() != KelvaneKey::Kind::Choice) {
            EXPECT_EQ(nullptr, k.Choices) << k.Name;
            continue;
        }
        for (int i = 0; k.Choices[i] != nullptr; ++i) {
            std::string odd = k.Choices[i];
            for (std::size_t c = 0; c < odd.size(); c += 2) {
                odd[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(odd[c])));
            }
            SCOPED_TRACE(std::string(k.Name) + "=" + odd);
            const KelvaneSettingsRead r = ReadKelvaneSettings(
                IniFile::FromBytes("[Kelvane]\r\n" + std::string(k.Name) + "=" + odd + "\r\n"));
            EXPECT_EQ(std::vector<std::string>{}, r.Problems);
            EXPECT_EQ(k.Choices[i], KelvaneValueText(r.Values, k));
            EXPECT_EQ(i, std::get<KelvaneChoiceField>(k.Field).Get(r.Values));
        }
    }
    // The typed values the features read.
    struct Mode {
        const char* Text;
        MqttMode Want;
    } modes[] = {{"no", MqttMode::Off}, {"YES", MqttMode::On}, {"Remove", MqttMode::Remove}};
    for (const Mode& m : modes) {
        const std::string file = std::string("[Kelvane]\r\nMqtt=") + m.Text + "\r\nMqttTemperatureUnit=f\r\n";
        const KelvaneSettings s = ReadKelvaneSettings(IniFile::FromBytes(file)).Values;
        EXPECT_EQ(m.Want, s.Mqtt) << m.Text;
        EXPECT_EQ(TemperatureUnit::F, s.MqttTemperatureUnit);
    }
    EXPECT_STREQ("1.3", ChoiceWord(TlsVersion::V1_3));
    EXPECT_STREQ("starttls", ChoiceWord(KelvaneSettings{}.MailSecurity));
}

// The part each key's change restarts, from what carries the key: a channel's keys restart the
// part that carries the channel, the endpoint's its endpoint; the way out of every channel
// restarts the deliveries and the heartbeat; what is read at its use restarts nothing.
Restarts ExpectedRestart(const KelvaneKey& k) {
    const std::string name = k.Name;
    if (k.Channel != nullptr) {
        switch (k.Channel->Id) {
        case ChannelId::Heartbeat:
            return Restarts::Heartbeat;
        case ChannelId::Mqtt:
            return Restarts::Mqtt;
        default:
            return Restarts::Deliveries;
        }
    }
    if (k.Group == KelvaneGroup::Metrics) {
        return Restarts::Endpoint;
    }
    if (name == "AlertProxy" || name == "AlertCaFile") {
        return Restarts::Deliveries | Restarts::Heartbeat;
    }
    if (name == "AlertSite" || name == "AlertHoldBackMinutes" || name == "AlertReminderMinutes") {
        return Restarts::Deliveries;
    }
    return Restarts::Nothing;
}

// Another value than s holds for the key, as the file would hold it.
std::string OtherText(const KelvaneSettings& s, const KelvaneKey& k) {
    const std::string now = KelvaneValueText(s, k);
    switch (k.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return now == "yes" ? "no" : "yes";
    case KelvaneKey::Kind::Number:
        return IntToStr(now == IntToStr(k.Max) ? k.Min : k.Max);
    case KelvaneKey::Kind::Choice:
        return now == k.Choices[0] ? k.Choices[1] : k.Choices[0];
    case KelvaneKey::Kind::Text:
        break;
    }
    return now + "x";
}

// Catches a key without its part in the restart column (or in another part's), a change of one
// key that restarts more or less than its part, and a diff that misses a key or a second part.
TEST(KelvaneSettings, EachKeysChangeRestartsExactlyItsPart) {
    const KelvaneSettings defaults;
    Restarts all = Restarts::Nothing;
    for (const KelvaneKey& k : KelvaneKeys()) {
        SCOPED_TRACE(k.Name);
        EXPECT_EQ(static_cast<int>(ExpectedRestart(k)), static_cast<int>(k.Restart));
        KelvaneSettings changed = defaults;
        IniFile ini;
        WriteKelvaneSettings(ini, changed);
        ini.WriteString(KelvaneSection, k.Name, OtherText(defaults, k));
        changed = ReadKelvaneSettings(ini).Values;
        if (k.KindOf() == KelvaneKey::Kind::Text) {
            changed.*std::get<std::string KelvaneSettings::*>(k.Field) = OtherText(defaults, k); // no judge
        }
        ASSERT_NE(KelvaneValueText(defaults, k), KelvaneValueText(changed, k));
        EXPECT_EQ(static_cast<int>(k.Restart), static_cast<int>(ChangedParts(defaults, changed)));
        EXPECT_EQ(static_cast<int>(k.Restart), static_cast<int>(ChangedParts(changed, defaults)));
        all = all | k.Restart;
    }
    EXPECT_EQ(
        static_cast<int>(Restarts::Deliveries | Restarts::Heartbeat | Restarts::Mqtt | Restarts::Endpoint),
        static_cast<int>(all));
    EXPECT_EQ(static_cast<int>(Restarts::Nothing),
              static_cast<int>(ChangedParts(defaults, KelvaneSettings{})));
    // Keys of several parts: every part they name, once.
    const KelvaneSettings several = With([](KelvaneSettings& s) {
        s.MailPort = 465;
        s.MailServer = "mail.example.org";
        s.MqttHost = "broker";
        s.TlsPinSha256 = Pin;
    });
    EXPECT_EQ(static_cast<int>(Restarts::Deliveries | Restarts::Mqtt),
              static_cast<int>(ChangedParts(defaults, several)));
    const KelvaneSettings proxyAndHeartbeat = With([](KelvaneSettings& s) {
        s.HeartbeatUrl = "https://hc.example.org/ping";
        s.AlertProxy = "http://proxy:3128";
    });
    EXPECT_EQ(static_cast<int>(Restarts::Deliveries | Restarts::Heartbeat),
              static_cast<int>(ChangedParts(defaults, proxyAndHeartbeat)));
}

// Catches a channel whose keys sit in another channel's box, are named without its prefix, or
// that has no key switching it on (the dialog's test switches it on by that key).
TEST(KelvaneSettings, EveryChannelHasItsKeysAndItsSwitch) {
    for (const ChannelInfo& c : ChannelTable) {
        SCOPED_TRACE(c.Name);
        int keys = 0;
        for (const KelvaneKey& k : KelvaneKeys()) {
            if (k.Channel == &c) {
                ++keys;
                EXPECT_EQ(0u, std::string_view(k.Name).find(c.KeyPrefix)) << k.Name;
                EXPECT_STREQ(c.Caption, k.Part) << k.Name;
                EXPECT_EQ(KelvaneGroup::Alerts, k.Group) << k.Name;
            } else if (std::string_view(k.Name).starts_with(c.KeyPrefix)) {
                ADD_FAILURE() << k.Name << " is named for the channel but not in its box";
            }
        }
        EXPECT_GT(keys, 1);
        const KelvaneKey& on = ChannelSwitch(c.Id);
        EXPECT_EQ(&c, on.Channel);
        EXPECT_EQ(on.KindOf() == KelvaneKey::Kind::Choice, c.Test == ChannelTestBy::Publish) << on.Name;
    }
}

} // namespace
} // namespace kel
