// The additions beside the whole window, offscreen, against scripted pages on 127.0.0.1 and a
// notification service on a private bus: each check logged, the latch and failing reads
// announced, the [Kelvane] settings applied at the first show, the shortcuts, the history window.
#include "FakeNotificationService.h"
#include "PrivateBus.h"

#include "app/main/Desk.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/history/HistoryWindow.h"
#include "app/tray/Notifier.h"
#include "app/tray/TrayIcon.h"
#include "history/FileNames.h"
#include "history/LogLine.h"
#include "testsupport/Fakes.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/TableResolver.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using kel::CheckOutcome;
using kel::Ctl;
using kel::test::CannedServer;
using kel::test::HttpResponse;

namespace {

using kel::test::PageFixture;

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(bytes.substr(start, nl - start));
    }
    return out;
}

class Additions : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Bus.Ok());
        ServiceSide = Bus.Connect(QStringLiteral("service"));
        ASSERT_TRUE(Service.Serve(ServiceSide));
    }

    // The window as the program entry builds it; settings (if any) are in the folder first.
    void Start(const std::string& settings = "") {
        if (!settings.empty()) {
            std::ofstream(Dir.filePath(QStringLiteral("Wy3ini.txt")).toStdString(), std::ios::binary)
                << settings;
        }
        MakeWindow();
        kel::DeskSeams seams;
        seams.Bus = Bus.Connect(QStringLiteral("client"));
        seams.Folder = Dir.path().toStdString();
        seams.UseTray = false;
        seams.UtcOffsetMinutes = [](double) { return 60; };
        A = std::make_unique<kel::Desk>(*W, seams);
        W->FormShow(); // loads the settings, then the program's own section
        W->SetText(Ctl::URLEdit, Server.Url("/harvest.htm"));
        W->SetText(Ctl::ProxyHostEdit, "");
        W->SetText(Ctl::DateTimeEdit, "");
        W->SetText(Ctl::eTriggerTture, "40");
        W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
        W->SetChecked(Ctl::cbOnOff0, false);
    }

    void Check(const std::string& reply) {
        Server.Add(reply);
        W->Monitor().buCheckAndReportClick();
        Clock.AdvanceDays(1.0 / 1440);
    }

    void TearDown() override {
        A.reset();
        CloseWindow();
    }

    std::vector<std::string> LogLines() {
        return Lines(ReadFile(Dir.filePath(QString::fromLatin1(kel::history::ReadingsLogName.data()))));
    }

    kel::test::PrivateBus Bus;
    QDBusConnection ServiceSide{QString()};
    kel::test::FakeNotificationService Service;
    CannedServer Server;
    std::unique_ptr<kel::Desk> A;
};

// Catches checks missing from the log, a log line out of step with the check it stands for, and
// an alarm, a failing read or a clear that the desktop never hears of (or hears of at every check).
TEST_F(Additions, ChecksAreLoggedAndTheLatchIsAnnounced) {
    Start();
    Check(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    Check(HttpResponse("500 Internal Server Error", "oops"));
    Check(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    Check(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    W->buAlarmLatchClear->click();

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(std::string(kel::history::LogHeader), lines[0] + "\n");
    EXPECT_EQ(0u, lines[1].find("2026-12-14T12:00:00+01:00,read,"));
    EXPECT_NE(std::string::npos, lines[1].find(",40,off,,0,"));
    EXPECT_EQ(0u, lines[2].find("2026-12-14T12:01:00+01:00,failed,,,"));
    EXPECT_NE(std::string::npos, lines[2].find(",off,,1,"));
    EXPECT_NE(std::string::npos, lines[3].find(",read,"));
    EXPECT_NE(std::string::npos, lines[3].find(",latched,Tture0,0,"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return Service.Received.size() == 4; }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(4u, Service.Received.size());
    // Each topic's notifications in order; the two topics' may interleave.
    std::map<QString, kel::test::FakeNotificationService::Got> got;
    for (const auto& n : Service.Received) {
        got[n.Summary] = n;
    }
    ASSERT_EQ(4u, got.size());
    const auto& failing = got[QStringLiteral("Kelvane: reads failing")];
    const auto& back = got[QStringLiteral("Kelvane: reads back")];
    const auto& latched = got[QStringLiteral("Kelvane: ALARM latched")];
    const auto& cleared = got[QStringLiteral("Kelvane: alarm cleared")];
    EXPECT_EQ(1, failing.Urgency);
    EXPECT_TRUE(latched.Body.startsWith(QStringLiteral("Cause: Tture0.")));
    EXPECT_EQ(2, latched.Urgency);
    EXPECT_EQ(1, cleared.Urgency);
    // One live notification per topic: "reads back" replaces "reads failing", "alarm cleared"
    // replaces the alarm; each carries the program's icon and desktop entry.
    EXPECT_EQ(0u, failing.Replaces);
    EXPECT_EQ(failing.Id, back.Replaces);
    EXPECT_EQ(0u, latched.Replaces);
    EXPECT_EQ(latched.Id, cleared.Replaces);
    for (const auto& n : Service.Received) {
        EXPECT_EQ(QStringLiteral("kelvane"), n.Icon);
        EXPECT_EQ(QStringLiteral("kelvane"), n.DesktopEntry);
    }
    EXPECT_TRUE(Notices.Errors.empty());
}

// Catches the [Kelvane] section not read at the first show, or read before the window's own
// settings: turned off, there is neither a log file nor a notification.
TEST_F(Additions, SettingsTurnTheLogAndNotificationsOff) {
    Start("[Kelvane]\r\nNotifications=no\r\nReadingsLog=no\r\nReadingsLogKeepMonths=2\r\n");
    EXPECT_FALSE(W->OwnSettings().Notifications);
    EXPECT_FALSE(W->OwnSettings().ReadingsLog);
    EXPECT_EQ(2, W->OwnSettings().ReadingsLogKeepMonths);
    Check(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    QTest::qWait(100);
    EXPECT_TRUE(Service.Received.empty());
    EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("kelvane-readings.csv"))));
    // The window's save keeps the section.
    W->FormClose();
    EXPECT_NE(std::string::npos,
              ReadFile(Dir.filePath(QStringLiteral("Wy3ini.txt")))
                  .find("[Kelvane]\r\nNotifications=no\r\nReadingsLog=no\r\nReadingsLogKeepMonths=2\r\n"));
}

// Catches a bad value in the section taken silently (it keeps its default and says so in the
// error-messages window), and a log that cannot be written reported at every check.
TEST_F(Additions, BadSettingsAndLogProblemsAreReportedOnce) {
    QDir(Dir.path()).mkdir(QStringLiteral("kelvane-readings.csv")); // a folder where the log should be
    Start("[Kelvane]\r\nReadingsLogKeepMonths=forever\r\n");
    EXPECT_EQ(13, W->OwnSettings().ReadingsLogKeepMonths);
    Check(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    Check(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    const std::vector<std::string> lines = Lines(E->meErrMsgs->toPlainText().toStdString() + "\n");
    int months = 0, log = 0;
    for (const std::string& l : lines) {
        months += l.find("ReadingsLogKeepMonths=forever") != std::string::npos;
        log += l.find("kelvane-readings.csv") != std::string::npos;
    }
    EXPECT_EQ(1, months);
    EXPECT_EQ(1, log);
    EXPECT_TRUE(Notices.Errors.empty());
}

// Catches shortcuts that do not reach their actions, or that take a key an edit box of the window
// uses: the text typed into the address box must stay as it is.
TEST_F(Additions, ShortcutsSilenceTheBeepAndOpenTheHistory) {
    Start();
    W->Monitor().State.FirstActivation = false; // no check of its own at the activation
    W->show();
    QApplication::setActiveWindow(W.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    W->URLEdit->setFocus();
    const QString url = W->URLEdit->text();
    W->URLEdit->setCursorPosition(static_cast<int>(url.size()));

    // Nothing to silence before an alarm: the next alarm must beep at once.
    QTest::keyClick(W->URLEdit, Qt::Key_M, Qt::ControlModifier);
    A->Silence(60);
    EXPECT_FALSE(W->Monitor().BeepSnooze.Active());

    W->buAlarmOn->click();
    QTest::keyClick(W->URLEdit, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(W->Monitor().BeepSnooze.Active());
    EXPECT_NEAR(Clock.Now() + 15.0 / 1440, W->Monitor().BeepSnooze.Until(), 1e-9);
    W->Monitor().tiBetweenBeepsTimer();
    EXPECT_EQ(0, Sounder.Beeps);

    QTest::keyClick(W->URLEdit, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NEAR(Clock.Now() + 60.0 / 1440, W->Monitor().BeepSnooze.Until(), 1e-9);

    QTest::keyClick(W->URLEdit, Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(nullptr, A->History().Window());
    EXPECT_TRUE(A->History().Window()->Widget()->isVisible());
    EXPECT_EQ(url, W->URLEdit->text());

    // Clearing the latch ends the silence.
    W->buAlarmLatchClear->click();
    EXPECT_FALSE(W->Monitor().BeepSnooze.Active());
}

// Catches a tray whose menu lacks an action, or whose icon and tooltip do not follow the state.
TEST_F(Additions, TrayMenuAndStateFollowTheMonitor) {
    Start();
    kel::KelvaneTray tray({A->actShowWindow, A->actHistory, A->actSilence15, A->actSilence60}, A->actQuit);
    QStringList texts;
    for (QAction* a : tray.Menu()->actions()) {
        if (!a->isSeparator()) {
            texts << a->text();
        }
    }
    EXPECT_EQ((QStringList{"Show the monitor", "Readings history...", "Silence the beep for 15 minutes",
                           "Silence the beep for an hour", "Quit"}),
              texts);
    Check(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    tray.Update(A->Tray().TrayNow());
    EXPECT_EQ(kel::alerts::TrayState::AlarmLatched, tray.State());
    EXPECT_TRUE(tray.ToolTip().startsWith(QStringLiteral("Kelvane: ALARM latched (Tture0)")));
    A->actSilence15->trigger();
    tray.Update(A->Tray().TrayNow());
    EXPECT_TRUE(tray.ToolTip().endsWith(QStringLiteral("Beep silenced until 12:16")))
        << tray.ToolTip().toStdString();
    W->buAlarmLatchClear->click();
    tray.Update(A->Tray().TrayNow());
    EXPECT_EQ(kel::alerts::TrayState::Fine, tray.State());
    // The building's name follows the program's.
    tray.SetSite("North wing");
    EXPECT_TRUE(tray.ToolTip().startsWith(QStringLiteral("Kelvane - North wing: "))) << tray.ToolTip().toStdString();
    tray.SetSite("");
    EXPECT_TRUE(tray.ToolTip().startsWith(QStringLiteral("Kelvane: "))) << tray.ToolTip().toStdString();
}

// Catches a history window that does not read the log, draws nothing of it, loses a spike in the
// thinning, or names the wrong reading under the pointer.
TEST_F(Additions, HistoryWindowDrawsTheLog) {
    Start();
    // Two days of one-minute checks, with a cold spell and an hour of failed reads.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    std::string log(kel::history::LogHeader);
    for (int i = 2 * 1440; i > 0; --i) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(now - int64_t{i} * 60000).toOffsetFromUtc(3600);
        const std::string when = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "+01:00";
        if (i > 600 && i <= 660) {
            log += when + ",failed,,,4720,18,off,,1,0\n";
        } else if (i > 100 && i <= 130) {
            log += when + ",read,12.5,4700,4720,18,latched,Tture0,0,0\n";
        } else {
            log += when + ",read,21.5,4700,4720,18,off,,0,0\n";
        }
    }
    std::ofstream(Dir.filePath(QStringLiteral("kelvane-readings.csv")).toStdString(), std::ios::binary)
        << log;
    A->ShowHistory();
    auto* h = dynamic_cast<kel::HistoryWindow*>(A->History().Window());
    ASSERT_NE(nullptr, h);
    // Read on the history's own thread: the window is free meanwhile, and shows the rows once
    // they arrive.
    EXPECT_TRUE(h->Loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h->Loading(); }, 10000));
    EXPECT_EQ(2u * 1440, h->Rows().Size());
    // It opens on the range that holds the readings (both days), not on the last day.
    EXPECT_LE(h->RangeFrom(), now - int64_t{2 * 1440} * 60000);
    EXPECT_GE(h->RangeTo(), now - 60000);
    EXPECT_LT(h->RangeTo() - h->RangeFrom(), int64_t{2 * 1440 + 120} * 60000);
    h->ShowLast(24 * 3600 * 1000);
    EXPECT_GT(h->Tture0Series->count(), 0);
    EXPECT_LE(h->Tture0Series->count(), 2 * 2000);
    double lo = 100;
    for (const QPointF& p : h->Tture0Series->points()) {
        lo = std::min(lo, p.y());
    }
    EXPECT_EQ(12.5, lo);
    h->PointAt(now - 115 * 60000);
    EXPECT_TRUE(h->laReading->text().contains(QStringLiteral("read  Tture0 12.5 (trigger 18)")))
        << h->laReading->text().toStdString();
    EXPECT_TRUE(h->laReading->text().contains(QStringLiteral("alarm latched: Tture0")));
    h->PointAt(now - 630 * 60000);
    EXPECT_TRUE(h->laReading->text().contains(QStringLiteral("failed  Tture0 -")));
    // Dragging across the middle half of the plot zooms to about that half, thinned anew; the
    // pointer over the chart names a reading.
    h->resize(1000, 600);
    QCoreApplication::processEvents();
    h->ShowLast(24 * 3600 * 1000);
    const QRectF plot = h->ChartView->chart()->plotArea();
    const int y = static_cast<int>(plot.center().y());
    const QPoint a(static_cast<int>(plot.left() + plot.width() / 4), y);
    const QPoint b(static_cast<int>(plot.left() + plot.width() * 3 / 4), y);
    QWidget* viewport = h->ChartView->viewport();
    QTest::mouseMove(viewport, a);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(viewport, b);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, b);
    const double span = static_cast<double>(h->RangeTo() - h->RangeFrom());
    EXPECT_NEAR(12.0 * 3600 * 1000, span, 0.05 * 24 * 3600 * 1000);
    h->laReading->clear();
    QTest::mouseMove(viewport, QPoint(static_cast<int>(plot.center().x()), y + 5));
    EXPECT_TRUE(h->laReading->text().contains(QStringLiteral("Tture0")))
        << h->laReading->text().toStdString();

    h->buLastHour->click();
    EXPECT_EQ(3600 * 1000, h->RangeTo() - h->RangeFrom());
    // A check while it is open is added to it.
    const size_t before = h->Rows().Size();
    Check(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    EXPECT_EQ(before + 1, h->Rows().Size());
}

} // namespace
