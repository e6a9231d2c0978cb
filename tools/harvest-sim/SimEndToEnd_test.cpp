// The program's window against the simulated building on 127.0.0.1: a fault switched through the
// building's control interface, as its page's buttons send it, and the alarm following it.
#include "SimServer.h"

#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"

#include "testsupport/app/WindowInFolder.h"

#include <QEventLoop>
#include <QLabel>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kel::Ctl;

namespace {

// One GET on a fresh connection, answered while this thread's event loop runs; the whole answer.
std::string HttpGet(uint16_t port, const std::string& target) {
    QTcpSocket s;
    QEventLoop loop;
    QByteArray got;
    QObject::connect(&s, &QTcpSocket::connected, [&] {
        s.write(QByteArray::fromStdString(
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    });
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&s, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) {
            loop.quit();
        }
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    got += s.readAll();
    return got.toStdString();
}

class SimEndToEnd : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Sim.Now = [this] { return SimMs; };
        ASSERT_TRUE(Sim.Listen(0));
        MakeWindow();
        W->SetText(Ctl::URLEdit, "http://127.0.0.1:" + std::to_string(Sim.Port()) + "/harvest.htm");
        W->SetText(Ctl::ProxyHostEdit, "");
        W->SetText(Ctl::DateTimeEdit, "");
        W->SetText(Ctl::eTriggerTture, "18");
        W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
        W->SetItemIndex(Ctl::cbDataSourceType, 0);
        // The monitor's clock stands still, so a rising counter would always outrun its creep.
        ASSERT_EQ(200, Control("rate=0"));
    }

    void TearDown() override { CloseWindow(); }

    // A button of the control page: its query with back=1; the status of the answer.
    int Control(const std::string& query) {
        const std::string answer = HttpGet(Sim.Port(), "/control?back=1&" + query);
        if (answer.rfind("HTTP/1.1 303 ", 0) == 0) {
            EXPECT_NE(std::string::npos,
                      answer.find("\r\nLocation: http://127.0.0.1:" + std::to_string(Sim.Port()) + "/\r\n"));
            return 200;
        }
        return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
    }

    // One check a minute after the last, as the check timer would run it: the building's clock
    // and the monitor's move on together (a check less than a unit of the limit's creep after
    // the last one leaves the OnOff0 test to the next).
    void Check() {
        SimMs += 60000;
        Clock.AdvanceDays(60.0 / 86400);
        W->Monitor().buCheckAndReportClick();
    }

    std::string Caption(const char* label) {
        auto* l = W->findChild<QLabel*>(label);
        EXPECT_NE(nullptr, l) << label;
        return l ? l->text().toStdString() : std::string();
    }

    int64_t SimMs = 1797249600000;
    kel::sim::SimServer Sim;
};

struct FaultCase {
    const char* Name;
    std::vector<std::string> Steps; // a control query before each check ("" changes nothing)
    const char* AlarmState;
    const char* Cause;
    const char* SinceSuccess;
};

class SimFaults : public SimEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

// Would catch a fault the monitor does not notice, or notices as the wrong cause, when it comes
// from a server rather than from a canned answer.
TEST_P(SimFaults, AlarmFollowsTheFault) {
    const FaultCase& c = GetParam();
    for (const std::string& step : c.Steps) {
        if (!step.empty()) {
            ASSERT_EQ(200, Control(step)) << step;
        }
        Check();
    }
    EXPECT_EQ(c.AlarmState, Caption("laAlarmState"));
    EXPECT_EQ(c.Cause, Caption("laAlarmCausedBy"));
    EXPECT_EQ(std::string("Checks since last successful: ") + c.SinceSuccess,
              Caption("laSuccessfulUpdatesTSS"));
}

INSTANTIATE_TEST_SUITE_P(
    Building, SimFaults,
    ::testing::Values(
        FaultCase{"healthy", {""}, "Alarm Off", "- - -", "0"},
        FaultCase{"cold", {"temp=15"}, "Alarm On", "Tture0", "0"},
        FaultCase{"falling past the trigger", {"fall=2", ""}, "Alarm On", "Tture0", "0"},
        FaultCase{"counter jumps", {"", "jump=1000"}, "Alarm On", "OnOff0", "0"},
        FaultCase{
            "freshness frozen", {"stalled=1", "", "", "", "", "", ""}, "Alarm On", "Remote is stalled", "0"},
        FaultCase{"error status", {"mode=error", "", "", "", "", ""}, "Alarm On", "Failed reads", "6"},
        FaultCase{"too few lines", {"mode=short"}, "StateNotChecked", "- - -", "1"},
        FaultCase{"closed at once", {"mode=close"}, "StateNotChecked", "- - -", "1"},
        FaultCase{"refused", {"mode=refuse&for=60"}, "StateNotChecked", "- - -", "1"},
        FaultCase{"redirection", {"mode=redirect"}, "Alarm Off", "- - -", "0"},
        FaultCase{"very large page", {"mode=huge&size=3&temp=16"}, "Alarm On", "Tture0", "0"},
        FaultCase{"healed after an error", {"mode=error", "mode=ok"}, "Alarm Off", "- - -", "0"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) {
        std::string n;
        for (const char* c = p.param.Name; *c; ++c) {
            n += (*c >= 'a' && *c <= 'z') ? *c : '_';
        }
        return n;
    });

// Would catch a control page that does not show what the building does now, or that loses the
// monitor's requests from its list.
TEST_F(SimEndToEnd, ControlPageShowsTheStateAndTheMonitorsRequests) {
    ASSERT_EQ(200, Control("mode=error&status=503"));
    Check();
    EXPECT_EQ("Checks since last successful: 1", Caption("laSuccessfulUpdatesTSS"));
    const std::string page = HttpGet(Sim.Port(), "/");
    EXPECT_EQ(0u, page.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, page.find("an error status (503)"));
    EXPECT_NE(std::string::npos, page.find("GET /harvest.htm HTTP/1.0</td><td>503 error page"));
}

// Would catch a bad value from a script being applied as 0 instead of refused with a message.
TEST_F(SimEndToEnd, ABadValueIsRefusedWithAMessage) {
    const std::string answer = HttpGet(Sim.Port(), "/control?temp=warm");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_NE(std::string::npos, answer.find("not changed: temp: "));
    Check();
    EXPECT_EQ("Alarm Off", Caption("laAlarmState"));
}

} // namespace
