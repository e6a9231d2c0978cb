// Alerts away from the desk wired to the window: the program's own settings become the channels'
// options (secrets from their files), a change of settings restarts only the parts its keys name,
// and an alarm latched at the window reaches a webhook and a heartbeat receiver on 127.0.0.1, with
// the test alert's line in the display log.
#include "app/channels/AwayAlerts.h"
#include "app/channels/ChannelSettings.h"
#include "app/main/Desk.h"
#include "app/window/HX27u1.h"
#include "tests/channels/HttpReceiver.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"

#include <QDBusConnection>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kel::Ctl;

// Catches recipients not split, a choice carried over into the wrong option, a default that is
// not the settings' (the channels hold none of their own), and a secret file others may read
// taken anyway (it must switch its channel off and say why, without the secret).
TEST(ChannelSettings, SettingsBecomeOptions) {
    kel::test::WindowInFolder f;
    const std::string open = f.Dir.filePath(QStringLiteral("open.secret")).toStdString();
    const std::string mine = f.Dir.filePath(QStringLiteral("mine.secret")).toStdString();
    std::ofstream(open) << "leaked\n";
    std::ofstream(mine) << "tk_9\n";
    ASSERT_EQ(0, ::chmod(open.c_str(), 0644));
    ASSERT_EQ(0, ::chmod(mine.c_str(), 0600));
    kel::KelvaneSettings s;
    std::vector<std::string> problems;
    // The settings' defaults are the channels' defaults.
    const kel::channels::ChannelOptions defaults = kel::ChannelOptionsFrom(s, '.', problems);
    EXPECT_EQ(587, defaults.Mail.Port);
    EXPECT_EQ(kel::channels::MailSecurity::StartTls, defaults.Mail.Security);
    EXPECT_EQ(5, defaults.Ntfy.AlarmPriority);
    EXPECT_EQ("rotating_light", defaults.Ntfy.Tags);
    EXPECT_EQ(8, defaults.Gotify.AlarmPriority);
    EXPECT_EQ(5, defaults.Heartbeat.TimeoutSeconds);
    EXPECT_FALSE(defaults.Heartbeat.Post);
    EXPECT_EQ(600, defaults.Delivery.HoldBackSeconds);
    EXPECT_EQ(0, defaults.Delivery.ReminderMinutes);
    const kel::mqtt::MqttOptions mqttDefaults = kel::MqttOptionsFrom(s, problems);
    EXPECT_EQ('C', mqttDefaults.TemperatureUnit);
    EXPECT_EQ("kelvane", mqttDefaults.TopicPrefix);
    EXPECT_EQ("homeassistant", mqttDefaults.DiscoveryPrefix);
    problems.clear();

    s.MailOn = true;
    s.MailTo = " ops@example.org,, night@example.net ";
    s.MailSecurity = kel::MailTls::Tls;
    s.MailPasswordFile = open;
    s.NtfyOn = true;
    s.NtfyTokenFile = mine;
    s.HeartbeatMethod = kel::PingMethod::Post;
    s.MqttTemperatureUnit = kel::TemperatureUnit::F;
    const kel::channels::ChannelOptions o = kel::ChannelOptionsFrom(s, ',', problems);
    EXPECT_EQ((std::vector<std::string>{"ops@example.org", "night@example.net"}), o.Mail.To);
    EXPECT_EQ(kel::channels::MailSecurity::Tls, o.Mail.Security);
    EXPECT_FALSE(o.Mail.Enabled);
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ("Settings file [Kelvane] MailPasswordFile=" + open +
                  ": may be read by others (chmod 600 it); the e-mail channel is off",
              problems[0]);
    EXPECT_TRUE(o.Ntfy.Enabled);
    EXPECT_EQ("tk_9", o.Ntfy.Token);
    EXPECT_TRUE(o.Heartbeat.Post);
    EXPECT_EQ(',', o.Delivery.DecimalSeparator);
    EXPECT_EQ('F', kel::MqttOptionsFrom(s, problems).TemperatureUnit);
}

// Catches a secret taken from a file others may read, through a planted link, from a folder, or
// with its line end; a refusal that shows the secret; and a problem line in another form than the
// settings file's one, or with another consequence than its channel's.
TEST(ChannelSettings, SecretFilesInTheSettingsFileForm) {
    kel::test::WindowInFolder f;
    auto write = [&f](const char* name, const std::string& bytes, mode_t mode) {
        const std::string path = f.Dir.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(0, ::chmod(path.c_str(), mode));
        return path;
    };
    const std::string good = write("good", "right horse\n", 0600);
    const std::string crlf = write("crlf", "pa ss\r\nnext", 0400);
    const std::string others = write("others", "leaked\n", 0640);
    const std::string empty = write("empty", "\n", 0600);
    const std::string header = write("header", "no colon here\n", 0600);
    const std::string link = f.Dir.filePath(QStringLiteral("link")).toStdString();
    ASSERT_EQ(0, ::symlink(good.c_str(), link.c_str()));
    const std::string folder = f.Dir.path().toStdString();
    struct Row {
        const char* Name;
        std::function<void(kel::KelvaneSettings&, const std::string&)> Set;
        std::string Path;
        std::function<std::string(const kel::KelvaneSettings&, std::vector<std::string>&)> Secret;
        std::string Want;    // the secret taken
        std::string Problem; // "" or the one line
    };
    auto mail = [](const kel::KelvaneSettings& s, std::vector<std::string>& p) {
        return kel::MailOptionsFrom(s, p).Password;
    };
    auto setMail = [](kel::KelvaneSettings& s, const std::string& path) {
        s.MailOn = true;
        s.MailPasswordFile = path;
    };
    auto mqtt = [](const kel::KelvaneSettings& s, std::vector<std::string>& p) {
        return kel::MqttOptionsFrom(s, p).Password;
    };
    auto setMqtt = [](kel::KelvaneSettings& s, const std::string& path) {
        s.MqttHost = "127.0.0.1";
        s.MqttUser = "desk";
        s.MqttPasswordFile = path;
    };
    const std::string mailKey = "Settings file [Kelvane] MailPasswordFile=";
    const std::string mailOff = "; the e-mail channel is off";
    const std::string mqttKey = "Settings file [Kelvane] MqttPasswordFile=";
    const std::string mqttOff = "; MQTT stays off";
    const std::vector<Row> rows = {
        {"mail 0600", setMail, good, mail, "right horse", ""},
        {"mail 0400, CRLF", setMail, crlf, mail, "pa ss", ""},
        {"mail others may read", setMail, others, mail, "",
         mailKey + others + ": may be read by others (chmod 600 it)" + mailOff},
        {"mail empty", setMail, empty, mail, "", mailKey + empty + ": empty" + mailOff},
        {"mqtt 0600", setMqtt, good, mqtt, "right horse", ""},
        {"mqtt others may read", setMqtt, others, mqtt, "",
         mqttKey + others + ": may be read by others (chmod 600 it)" + mqttOff},
        {"mqtt empty", setMqtt, empty, mqtt, "", mqttKey + empty + ": empty" + mqttOff},
        {"mqtt link", setMqtt, link, mqtt, "",
         mqttKey + link + ": is a link (name the file itself)" + mqttOff},
        {"mqtt folder", setMqtt, folder, mqtt, "", mqttKey + folder + ": not a regular file" + mqttOff},
        {"ntfy token others may read",
         [](kel::KelvaneSettings& s, const std::string& path) {
             s.NtfyOn = true;
             s.NtfyTokenFile = path;
         },
         others,
         [](const kel::KelvaneSettings& s, std::vector<std::string>& p) {
             return kel::NtfyOptionsFrom(s, p).Token;
         },
         "",
         "Settings file [Kelvane] NtfyTokenFile=" + others +
             ": may be read by others (chmod 600 it); the ntfy channel is off"},
        {"webhook header without a colon",
         [](kel::KelvaneSettings& s, const std::string& path) {
             s.WebhookOn = true;
             s.WebhookHeaderFile = path;
         },
         header,
         [](const kel::KelvaneSettings& s, std::vector<std::string>& p) {
             const kel::channels::WebhookOptions w = kel::WebhookOptionsFrom(s, p);
             EXPECT_FALSE(w.Enabled);
             return w.HeaderName + w.HeaderValue;
         },
         "",
         "Settings file [Kelvane] WebhookHeaderFile=" + header +
             ": its first line is not \"Name: value\"; the webhook channel is off"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        kel::KelvaneSettings s;
        row.Set(s, row.Path);
        std::vector<std::string> problems;
        const std::string secret = row.Secret(s, problems);
        EXPECT_EQ(row.Want, secret);
        EXPECT_EQ(row.Problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Problem},
                  problems);
        for (const std::string& p : problems) {
            EXPECT_EQ(std::string::npos, p.find("leaked"));
        }
    }
    // A channel that is off reads no secret and says nothing of its file.
    kel::KelvaneSettings off;
    off.MailPasswordFile = others;
    std::vector<std::string> problems;
    EXPECT_EQ("", kel::MailOptionsFrom(off, problems).Password);
    EXPECT_TRUE(problems.empty());
}

// A desk with the alerts beyond it: the hub, a monitor on fake seams, and the lines it writes.
class AwayAlertsParts : public ::testing::Test {
protected:
    AwayAlertsParts() : Mon{View, Clock, Sounder, Notices} {}
    std::unique_ptr<kel::AwayAlerts> Make() {
        kel::AwayAlertsSeams seams;
        seams.Folder = Folder.path().toStdString();
        seams.ErrorLine = [this](const std::string& l) { Errors.push_back(l); };
        seams.DisplayLine = [](const std::string&) {};
        return std::make_unique<kel::AwayAlerts>(Hub, Mon, seams);
    }
    int ErrorsWith(const std::string& start) const {
        return static_cast<int>(std::count_if(Errors.begin(), Errors.end(),
                                              [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }
    kel::CheckRecord Latched() const {
        kel::CheckRecord r;
        r.Outcome = kel::CheckOutcome::Read;
        r.HaveReading = true;
        r.Latched = true;
        r.Cause = "Tture0";
        return r;
    }

    QTemporaryDir Folder;
    kel::EventHub Hub;
    kel::test::FakeFormView View;
    kel::test::FakeClock Clock;
    kel::test::RecordingSounder Sounder;
    kel::test::RecordingNotices Notices;
    kel::Monitor Mon;
    std::vector<std::string> Errors;
};

// Catches a change of the heartbeat's keys that restarts the courier (an alert in flight aborted
// and sent again, or decided afresh), a change of the courier's keys that restarts the heartbeat
// (its failure told again), the failing list kept or cleared for the wrong part, and a heartbeat
// that keeps its old address.
TEST_F(AwayAlertsParts, AChangeRestartsOnlyItsParts) {
    kel::test::HttpReceiver hooks;
    ASSERT_TRUE(hooks.Start());
    hooks.Hang = true;
    kel::test::HttpReceiver pings;
    ASSERT_TRUE(pings.Start());
    pings.Status = 500;
    kel::KelvaneSettings s;
    s.AlertSite = "Plant room";
    s.WebhookOn = true;
    s.WebhookUrl = hooks.Url("/hook");
    s.HeartbeatOn = true;
    s.HeartbeatUrl = pings.Url("/ping");
    auto alerts = Make();
    Hub.SettingsChanged.Publish(s);
    Hub.Check.Publish(Latched());
    ASSERT_TRUE(hooks.WaitFor(1));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alerts->Failing() == std::vector<std::string>{"heartbeat"}; }, 10000));

    // The heartbeat's keys: it starts afresh at its new address; the alert held by the receiver
    // is not touched.
    s.HeartbeatUrl = pings.Url("/elsewhere");
    Hub.SettingsChanged.Publish(s);
    EXPECT_TRUE(alerts->Failing().empty());
    Hub.Check.Publish(Latched());
    ASSERT_TRUE(pings.WaitFor(2));
    EXPECT_EQ("/elsewhere", pings.Requests().back().Target);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alerts->Failing() == std::vector<std::string>{"heartbeat"}; }, 10000));
    EXPECT_EQ(2, ErrorsWith("Heartbeat failing: "));
    EXPECT_EQ(1, hooks.Held());
    hooks.Release();
    QTest::qWait(500);
    EXPECT_EQ(1u, hooks.Count()); // delivered once: never aborted, sent again or decided afresh

    // The courier's keys: the failing heartbeat goes on as it was, and is not told again.
    s.AlertHoldBackMinutes = 5;
    Hub.SettingsChanged.Publish(s);
    EXPECT_EQ(std::vector<std::string>{"heartbeat"}, alerts->Failing());
    Hub.Check.Publish(Latched());
    ASSERT_TRUE(pings.WaitFor(3));
    QTest::qWait(100);
    EXPECT_EQ(std::vector<std::string>{"heartbeat"}, alerts->Failing());
    EXPECT_EQ(2, ErrorsWith("Heartbeat failing: "));
}

class AwayAlertsWindow : public ::testing::Test, public kel::test::WindowInFolder {};

// Catches channels that never hear of the window's alarm, a heartbeat that is not pinged after
// a check, and a test alert whose result never reaches the display log.
TEST_F(AwayAlertsWindow, AnAlarmReachesTheWebhookAndTheHeartbeat) {
    ASSERT_TRUE(Dir.isValid());
    kel::test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    kel::test::CannedServer page;
    std::ofstream("Wy3ini.txt", std::ios::binary)
        << "[Kelvane]\r\nAlertSite=Plant room\r\nWebhookOn=yes\r\nWebhookUrl=" << receiver.Url("/hook")
        << "\r\nHeartbeatOn=yes\r\nHeartbeatUrl=" << receiver.Url("/ping") << "\r\nReadingsLog=no\r\n\r\n";
    MakeWindow();
    kel::DeskSeams seams;
    seams.Bus = QDBusConnection(QStringLiteral("no bus"));
    seams.Folder = Dir.path().toStdString();
    seams.UseTray = false;
    kel::Desk desk(*W, seams);
    W->FormShow();
    W->SetText(Ctl::URLEdit, page.Url("/harvest.htm"));
    W->SetText(Ctl::ProxyHostEdit, "");
    W->SetText(Ctl::DateTimeEdit, "");
    W->SetText(Ctl::eTriggerTture, "40");
    W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
    W->SetChecked(Ctl::cbOnOff0, false);

    page.Add(kel::test::HttpResponse("200 OK", kel::test::PageFixture("nk60-alarm-crlf.htm")));
    W->Monitor().buCheckAndReportClick();
    ASSERT_TRUE(receiver.WaitFor(2)) << E->meErrMsgs->toPlainText().toStdString();
    bool hook = false;
    bool ping = false;
    for (const auto& r : receiver.Requests()) {
        if (r.Target == "/hook") {
            hook = true;
            EXPECT_EQ("POST", r.Method);
            EXPECT_NE(std::string::npos, r.Body.find("\"event\":\"alarm_latched\"")) << r.Body;
            EXPECT_NE(std::string::npos, r.Body.find("\"site\":\"Plant room\"")) << r.Body;
            EXPECT_NE(std::string::npos, r.Body.find("\"cause\":\"Tture0\"")) << r.Body;
        } else if (r.Target == "/ping") {
            ping = true;
        }
    }
    EXPECT_TRUE(hook);
    EXPECT_TRUE(ping);

    desk.actTestAlert->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return W->DisplayMemo->toPlainText().contains(QStringLiteral("Test alert by webhook")); },
        10000))
        << W->DisplayMemo->toPlainText().toStdString();
}

} // namespace
