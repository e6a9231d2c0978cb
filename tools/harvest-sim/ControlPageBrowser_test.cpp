// A headless browser on 127.0.0.1 opens the simulated building's control page and clicks one of
// its buttons, through the WebDriver protocol of chromedriver. Run by "make browser-test".
#include "SimServer.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs this thread's events (the simulator answers on it) until done() or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    tick.start(50);
    if (!done()) {
        loop.exec();
    }
    return done();
}

class WebDriver {
public:
    explicit WebDriver(uint16_t port) : Base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {
        Nam.setProxy(QNetworkProxy::NoProxy);
    }

    // One command; its "value", or a null value when it failed (the failure is recorded).
    QJsonValue Call(const QByteArray& verb, const QString& path, const QJsonObject& body = {}) {
        QNetworkRequest request(QUrl(Base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = Nam.sendCustomRequest(
            request, verb, verb == "GET" || verb == "DELETE" ? QByteArray() : QJsonDocument(body).toJson());
        WaitFor([reply] { return reply->isFinished(); }, 60000);
        const QByteArray bytes = reply->isFinished() ? reply->readAll() : QByteArray();
        const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        if (!ok) {
            ADD_FAILURE() << verb.constData() << " " << path.toStdString()
                          << " failed: " << bytes.toStdString();
            return QJsonValue();
        }
        return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("value"));
    }

    bool Ready() {
        QNetworkReply* reply = Nam.get(QNetworkRequest(QUrl(Base + "/status")));
        WaitFor([reply] { return reply->isFinished(); }, 2000);
        const bool ready = reply->isFinished() && reply->error() == QNetworkReply::NoError &&
                           QJsonDocument::fromJson(reply->readAll())["value"]["ready"].toBool();
        reply->deleteLater();
        return ready;
    }

private:
    QString Base;
    QNetworkAccessManager Nam;
};

uint16_t FreeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Would catch a button that sends nothing, sends a query the building refuses, or does not
// bring the browser back to a page that shows the new state.
TEST(ControlPageInABrowser, ClickingAFaultButtonSwitchesTheBuilding) {
    const QString driver = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (driver.isEmpty() || browser.isEmpty()) {
        GTEST_SKIP() << "chromium and chromium-driver are not installed (make browser-test installs them)";
    }
    kel::sim::SimServer sim;
    ASSERT_TRUE(sim.Listen(0));
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());

    const uint16_t port = FreeLoopbackPort();
    QProcess chromedriver;
    chromedriver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    chromedriver.start(driver,
                       {QStringLiteral("--port=%1").arg(port), QStringLiteral("--allowed-ips=127.0.0.1")});
    ASSERT_TRUE(chromedriver.waitForStarted(10000));
    WebDriver wd(port);
    ASSERT_TRUE(WaitFor([&] { return wd.Ready(); }, 20000)) << "chromedriver did not become ready";

    // Every other address goes to a proxy that is not there, so nothing leaves the machine.
    const QJsonArray args = {"--headless",
                             "--no-sandbox",
                             "--disable-gpu",
                             "--disable-background-networking",
                             "--disable-component-update",
                             "--disable-sync",
                             "--no-first-run",
                             "--proxy-server=127.0.0.1:9",
                             "--user-data-dir=" + profile.path()};
    const QJsonObject caps{
        {"capabilities",
         QJsonObject{{"alwaysMatch", QJsonObject{{"browserName", "chrome"},
                                                 {"goog:chromeOptions",
                                                  QJsonObject{{"binary", browser}, {"args", args}}}}}}}};
    const QString session = wd.Call("POST", "/session", caps)["sessionId"].toString();
    ASSERT_FALSE(session.isEmpty());
    const QString s = "/session/" + session;

    wd.Call("POST", s + "/url", {{"url", QStringLiteral("http://127.0.0.1:%1/").arg(sim.Port())}});
    EXPECT_EQ("Simulated building", wd.Call("GET", s + "/title").toString().toStdString());
    const QJsonValue button =
        wd.Call("POST", s + "/element",
                {{"using", "xpath"}, {"value", "//button[normalize-space()='Error status 503']"}});
    const QString element = button.toObject().constBegin().value().toString();
    ASSERT_FALSE(element.isEmpty());
    wd.Call("POST", s + "/element/" + element + "/click", QJsonObject{});

    EXPECT_TRUE(WaitFor([&] { return sim.State().Mode == kel::sim::Fault::ErrorStatus; }, 10000));
    EXPECT_EQ(503, sim.State().ErrorStatus);
    // Back on the control page, which now shows the fault and marks its button.
    EXPECT_TRUE(WaitFor(
        [&] { return wd.Call("GET", s + "/source").toString().contains("an error status (503)"); }, 10000));
    const QJsonValue pressed = wd.Call(
        "POST", s + "/element", {{"using", "css selector"}, {"value", "button[aria-pressed=\"true\"]"}});
    const QString pressedId = pressed.toObject().constBegin().value().toString();
    EXPECT_EQ("Error status 503",
              wd.Call("GET", s + "/element/" + pressedId + "/text").toString().toStdString());
    EXPECT_NE(std::string::npos,
              sim.State().Requests().back().RequestLine.find("/control?back=1&mode=error&status=503"));

    wd.Call("DELETE", s);
    chromedriver.terminate();
    chromedriver.waitForFinished(10000);
}
