/*
 * Attaches the additions to the main window: tray icon, desktop notifications, readings log,
 * history window and beep silencing. The constructor builds the actions, applies the default
 * settings and hooks the window's check, first-show, latch-cleared and alarm-button events. On
 * first show, the settings from the file replace the defaults. Each check then passes through
 * OnCheck into the log, the notification logic, the tray and the history window while it is
 * visible.
 */
#include "Additions.h"

#include "HX27u1.h"
#include "Notifier.h"
#include "Parts.h"
#include "TrayIcon.h"

#include "history/LogLine.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeySequence>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cmath>

namespace kel {

KelvaneAdditions::KelvaneAdditions(THX27f1& window, Clock& clock, AdditionsSeams seams, QObject* parent)
    : QObject(parent), Window(window), Clk(clock), Seams(std::move(seams)) {
    // When the seams supply no offset function, the system's own is used.
    if (!Seams.UtcOffsetMinutes) {
        Seams.UtcOffsetMinutes = history::SystemUtcOffsetMinutes;
    }
    Notes = new DesktopNotifier(Seams.Bus, this);

    // Only actions with keys are added to the window, where they work while it has focus. The
    // others act only from the tray menu.
    auto action = [this](const char* name, const QString& text, const QKeySequence& keys) {
        auto* a = new QAction(text, &Window);
        a->setObjectName(QString::fromLatin1(name));
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
            Window.addAction(a);
        }
        return a;
    };
    actShowWindow = action("actShowWindow", QStringLiteral("Show the monitor"), {});
    actHistory =
        action("actHistory", QStringLiteral("Readings history..."), QKeySequence(QStringLiteral("Ctrl+H")));
    actSilence15 = action("actSilence15", QStringLiteral("Silence the beep for 15 minutes"),
                          QKeySequence(QStringLiteral("Ctrl+M")));
    actSilence60 = action("actSilence60", QStringLiteral("Silence the beep for an hour"),
                          QKeySequence(QStringLiteral("Ctrl+Shift+M")));
    actQuit = action("actQuit", QStringLiteral("Quit"), {});
    connect(actShowWindow, &QAction::triggered, this, [this] { ShowMainWindow(); });
    connect(actHistory, &QAction::triggered, this, [this] { ShowHistory(); });
    connect(actSilence15, &QAction::triggered, this, [this] { Silence(15); });
    connect(actSilence60, &QAction::triggered, this, [this] { Silence(60); });
    // The window's own close: its settings are written as on any other close.
    connect(actQuit, &QAction::triggered, this, [this] { Window.close(); });

    // Only refreshes when it fires, so the tooltip's silence line and the silence actions catch up
    // once the silence has run.
    SilenceEnd = new QTimer(this);
    SilenceEnd->setSingleShot(true);
    connect(SilenceEnd, &QTimer::timeout, this, [this] { RefreshTray(); });

    // TrayIcon stays null when the tray is turned off or not available, and RefreshTray checks for
    // that.
    if (Seams.UseTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon = new KelvaneTray({actShowWindow, actHistory, actSilence15, actSilence60}, actQuit, this);
        connect(TrayIcon, &KelvaneTray::Activated, this, [this] { ShowMainWindow(); });
    }

    // The defaults are applied now so that Notes and Log are set up for checks that arrive before
    // LoadSettings runs.
    Apply(Current);
    Window.AddCheckObserver([this](const CheckRecord& r) { OnCheck(r); });
    Window.AddFirstShowObserver([this] { LoadSettings(); });
    // Assignment replaces any handler already there. The destructor resets it so the monitor keeps
    // no handler bound to this object.
    Window.Monitor().LatchCleared = [this] { OnLatchCleared(); };
    // Runs after the window's own handler of the button, which latches the alarm.
    connect(Window.buAlarmOn, &QPushButton::clicked, this, [this] { OnLocalAlarm(); });
    RefreshTray();
}

KelvaneAdditions::~KelvaneAdditions() {
    Window.Monitor().LatchCleared = nullptr;
}

void KelvaneAdditions::LoadSettings() {
    // An empty name on the window falls back to the default file name.
    const std::string name =
        Window.IniFileName.empty() ? std::string(IniFileNameDefault) : Window.IniFileName;
    std::vector<std::string> problems;
    alerts::AdditionsSettings s;
    // A read that throws becomes one more problem line, and the defaults in s are applied.
    try {
        s = alerts::ReadAdditionsSettings(IniFile::ReadFile(Seams.Folder / name), problems);
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }
    for (const std::string& p : problems) {
        Window.AddErrMsgLine(p);
    }
    Apply(s);
}

void KelvaneAdditions::Apply(const alerts::AdditionsSettings& settings) {
    Current = settings;
    Notes->Enabled = settings.Notifications;
    // Each Apply builds a new log with the current options, replacing the old one.
    if (settings.ReadingsLog) {
        history::ReadingsLogOptions o;
        o.Folder = Seams.Folder;
        o.KeepMonths = settings.ReadingsLogKeepMonths;
        o.UtcOffsetMinutes = Seams.UtcOffsetMinutes;
        Log = std::make_unique<history::ReadingsLog>(o);
    } else {
        Log.reset();
    }
}

int KelvaneAdditions::OffsetOf(double localTime) const {
    return Seams.UtcOffsetMinutes(localTime);
}

void KelvaneAdditions::OnCheck(const CheckRecord& record) {
    Checked = true;
    // Kept so the monitor's Record can report the latest outcome later, for the local alarm and
    // the tray. LastReading changes only on checks that have a reading.
    LastOutcome = record.Outcome;
    if (record.HaveReading) {
        LastReading = record;
    }
    if (Log) {
        const std::string problem = Log->Append(record);
        // Written once when it begins or changes, not at every check while it lasts.
        if (problem != LastLogProblem && !problem.empty()) {
            Window.AddErrMsgLine(problem);
        }
        LastLogProblem = problem;
    }
    Notify(Alerts.OnCheck(record, Window.Monitor().DecimalSeparator));
    RefreshTray();
    // A hidden history window receives nothing. ShowHistory reloads it when it is shown.
    if (HistoryWin && HistoryWin->Widget()->isVisible()) {
        HistoryWin->AddRecord(record, OffsetOf(record.Time));
    }
}

void KelvaneAdditions::OnLatchCleared() {
    Notify(Alerts.OnLatchCleared());
    // Only the timer is stopped here, and the refresh then disables the silence actions, since the
    // latch is gone.
    SilenceEnd->stop();
    RefreshTray();
}

void KelvaneAdditions::OnLocalAlarm() {
    // Connected after the window's own handler of the button, so the record built here already
    // shows the latch.
    Notify(Alerts.OnAlarm(Window.Monitor().Record(LastOutcome), Window.Monitor().DecimalSeparator));
    RefreshTray();
}

void KelvaneAdditions::Silence(int minutes) {
    // Only a latched alarm's beep is silenced: a silence set beforehand would swallow the first
    // minutes of the next alarm.
    if (!Window.Enabled(Ctl::tiBetweenBeeps)) {
        return;
    }
    Window.Monitor().BeepSnooze.Start(minutes);
    // One second past the silence: 15 minutes gives 901000 ms.
    SilenceEnd->start(minutes * 60 * 1000 + 1000);
    RefreshTray();
}

void KelvaneAdditions::ShowMainWindow() {
    Window.showNormal();
    Window.raise();
    Window.activateWindow();
}

void KelvaneAdditions::ShowHistory() {
    // Built on first use. If building fails, HistoryWin stays null and the next call tries again.
    if (!HistoryWin) {
        // Its module is loaded now, at the first use.
        std::string why;
        HistoryWin = MakeHistoryWindow(
            Seams.Folder, [] { return QDateTime::currentMSecsSinceEpoch(); }, &Window, why);
        if (!HistoryWin) {
            Window.AddErrMsgLine("Readings history not shown: " + why);
            return;
        }
    }
    HistoryWin->Reload();
    QWidget* w = HistoryWin->Widget();
    w->show();
    w->raise();
    w->activateWindow();
}

alerts::TrayView KelvaneAdditions::TrayNow() const {
    alerts::TrayInputs in;
    in.Checked = Checked;
    in.Now = Window.Monitor().Record(LastOutcome);
    in.LastReading = LastReading;
    in.SnoozeUntil = Window.Monitor().BeepSnooze.Until();
    in.DecimalSeparator = Window.Monitor().DecimalSeparator;
    return alerts::TrayStatus(in);
}

void KelvaneAdditions::RefreshTray() {
    // The between-beeps control being enabled is taken as the latched state, both for the silence
    // actions and for Silence.
    const bool latched = Window.Enabled(Ctl::tiBetweenBeeps);
    actSilence15->setEnabled(latched);
    actSilence60->setEnabled(latched);
    if (TrayIcon) {
        TrayIcon->Update(TrayNow());
    }
}

void KelvaneAdditions::Notify(const std::vector<alerts::Notification>& list) {
    for (const auto& n : list) {
        Notes->Send(n);
    }
}

} // namespace kel
