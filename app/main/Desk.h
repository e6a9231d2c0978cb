#pragma once
// The composition root: what sits beside the main window, built and wired in one place. The
// window publishes the desk's events on its hub; each part here subscribes to what it needs:
//   the readings log and history window (app/history), the tray icon and desktop notifications
//   (app/tray), the metrics endpoint (app/metrics), the alerts beyond the desk (app/channels); and
//   the settings dialog of [Kelvane] (app/setup), which writes the window's settings file and
//   hands the values to the window (SetOwnSettings, which tells the hub).
// Their actions are the main window's keyboard shortcuts too (none of which a control of the
// window uses), so they stay at hand without a tray.

#include "app/channels/AwayAlerts.h"
#include "app/history/ReadingsHistory.h"
#include "app/metrics/MetricsExport.h"
#include "app/setup/SettingsDialog.h"
#include "app/tray/TrayNotifications.h"
#include "app/trust/CertificateDialog.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QWidget;
class THX27f1;

namespace kel {

struct DeskSeams {
    // The bus of desktop notifications; none: the session bus, connected at the first
    // notification (connecting may take a while, and the first check need not wait).
    std::optional<QDBusConnection> Bus;
    std::filesystem::path Folder = ".";
    // Creates the tray icon when the desktop offers a tray.
    bool UseTray = true;
    // The offset from UTC of a local date-time, in minutes east; the system's when empty.
    std::function<int(double localTime)> UtcOffsetMinutes;
    // The present for the metrics' time stamps, as seconds since 1970; the system's when empty.
    std::function<double()> UnixNow;
    // Reads the page's certificate for the settings dialog and returns the pin the operator
    // accepted; empty: the server certificate dialog (CertificateReader).
    ReadCertificateSeam ReadCertificate;
    // The wall clock the readings log stamps a check with, in milliseconds since 1970-01-01 UTC;
    // the check's own time (the monitor's clock) when empty.
    std::function<int64_t()> WallClockMs;
};

class Desk : public QObject {
    Q_OBJECT
public:
    Desk(THX27f1& window, DeskSeams seams, QObject* parent = nullptr);
    ~Desk() override;

    // Ends the program as the window's close does (settings saved), also when closing the window
    // would only hide it in the tray.
    void Quit();
    // Writes or removes the autostart entry that starts the program in this folder at login.
    void SetStartAtLogin(bool on);

    // Silences the beep of a latched alarm for the minutes; nothing while it is not latched.
    void Silence(int minutes);
    void ShowMainWindow();
    void ShowHistory();
    // "Read the certificate now": reads the certificate of the page the window's address names now
    // (through its proxy, with its name lookup) and returns the key pin the operator accepted. The
    // pinned certificate's copy is kept in the working folder.
    ReadCertificateSeam CertificateReader();
    // The settings dialog of the program's own section, opened once (a second call raises it).
    void ShowSettings();
    SettingsDialog* Settings() const { return SettingsWindow; }

    QAction* actShowWindow = nullptr;
    QAction* actHistory = nullptr;
    QAction* actSilence15 = nullptr;
    QAction* actSilence60 = nullptr;
    QAction* actStartAtLogin = nullptr;
    QAction* actTestAlert = nullptr;
    QAction* actSettings = nullptr;
    QAction* actQuit = nullptr;

    ReadingsHistory& History() { return *Readings; }
    TrayNotifications& Tray() { return *TrayNotes; }
    MetricsExport& Metrics() { return *Export; }
    AwayAlerts& Away() { return *Alerts; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The actions of the tray menu, each also a shortcut of the main window where it has keys.
    void MakeActions();
    // The working folder as an absolute path (the autostart entry and the pinned copy name it).
    std::filesystem::path AbsoluteFolder() const;

    THX27f1& Window;
    std::filesystem::path Folder;
    bool KeepWatchingInTray = false;
    bool Quitting = false;
    Subscription SettingsSub;
    std::unique_ptr<ReadingsHistory> Readings;
    TrayNotifications* TrayNotes = nullptr;
    std::unique_ptr<MetricsExport> Export;
    AwayAlerts* Alerts = nullptr;
    ReadCertificateSeam ReadCertificate;
    QPointer<SettingsDialog> SettingsWindow;
};

} // namespace kel
