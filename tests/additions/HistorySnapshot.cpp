// Renders the readings history on a made-up year of one-minute checks (a last week with a cold
// spell that latched the alarm and a night of failed reads), the tray menu, and the tray icon in
// its four states, into PNG files. Usage: history_snapshot OUTPUT_FOLDER.
// It runs on fakes in a temporary folder: no network, no sound, no bus.

#include "app/main/Desk.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/history/HistoryWindow.h"
#include "app/tray/TrayIcon.h"

#include "alerts/TrayStatus.h"
#include "common/DateTime.h"
#include "history/FileNames.h"
#include "history/LogLine.h"
#include "testsupport/app/WindowInFolder.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

// A year of checks up to now, one a minute, written as the readings log writes them.
void WriteYear(const QDir& dir, int64_t nowMs) {
    std::map<QString, std::string> files;
    const int minutes = 365 * 24 * 60;
    int32_t onoff = 120000;
    for (int i = minutes; i > 0; --i) {
        const int64_t ms = nowMs - int64_t{i} * 60000;
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        kel::CheckRecord r;
        r.Time = kel::EncodeDateTime(local.date().year(), local.date().month(), local.date().day(),
                                     local.time().hour(), local.time().minute(), 0);
        const double day = (ms % 86400000) / 86400000.0;
        const double season = std::cos((ms / 86400000.0) / 365.0 * 2 * M_PI);
        r.Tture0 = std::round((21.0 + 1.5 * std::sin(day * 2 * M_PI) + 1.0 * season) * 10) / 10;
        onoff += (i % 9 == 0);
        r.OnOff0 = onoff;
        r.OnOff0Limit = onoff + 40;
        r.TriggerTture = "18";
        r.Outcome = kel::CheckOutcome::Read;
        // A cold spell three days ago, latched until cleared an hour and a half later.
        const int ago = i;
        if (ago < 3 * 1440 && ago > 3 * 1440 - 240) {
            r.Tture0 -= 5.0 * std::sin((3 * 1440 - ago) / 240.0 * M_PI);
        }
        if (ago <= 3 * 1440 - 60 && ago > 3 * 1440 - 150) {
            r.Latched = true;
            r.Cause = "Tture0";
        }
        // A night of failed reads five days ago, latched after six of them.
        if (ago < 5 * 1440 - 120 && ago > 5 * 1440 - 300) {
            r.Outcome = kel::CheckOutcome::Failed;
            r.FailedChecks = 5 * 1440 - 120 - ago;
            if (r.FailedChecks >= 6) {
                r.Latched = true;
                r.Cause = "Failed reads";
            }
        } else if (ago <= 5 * 1440 - 300 && ago > 5 * 1440 - 330) {
            r.Latched = true;
            r.Cause = "Failed reads";
        }
        r.HaveReading = r.Outcome == kel::CheckOutcome::Read;
        const int offset = local.offsetFromUtc() / 60;
        const QString name = QString::fromStdString(
            kel::history::ReadingsArchiveName(local.date().year(), local.date().month()));
        std::string& bytes = files[name];
        if (bytes.empty()) {
            bytes = std::string(kel::history::LogHeader);
        }
        bytes += kel::history::FormatLogLine(r, offset);
    }
    for (auto it = files.begin(); it != files.end(); ++it) {
        const bool live = std::next(it) == files.end();
        const QString name = live ? QString::fromLatin1(kel::history::ReadingsLogName.data()) : it->first;
        std::ofstream(dir.filePath(name).toStdString(), std::ios::binary) << it->second;
    }
}

// The tooltip of a latched alarm with its silence running, as the tray shows it.
QString SampleTooltip() {
    kel::alerts::TrayInputs in;
    in.Checked = true;
    kel::CheckRecord r;
    r.Time = kel::EncodeDateTime(2026, 12, 14, 3, 12);
    r.Outcome = kel::CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 17.4;
    r.OnOff0 = 4711;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    r.Latched = true;
    r.Cause = "Tture0";
    r.SameDataSeenCount = 1;
    in.Now = r;
    in.LastReading = r;
    in.SnoozeUntil = kel::EncodeDateTime(2026, 12, 14, 3, 27);
    return QString::fromStdString(kel::alerts::TrayStatus(in).Tooltip);
}

QImage TrayIcons() {
    const struct {
        kel::alerts::TrayState State;
        const char* Text;
    } states[] = {{kel::alerts::TrayState::NotChecked, "not checked yet"},
                  {kel::alerts::TrayState::Fine, "fine"},
                  {kel::alerts::TrayState::AlarmLatched, "alarm latched"},
                  {kel::alerts::TrayState::FailingReads, "failing reads"}};
    QImage img(4 * 130, 200, QImage::Format_ARGB32);
    img.fill(QColor(239, 239, 239));
    QPainter p(&img);
    for (int i = 0; i < 4; ++i) {
        p.drawPixmap(i * 130 + 49, 10, kel::KelvaneTray::IconFor(states[i].State).pixmap(32, 32));
        p.drawText(QRect(i * 130, 50, 130, 20), Qt::AlignCenter, QString::fromLatin1(states[i].Text));
    }
    const QRect tip(20, 80, 300, 110);
    p.fillRect(tip, QColor(255, 255, 225));
    p.setPen(QColor(120, 120, 120));
    p.drawRect(tip);
    p.setPen(Qt::black);
    p.drawText(tip.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, SampleTooltip());
    return img;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(
        QDir(QString::fromLocal8Bit(argv[1])).absolutePath()); // before the move to the work folder
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    kel::test::WindowInFolder f;
    const int64_t now = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
    WriteYear(QDir(f.Dir.path()), now);

    f.MakeWindow();
    THX27f1& w = *f.W;
    w.Monitor().GetHTML = [] {};
    kel::DeskSeams seams;
    seams.Bus = QDBusConnection(QStringLiteral("no bus"));
    seams.Folder = f.Dir.path().toStdString();
    seams.UseTray = false;
    kel::Desk additions(w, seams);

    additions.ShowHistory();
    auto* h = dynamic_cast<kel::HistoryWindow*>(additions.History().Window());
    while (h->Loading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    h->resize(1000, 600);
    h->ShowLast(7 * 86400000LL);
    QCoreApplication::processEvents();
    h->ShowLast(7 * 86400000LL); // again, now that the plot area has its size
    h->PointAt(now - (3 * 1440 - 120) * 60000LL);
    QCoreApplication::processEvents();
    bool ok = h->grab().save(out.filePath(QStringLiteral("history.png")));
    std::printf("%s\n", h->laStatus->text().toLocal8Bit().constData());

    kel::KelvaneTray tray(
        {additions.actShowWindow, additions.actHistory, additions.actSilence15, additions.actSilence60},
        additions.actQuit);
    w.buAlarmOn->click(); // the silence actions are offered while the alarm is latched
    tray.Menu()->popup(QPoint(40, 40));
    QCoreApplication::processEvents();
    ok = tray.Menu()->grab().save(out.filePath(QStringLiteral("tray-menu.png"))) && ok;
    tray.Menu()->hide();
    ok = TrayIcons().save(out.filePath(QStringLiteral("tray-icons.png"))) && ok;
    return ok ? 0 : 1;
}
