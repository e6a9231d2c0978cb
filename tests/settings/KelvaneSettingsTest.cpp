// The program's own section of the settings file, [Kelvane]: read once into one value with one
// list of problems, written back through the atomic save, and left alone by the window's own
// load and save.
#include "settings/KelvaneSettings.h"

#include "TempDir.h"
#include "check/SettingsApply.h"
#include "monitor/Monitor.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

const std::string Pin = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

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
        {"empty values keep the defaults", "[Kelvane]\r\nNotifications=\r\nReadingsLogKeepMonths=\r\n", {}, {}},
        {"yes and no in their forms", "[Kelvane]\r\nNotifications=OFF\r\nReadingsLog=1\r\n",
         With([](KelvaneSettings& s) { s.Notifications = false; }), {}},
        {"odd case of section and keys", "[kelVANE]\r\nreadingslogkeepmonths=7\r\nMETRICSPORT=9464\r\n",
         With([](KelvaneSettings& s) {
             s.ReadingsLogKeepMonths = 7;
             s.MetricsPort = 9464;
         }),
         {}},
        {"a repeated key: the last one", "[Kelvane]\r\nReadingsLogKeepMonths=5\r\nReadingsLogKeepMonths=6\r\n",
         With([](KelvaneSettings& s) { s.ReadingsLogKeepMonths = 6; }), {}},
        {"bad values keep the defaults and say so",
         "[Kelvane]\r\nNotifications=maybe\r\nReadingsLog=yes\r\nReadingsLogKeepMonths=0\r\n",
         {},
         {"Settings file [Kelvane] Notifications=maybe: not yes or no; yes is used",
          "Settings file [Kelvane] ReadingsLogKeepMonths=0: not a number of months from 1 to 1200; 13 is used"}},
        {"out of range above", "[Kelvane]\r\nReadingsLogKeepMonths=1201\r\n", {},
         {"Settings file [Kelvane] ReadingsLogKeepMonths=1201: not a number of months from 1 to 1200; 13 is used"}},
        {"months not a number", "[kelvane]\r\nReadingsLogKeepMonths=12 months\r\n", {},
         {"Settings file [Kelvane] ReadingsLogKeepMonths=12 months: not a number of months from 1 to 1200; 13 is "
          "used"}},
        {"metrics", "[Kelvane]\r\nMetricsPort=9464\r\nMetricsBind=0.0.0.0\r\nMetricsSite=Tower 3\r\n",
         With([](KelvaneSettings& s) {
             s.MetricsPort = 9464;
             s.MetricsBind = "0.0.0.0";
             s.MetricsSite = "Tower 3";
         }),
         {}},
        {"metrics port out of range", "[Kelvane]\r\nMetricsPort=65536\r\n", {},
         {"Metrics endpoint not started: MetricsPort \"65536\" in [Kelvane] is not a port number (1 to 65535, or 0 "
          "for off)."}},
        {"a pin", "[Kelvane]\r\nTlsPinSha256=" + Pin + "\r\n", With([](KelvaneSettings& s) { s.TlsPinSha256 = Pin; }),
         {}},
        // A mistyped pin is kept (pages over https are then refused): falling back to the
        // system's trust would trust more than the operator asked for.
        {"a mistyped pin is kept and reported", "[Kelvane]\r\nTlsPinSha256=AB:CD\r\n",
         With([](KelvaneSettings& s) { s.TlsPinSha256 = "AB:CD"; }),
         {"Settings file [Kelvane] TlsPinSha256=AB:CD: TLS pinned fingerprint is not a SHA-256 fingerprint (64 "
          "hexadecimal digits); pages over https are refused until it is corrected"}},
        {"a key pin and a certificate pin",
         "[Kelvane]\r\nTlsPinSha256=sha256//" + std::string(43, 'A') + "=; " + Pin + "\r\n",
         With([](KelvaneSettings& s) { s.TlsPinSha256 = "sha256//" + std::string(43, 'A') + "=; " + Pin; }), {}},
        {"a choice among words, in any case", "[Kelvane]\r\nMailSecurity=TLS\r\nHeartbeatMethod=post\r\n",
         With([](KelvaneSettings& s) {
             s.MailSecurity = "TLS";
             s.HeartbeatMethod = "post";
         }),
         {}},
        {"a word not among the choices", "[Kelvane]\r\nMqtt=maybe\r\nMetricsTlsMinVersion=1.1\r\n", {},
         {"Settings file [Kelvane] MetricsTlsMinVersion=1.1: not 1.2 or 1.3; 1.2 is used",
          "Settings file [Kelvane] Mqtt=maybe: not no, yes or remove; no is used"}},
        {"the channels' numbers", "[Kelvane]\r\nNtfyPriority=6\r\nMailPort=465\r\n",
         With([](KelvaneSettings& s) { s.MailPort = 465; }),
         {"Settings file [Kelvane] NtfyPriority=6: not a priority from 1 to 5; 5 is used"}},
        {"a CA file that is not there", "[Kelvane]\r\nTlsCaFile=/nonexistent/ca.pem\r\n", {},
         {"Settings file [Kelvane] TlsCaFile=/nonexistent/ca.pem: no such file; only the system's certificate "
          "authorities are trusted"}},
        {"a CA file that is a folder", "[Kelvane]\r\nTlsCaFile=/\r\n", {},
         {"Settings file [Kelvane] TlsCaFile=/: not a regular file; only the system's certificate authorities "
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
    test::WriteBytes(file, "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nSomethingNewer=1\r\n"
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
    EXPECT_EQ(0u, saved.find("[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nSomethingNewer=1\r\n"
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

} // namespace
} // namespace kel
