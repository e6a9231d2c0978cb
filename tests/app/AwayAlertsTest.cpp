// Alerts away from the desk wired to the window: the program's own settings become the channels'
// options (secrets from their files), and an alarm latched at the window reaches a webhook and a
// heartbeat receiver on 127.0.0.1, with the test alert's line in the display log.
#include "app/channels/ChannelSettings.h"
#include "app/main/Desk.h"
#include "app/window/HX27u1.h"
#include "tests/channels/HttpReceiver.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"

#include <QDBusConnection>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using kel::Ctl;

// Catches recipients not split, a choice read case-sensitively, and a secret file others may
// read taken anyway (it must switch its channel off and say why, without the secret).
TEST(ChannelSettings, SettingsBecomeOptions) {
    kel::test::WindowInFolder f;
    const std::string open = f.Dir.filePath(QStringLiteral("open.secret")).toStdString();
    const std::string mine = f.Dir.filePath(QStringLiteral("mine.secret")).toStdString();
    std::ofstream(open) << "leaked\n";
    std::ofstream(mine) << "tk_9\n";
    ASSERT_EQ(0, ::chmod(open.c_str(), 0644));
    ASSERT_EQ(0, ::chmod(mine.c_str(), 0600));
    kel::KelvaneSettings s;
    s.MailOn = true;
    s.MailTo = " ops@example.org,, night@example.net ";
    s.MailSecurity = "TLS";
    s.MailPasswordFile = open;
    s.NtfyOn = true;
    s.NtfyTokenFile = mine;
    s.HeartbeatMethod = "POST";
    std::vector<std::string> problems;
    const kel::channels::ChannelOptions o = kel::ChannelOptionsFrom(s, ',', problems);
    EXPECT_EQ((std::vector<std::string>{"ops@example.org", "night@example.net"}), o.Mail.To);
    EXPECT_EQ(kel::channels::MailSecurity::Tls, o.Mail.Security);
    EXPECT_FALSE(o.Mail.Enabled);
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("may be read by others")) << problems[0];
    EXPECT_EQ(std::string::npos, problems[0].find("leaked"));
    EXPECT_TRUE(o.Ntfy.Enabled);
    EXPECT_EQ("tk_9", o.Ntfy.Token);
    EXPECT_TRUE(o.Heartbeat.Post);
    EXPECT_EQ(',', o.Delivery.DecimalSeparator);

    struct Mode {
        const char* Text;
        kel::MqttMode Want;
    } modes[] = {{"no", kel::MqttMode::Off}, {"YES", kel::MqttMode::On}, {"Remove", kel::MqttMode::Remove}};
    for (const Mode& m : modes) {
        s.Mqtt = m.Text;
        EXPECT_EQ(m.Want, kel::MqttModeOf(s)) << m.Text;
    }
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
        [&] { return W->DisplayMemo->toPlainText().contains(QStringLiteral("Test alert by webhook")); }, 10000))
        << W->DisplayMemo->toPlainText().toStdString();
}

} // namespace
