/*
 * Builds what sits beside the main window and joins it to the window's event hub and actions. The
 * constructor makes the actions first, because the tray takes them. It then creates the readings
 * history, tray, metrics export and away alerts in that order. The event filter reads the
 * KeepWatchingInTray setting and the Quitting flag that Quit sets, and decides whether a close
 * ends the program or only hides the window. The certificate reader and the settings dialog read
 * the window's current fields when they are used, not when they are built.
 */
#include "Desk.h"

#include "Autostart.h"

#include "app/setup/SettingsDialog.h"
#include "app/window/HX27u1.h"
#include "common/FileNames.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>

namespace kel {

Desk::Desk(THX27f1& window, DeskSeams seams, QObject* parent)
    : QObject(parent), Window(window), Folder(seams.Folder), ReadCertificate(std::move(seams.ReadCertificate)) {
    MakeActions();

    EventHub& hub = Window.Hub();
    // The parts' error lines all go to the window's error-messages list through this lambda, which
    // captures this.
    auto errorLine = [this](const std::string& line) { Window.AddErrMsgLine(line); };
    // Subscribed in this order, so each check is logged before it is announced and exported.
    Readings = std::make_unique<ReadingsHistory>(
        hub, ReadingsHistorySeams{seams.Folder, seams.UtcOffsetMinutes, errorLine, &Window, seams.WallClockMs});
    // The tray and the away alerts are created with this Desk as their parent argument and are
    // held as plain pointers. The readings history and the metrics export are owned through
    // unique_ptr.
    TrayNotes = new TrayNotifications(hub, Window.Monitor(),
                                      TrayActions{{actShowWindow, actHistory, actSilence15, actSilence60,
                                                   actTestAlert, actStartAtLogin, actSettings},
                                                  actQuit,
                                                  {actSilence15, actSilence60}},
                                      std::move(seams.Bus), seams.UseTray, this);
    connect(TrayNotes, &TrayNotifications::Activated, this, [this] { ShowMainWindow(); });
    // An empty UnixNow selects the constructor without a clock, leaving MetricsExport to its own
    // present.
    Export = seams.UnixNow ? std::make_unique<MetricsExport>(hub, errorLine, std::move(seams.UnixNow))
                           : std::make_unique<MetricsExport>(hub, errorLine);
    Alerts = new AwayAlerts(hub, Window.Monitor(),
                            AwayAlertsSeams{seams.Folder, errorLine,
                                            [this](const std::string& line) { Window.AddDisplayLine(line); }},
                            this);
    connect(actTestAlert, &QAction::triggered, this, [this] { Alerts->SendTestAlert(); });
    // The tray hears of failing channels only through this signal, and reads Alerts->Failing()
    // each time it fires.
    connect(Alerts, &AwayAlerts::FailingChanged, this, [this] { TrayNotes->SetChannelsFailing(Alerts->Failing()); });
    // Until the first SettingsChanged, this stays false, so closing the window really closes it.
    SettingsSub = hub.SettingsChanged.Subscribe([this](const KelvaneSettings& s) {
        KeepWatchingInTray = s.KeepWatchingInTray;
    });
    // The filter sees the window's close event before the window itself handles it.
    Window.installEventFilter(this);
}

std::filesystem::path Desk::AbsoluteFolder() const {
    std::error_code ec;
    // On failure the error_code overload yields an empty path instead of throwing.
    // lexically_normal drops dot parts: "." in /home/op gives /home/op/ rather than /home/op/.
    return std::filesystem::absolute(Folder, ec).lexically_normal();
}

ReadCertificateSeam Desk::CertificateReader() {
    // The folder is fixed when the reader is made; the lambda below reads the window's fields each
    // time it runs.
    const std::filesystem::path folder = AbsoluteFolder();
    return MakeCertificateReader(
        [this] {
            CertificateProbeOptions o = ProbeOptionsFor(Window.Fetch().Request);
            // What the window holds at the click, not what the last check used.
            o.Url = Window.Text(Ctl::URLEdit);
            o.Proxy = Window.Text(Ctl::ProxyHostEdit);
            o.ProxyPort = Window.Text(Ctl::ProxyPortEdit);
            o.Lookup = &Window.Lookup();
            return o;
        },
        (folder / PinnedCertificateFileName).string());
}

void Desk::Quit() {
    // Set before close, so the event filter lets this close through even when the window would
    // otherwise hide in the tray.
    Quitting = true;
    if (!Window.close()) {
        Quitting = false; // the save failed and the window stays: a later close tries again
    }
}

void Desk::SetStartAtLogin(bool on) {
    const std::filesystem::path folder = AbsoluteFolder();
    // The entry names this executable's full path and the absolute folder, so login starts it in
    // the same folder whatever folder it was started from.
    const std::string why =
        SetAutostart(on, QCoreApplication::applicationFilePath().toStdString(), folder.string());
    if (!why.empty()) {
        Window.AddErrMsgLine(why);
    }
    // The check mark is read back from disk, so a failed switch leaves the action showing the
    // entry's real state.
    actStartAtLogin->setChecked(AutostartOn());
}

bool Desk::eventFilter(QObject* watched, QEvent* e) {
    // With a tray to come back from, and when the settings ask for it, closing the window hides it
    // and the checks go on; its settings are saved as at any close.
    if (watched == &Window && e->type() == QEvent::Close && KeepWatchingInTray && !Quitting &&
        TrayNotes->Tray() != nullptr) {
        try {
            // The close's saving runs here by hand; an exception from it goes to the error list
            // instead of out through Qt's event dispatch.
            Window.FormClose();
        } catch (const std::exception& ex) {
            Window.AddErrMsgLine(ex.what());
        }
        // ignore() keeps the window open, and returning true stops the event before the window
        // sees it.
        e->ignore();
        Window.hide();
        return true;
    }
    return QObject::eventFilter(watched, e);
}

Desk::~Desk() = default;

void Desk::MakeActions() {
    auto action = [this](const char* name, const QString& text, const QKeySequence& keys) {
        // Each action belongs to the window. One with keys is also added to the window with
        // WindowShortcut, so its keys work while the window is active; one without keys has no
        // shortcut.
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
    actStartAtLogin = action("actStartAtLogin", QStringLiteral("Start at login"),
                             QKeySequence(QStringLiteral("Ctrl+Shift+L")));
    actStartAtLogin->setCheckable(true);
    // The first check mark comes from whether the entry file exists, so an entry made outside the
    // program shows as on.
    actStartAtLogin->setChecked(AutostartOn());
    actTestAlert = action("actTestAlert", QStringLiteral("Send a test alert"),
                          QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    // Ctrl+, : the desktops' usual keys for a program's settings, used by no control of the window.
    actSettings = action("actSettings", QStringLiteral("Settings..."), QKeySequence(QStringLiteral("Ctrl+,")));
    actQuit = action("actQuit", QStringLiteral("Quit"), {});
    connect(actShowWindow, &QAction::triggered, this, [this] { ShowMainWindow(); });
    connect(actHistory, &QAction::triggered, this, [this] { ShowHistory(); });
    connect(actSilence15, &QAction::triggered, this, [this] { Silence(15); });
    connect(actSilence60, &QAction::triggered, this, [this] { Silence(60); });
    connect(actStartAtLogin, &QAction::triggered, this, [this](bool on) { SetStartAtLogin(on); });
    connect(actSettings, &QAction::triggered, this, [this] { ShowSettings(); });
    // The window's own close: its settings are written as on any other close.
    connect(actQuit, &QAction::triggered, this, [this] { Quit(); });
}

void Desk::Silence(int minutes) {
    Window.SilenceBeep(minutes);
}

void Desk::ShowMainWindow() {
    Window.showNormal();
    Window.raise();
    Window.activateWindow();
}

void Desk::ShowHistory() {
    Readings->Show();
}

void Desk::ShowSettings() {
    // The QPointer turns null once the dialog has closed and deleted itself (WA_DeleteOnClose).
    // The next call then builds a fresh dialog from the window's current settings; while the
    // dialog is open, it is only shown and raised again.
    if (!SettingsWindow) {
        SettingsDialogOptions o;
        o.SettingsFile = Window.IniFileName.empty() ? std::string(IniFileNameDefault) : Window.IniFileName;
        o.Values = Window.OwnSettings();
        o.Apply = [this](const KelvaneSettings& s) { Window.SetOwnSettings(s); };
        // An injected reader wins; otherwise the reader reads the address, proxy and port the
        // window holds at the click.
        o.ReadCertificate = ReadCertificate ? ReadCertificate : CertificateReader();
        o.StartAtLogin = AutostartOn();
        o.SetStartAtLogin = [this](bool on) { SetStartAtLogin(on); };
        o.DecimalSeparator = Window.Monitor().DecimalSeparator;
        SettingsWindow = new SettingsDialog(std::move(o), &Window);
        SettingsWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    SettingsWindow->show();
    SettingsWindow->raise();
    SettingsWindow->activateWindow();
}

} // namespace kel
