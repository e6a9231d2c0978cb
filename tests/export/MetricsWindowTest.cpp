// The export as the program runs it: started from the settings file's [Kelvane] section,
// publishing after each check of the real window, and scraped while a check waits for its page.
#include "WindowFixture.h"

#include "RawHttp.h"
#include "export/Metrics.h"
#include "app/window/WindowTimer.h"
#include "settings/IniFile.h"

#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

using kel::CheckOutcome;
using kel::Ctl;
using kel::test::CannedReply;
using kel::test::FreePort;
using kel::test::HttpGet;
using kel::test::HttpResponse;
using kel::test::HttpResult;
using kel::test::PageFixture;

namespace {

using MetricsWindow = kel::test::MetricsWindow;

bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Would catch the window's settings save dropping or rewriting the section of our own, or other
// sections it does not know.
TEST_F(MetricsWindow, SettingsSaveKeepsTheKelvaneSection) {
    const std::vector<std::string> kelvane = {"MetricsPort=0", "MetricsBind=127.0.0.1",
                                              "MetricsSite=Tower \"3\" \\ east", "FutureKey=kept as written"};
    std::string ini = "[Data]\r\nURL=http://127.0.0.1:1/harvest.htm\r\n\r\n[Kelvane]\r\n";
    for (const std::string& line : kelvane) {
        ini += line + "\r\n";
    }
    ini += "\r\n[Elsewhere]\r\nOther=1\r\n\r\n";
    WriteIni(ini);
    Open();
    W->SetText(Ctl::eTriggerTture, "17");
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        W->FormClose();
        const kel::IniFile after = kel::IniFile::FromBytes(ReadIni());
        std::vector<std::string> kept;
        std::vector<std::string> other;
        for (const kel::IniSection& s : after.Sections()) {
            if (s.Name == "Kelvane") {
                kept = s.Lines;
            } else if (s.Name == "Elsewhere") {
                other = s.Lines;
            }
        }
        EXPECT_EQ(kelvane, kept);
        EXPECT_EQ(std::vector<std::string>{"Other=1"}, other);
        EXPECT_EQ("17", after.ReadString("QaxAdded", "CauseAlarmTture", "")) << ReadIni();
    }
}

// Would catch an endpoint that is not started from the settings file, or that misses the state
// a check leaves: the cold page latches the alarm, and the scrape tells so with the reading.
TEST_F(MetricsWindow, ServesWhatEachCheckCameTo) {
    const uint16_t port = FreePort();
    WriteIni("[Kelvane]\r\nMetricsPort=" + std::to_string(port) + "\r\nMetricsSite=Tower 3\r\n");
    Open();
    ASSERT_EQ(port, Metrics->Port()) << ErrLines();

    HttpResult before = HttpGet(port, "/metrics");
    ASSERT_EQ(200, before.Status);
    EXPECT_TRUE(HasLine(before.Body, "kelvane_checks_total{site=\"Tower 3\",outcome=\"read\"} 0"))
        << before.Body;
    EXPECT_EQ(std::string::npos, before.Body.find("kelvane_tture0")) << before.Body;

    Server.Add(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    W->Monitor().buCheckAndReportClick();
    ASSERT_EQ(1u, Records.size());
    ASSERT_TRUE(Records[0].Latched);

    const HttpResult after = HttpGet(port, "/metrics");
    ASSERT_EQ(200, after.Status);
    for (const std::string& line : std::vector<std::string>{
             "kelvane_checks_total{site=\"Tower 3\",outcome=\"read\"} 1",
             "kelvane_tture0{site=\"Tower 3\"} " + kel::FormatSampleValue(Records[0].Tture0),
             "kelvane_onoff0{site=\"Tower 3\"} " + std::to_string(Records[0].OnOff0),
             std::string("kelvane_trigger_tture0{site=\"Tower 3\"} 40"),
             std::string("kelvane_alarm_latched{site=\"Tower 3\",cause=\"Tture0\"} 1"),
             std::string("kelvane_failed_checks{site=\"Tower 3\"} 0"),
         }) {
        EXPECT_TRUE(HasLine(after.Body, line)) << line << "\n" << after.Body;
    }
    // The page's address is not exported in any form.
    EXPECT_EQ(std::string::npos, after.Body.find("harvest")) << after.Body;
    EXPECT_EQ(std::string::npos, after.Body.find("127.0.0.1")) << after.Body;
}

// Would catch beeps that the endpoint does not count, or counts outside the sounding hours (where
// the panel only flashes): a scraper can tell whether the desk is beeping now.
TEST_F(MetricsWindow, CountsTheBeeps) {
    const uint16_t port = FreePort();
    WriteIni("[Kelvane]\r\nMetricsPort=" + std::to_string(port) + "\r\n");
    Open();
    ASSERT_EQ(port, Metrics->Port()) << ErrLines();
    W->buAlarmOn->click();
    Clock.Set(2026, 12, 14, 12, 0); // within the default hours 8 to 18
    W->tiBetweenBeeps->OnTimer();
    W->tiBetweenBeeps->OnTimer();
    Clock.Set(2026, 12, 14, 22, 0); // outside them
    W->tiBetweenBeeps->OnTimer();
    EXPECT_EQ(2, Sounder.Beeps);
    const HttpResult got = HttpGet(port, "/metrics");
    ASSERT_EQ(200, got.Status);
    EXPECT_TRUE(HasLine(got.Body, "kelvane_beeps_total 2")) << got.Body;
}

// Would catch an endpoint that keeps its first values after the settings dialog changed them (or
// one that starts again, dropping scrapes, when only another page's values changed): the site and
// the port follow, and the counts go on.
TEST_F(MetricsWindow, NewValuesStartTheEndpointAgain) {
    const uint16_t port = FreePort();
    WriteIni("[Kelvane]\r\nMetricsPort=" + std::to_string(port) + "\r\nMetricsSite=Tower 3\r\n");
    Open();
    ASSERT_EQ(port, Metrics->Port()) << ErrLines();
    Server.Add(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    W->Monitor().buCheckAndReportClick();

    kel::KelvaneSettings s = W->OwnSettings();
    s.Notifications = !s.Notifications;
    W->SetOwnSettings(s);
    ASSERT_EQ(port, Metrics->Port());

    const uint16_t other = FreePort();
    s.MetricsPort = other;
    s.MetricsSite = "Tower 4";
    W->SetOwnSettings(s);
    ASSERT_EQ(other, Metrics->Port()) << ErrLines();
    const HttpResult got = HttpGet(other, "/metrics");
    ASSERT_EQ(200, got.Status);
    EXPECT_TRUE(HasLine(got.Body, "kelvane_checks_total{site=\"Tower 4\",outcome=\"read\"} 1")) << got.Body;
    EXPECT_EQ(0, HttpGet(port, "/metrics").Status);

    s.MetricsPort = 0;
    W->SetOwnSettings(s);
    EXPECT_EQ(0, Metrics->Port());
}

// Would catch settings that cannot be used being taken silently, or stopping the window: each
// leaves the endpoint off with one clear line in the error-messages window, and checks go on.
TEST_F(MetricsWindow, UnusableSettingsAreReportedAndLeaveTheEndpointOff) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const std::string takenPort = std::to_string(taken.serverPort());
    struct Case {
        const char* Name;
        std::string Kelvane;
        std::string Line;
    };
    const std::vector<Case> cases = {
        {"port not a number", "MetricsPort=nine\r\n",
         "Metrics endpoint not started: MetricsPort \"nine\" in [Kelvane] is not a port number (1 to 65535, "
         "or 0 "
         "for off)."},
        {"host name for the address", "MetricsPort=9464\r\nMetricsBind=desk.local\r\n",
         "Metrics endpoint not started: MetricsBind \"desk.local\" in [Kelvane] is not a numeric IP address "
         "(host "
         "names are not looked up)."},
        {"port in use", "MetricsPort=" + takenPort + "\r\n",
         "Metrics endpoint not started: cannot listen on 127.0.0.1 port " + takenPort + " ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Records.clear();
        WriteIni("[Kelvane]\r\n" + c.Kelvane);
        Open();
        EXPECT_EQ(0, Metrics->Port());
        EXPECT_NE(std::string::npos, ErrLines().find("\n" + c.Line)) << ErrLines();
        Server.Add(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
        W->Monitor().buCheckAndReportClick();
        ASSERT_EQ(1u, Records.size());
        EXPECT_EQ(CheckOutcome::Read, Records[0].Outcome);
    }
}

// Would catch scrapes that need the window thread, or that disturb a check: while a check
// waits for its page, the window thread itself scrapes with a blocking exchange (an endpoint on
// that thread could never answer it), and other clients scrape and send garbage in a loop. The
// check still reads its page, and the scrapes get the state from before it.
TEST_F(MetricsWindow, ScrapesDuringACheck) {
    const uint16_t port = FreePort();
    WriteIni("[Kelvane]\r\nMetricsPort=" + std::to_string(port) + "\r\n");
    Open();
    ASSERT_EQ(port, Metrics->Port()) << ErrLines();

    CannedReply slow = CannedReply::Raw(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    slow.DelayMs = 400;
    Server.Add(slow);

    std::atomic<bool> checkDone{false};
    std::atomic<int> scrapesOk{0};
    std::atomic<int> scrapesBad{0};
    std::vector<std::thread> clients;
    HttpResult during;
    size_t recordsDuring = 99;
    QTimer::singleShot(50, W.get(), [&] {
        recordsDuring = Records.size();
        during = HttpGet(port, "/metrics", 5000);
        for (int i = 0; i < 6; ++i) {
            clients.emplace_back([&, i] {
                while (!checkDone) {
                    if (i == 0) {
                        kel::test::RawConn c(port, 2000);
                        static const char Garbage[] = "\x16\x03\x01\x02\x00garbage\r\n\r\n";
                        c.Send(std::string(Garbage, sizeof Garbage - 1));
                        std::string ignored;
                        c.ReadToClose(ignored);
                        continue;
                    }
                    const HttpResult r = HttpGet(port, "/metrics", 5000);
                    ++(r.Status == 200 ? scrapesOk : scrapesBad);
                }
            });
        }
    });
    W->Monitor().buCheckAndReportClick();
    checkDone = true;
    for (std::thread& t : clients) {
        t.join();
    }

    EXPECT_EQ(0u, recordsDuring) << "the scrape ran after the check, not during it";
    EXPECT_EQ(200, during.Status);
    EXPECT_TRUE(HasLine(during.Body, "kelvane_checks_total{outcome=\"read\"} 0")) << during.Body;
    EXPECT_EQ(0, scrapesBad.load());
    EXPECT_GT(scrapesOk.load(), 0);
    ASSERT_EQ(1u, Records.size());
    EXPECT_EQ(CheckOutcome::Read, Records[0].Outcome);
    EXPECT_TRUE(Records[0].Latched);

    const HttpResult after = HttpGet(port, "/metrics");
    EXPECT_TRUE(HasLine(after.Body, "kelvane_alarm_latched{cause=\"Tture0\"} 1")) << after.Body;
}

} // namespace
