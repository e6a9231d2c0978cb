// A real Prometheus (the packaged binary, on 127.0.0.1 with its own port and storage folder)
// scrapes the real window's endpoint every second and evaluates the example alert rules; its
// query API must come to report the reading and the latched alarm of a cold page, and the alert
// that mirrors it.
#include "WindowFixture.h"

#include "RawHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <iostream>
#include <thread>

using kel::test::FreePort;
using kel::test::HttpGet;
using kel::test::HttpResponse;
using kel::test::HttpResult;
using kel::test::PageFixture;

namespace {

using MetricsWindow = kel::test::MetricsWindow;

// Percent-encodes the whole expression so braces, quotes, spaces and "==" survive the query
// string, then returns data.result from the JSON reply. Any status other than 200 gives an empty
// array, including 0 when no complete response came (as before Prometheus listens), so the poll
// below just tries again.
QJsonArray QueryResult(uint16_t port, const std::string& query) {
    const QByteArray q = QUrl::toPercentEncoding(QString::fromStdString(query));
    const HttpResult r = HttpGet(port, "/api/v1/query?query=" + q.toStdString(), 5000);
    if (r.Status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))
        .object()["data"]
        .toObject()["result"]
        .toArray();
}

// Same shape for the alerts API: data.alerts, or an empty array on any status but 200, which the
// poll treats as no alert yet.
QJsonArray Alerts(uint16_t port) {
    const HttpResult r = HttpGet(port, "/api/v1/alerts", 5000);
    if (r.Status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))
        .object()["data"]
        .toObject()["alerts"]
        .toArray();
}

// Would catch an endpoint or a text that a real Prometheus cannot scrape, or alert rules that do
// not fire on what the program really exports.
TEST_F(MetricsWindow, PrometheusRoundTrip) {
    // Skipped, not failed, when no prometheus binary is on PATH.
    const std::string prometheus = kel::test::FindProgram("prometheus");
    if (prometheus.empty()) {
        GTEST_SKIP() << "prometheus is not installed (make deps installs it)";
    }
    const uint16_t metricsPort = FreePort();
    WriteIni("[Kelvane]\r\nMetricsPort=" + std::to_string(metricsPort) + "\r\nMetricsSite=Round trip\r\n");
    Open();
    ASSERT_EQ(metricsPort, Metrics->Port()) << ErrLines();

    // The check runs and latches before Prometheus starts, so its first scrape already finds the
    // reading and the alarm. The reading is kept to compare exactly with what Prometheus reports.
    Server.Add(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    W->Monitor().buCheckAndReportClick();
    ASSERT_EQ(1u, Records.size());
    ASSERT_TRUE(Records[0].Latched);
    const double tture0 = Records[0].Tture0;

    const std::string dir = Dir.path().toStdString();
    {
        // The inner scope closes the stream, so the file is complete before Prometheus reads it.
        // Scrape and rule evaluation every second keep the wait short, and the rule file is the
        // one in docs.
        std::ofstream cfg(dir + "/prometheus.yml");
        cfg << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
            << "rule_files:\n  - " << KELVANE_DOCS << "/prometheus/kelvane-rules.yml\n"
            << "scrape_configs:\n  - job_name: kelvane\n    static_configs:\n"
            << "      - targets: [\"127.0.0.1:" << metricsPort << "\"]\n";
    }
    // FreePort only finds a port that is free at the moment of the probe.
    const uint16_t apiPort = FreePort();
    QProcess prom;
    prom.setProgram(QString::fromStdString(prometheus));
    prom.setArguments({
        QString::fromStdString("--config.file=" + dir + "/prometheus.yml"),
        QString::fromStdString("--storage.tsdb.path=" + dir + "/data"),
        QString::fromStdString("--web.listen-address=127.0.0.1:" + std::to_string(apiPort)),
        QStringLiteral("--log.level=warn"),
    });
    prom.setWorkingDirectory(Dir.path());
    // Prometheus output goes to a file in the temporary folder; it is printed only when the test
    // fails.
    prom.setProcessChannelMode(QProcess::MergedChannels);
    prom.setStandardOutputFile(Dir.filePath(QStringLiteral("prometheus.log")));
    prom.start();
    ASSERT_TRUE(prom.waitForStarted(10000));

    // Polled until Prometheus reports everything, for at most 30 s.
    const auto start = std::chrono::steady_clock::now();
    // -1e300 is no reading the window gives, so done stays false until a query answers.
    double seenTture0 = -1e300;
    std::string seenCause;
    std::string seenSite;
    std::string alertState;
    for (;;) {
        const QJsonArray t = QueryResult(apiPort, "kelvane_tture0");
        if (!t.isEmpty()) {
            // An instant-vector sample is [timestamp, "value as text"], hence element 1 converted
            // from text to double.
            seenTture0 = t[0].toObject()["value"].toArray()[1].toString().toDouble();
            seenSite = t[0].toObject()["metric"].toObject()["site"].toString().toStdString();
        }
        const QJsonArray l = QueryResult(apiPort, "kelvane_alarm_latched == 1");
        if (!l.isEmpty()) {
            seenCause = l[0].toObject()["metric"].toObject()["cause"].toString().toStdString();
        }
        for (const auto& a : Alerts(apiPort)) {
            if (a.toObject()["labels"].toObject()["alertname"].toString() ==
                QLatin1String("KelvaneAlarmLatched")) {
                alertState = a.toObject()["state"].toString().toStdString();
            }
        }
        // The exact equality holds only if the exported text carries the double without loss. The
        // alert counts only once its state is "firing", so the loop keeps polling through any
        // earlier state, or until 30 s have passed.
        const bool done = seenTture0 == tture0 && !seenCause.empty() && alertState == "firing";
        if (done || std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // up is 1 when the last scrape of the kelvane job succeeded; "(none)" is shown if Prometheus
    // has no such series.
    const QJsonArray up = QueryResult(apiPort, "up{job=\"kelvane\"}");
    const std::string upValue =
        up.isEmpty() ? "(none)" : up[0].toObject()["value"].toArray()[1].toString().toStdString();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Printed on every run, so a passing run also shows the values seen and how long they took.
    std::cout << "[round trip] Prometheus on 127.0.0.1:" << apiPort << " scraping 127.0.0.1:" << metricsPort
              << " every 1 s\n"
              << "[round trip] kelvane_tture0{site=\"" << seenSite << "\"} = " << seenTture0
              << " (the window read " << tture0 << ")\n"
              << "[round trip] kelvane_alarm_latched == 1 with cause=\"" << seenCause << "\"\n"
              << "[round trip] alert KelvaneAlarmLatched: " << (alertState.empty() ? "(none)" : alertState)
              << "\n"
              << "[round trip] up{job=\"kelvane\"} = " << upValue << "; all reported after " << waited
              << " s\n";

    EXPECT_EQ(tture0, seenTture0);
    EXPECT_EQ("Round trip", seenSite);
    EXPECT_EQ("Tture0", seenCause);
    EXPECT_EQ("firing", alertState);
    EXPECT_EQ("1", upValue);

    // Stopped politely first, then killed if it ignores that for 10 s, so no Prometheus outlives
    // the test holding its port or storage folder.
    prom.terminate();
    if (!prom.waitForFinished(10000)) {
        prom.kill();
        prom.waitForFinished(5000);
    }
    // The log is printed only on failure, to show why Prometheus did not report.
    if (HasFailure()) {
        std::ifstream log(dir + "/prometheus.log");
        std::cout << std::string(std::istreambuf_iterator<char>(log), {});
    }
}

} // namespace
