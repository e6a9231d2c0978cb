#pragma once
// What sits beside the main window: the readings log, the tray icon, desktop notifications, the
// beep's silence and the history window. It hears of every check and of the latch's changes
// through the window's hooks, and adds its actions to the main window as keyboard shortcuts
// (none of which a control of the window uses), so they stay at hand without a tray.

#include "alerts/AdditionsSettings.h"
#include "alerts/AlertNotifications.h"
#include "alerts/TrayStatus.h"
#include "history/ReadingsLog.h"
#include "monitor/CheckRecord.h"

#include <QDBusConnection>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QTimer;
class THX27f1;

namespace kel {

class Clock;
class DesktopNotifier;
class HistoryPane;
class KelvaneTray;

struct AdditionsSeams {
    // The bus of desktop notifications; when none is given, the session bus, connected at the
    // first notification (connecting may take a while, and the first check need not wait).
    std::optional<QDBusConnection> Bus;
    std::filesystem::path Folder = ".";
    // Creates the tray icon when the desktop offers a tray.
    bool UseTray = true;
    // The offset from UTC of a local date-time, in minutes east; the system's when empty.
    std::function<int(double localTime)> UtcOffsetMinutes;
};

class KelvaneAdditions : public QObject {
    Q_OBJECT
public:
    KelvaneAdditions(THX27f1& window, Clock& clock, AdditionsSeams seams, QObject* parent = nullptr);
    ~KelvaneAdditions() override;

    // Reads the [Kelvane] section of the window's settings file (called at the first show, after
    // the window's own settings); a value that cannot be used goes to the error-messages window.
    void LoadSettings();
    void Apply(const alerts::AdditionsSettings& settings);
    const alerts::AdditionsSettings& Settings() const { return Current; }

    void OnCheck(const CheckRecord& record);
    void OnLatchCleared();
    void OnLocalAlarm();

    // Silences the beep of a latched alarm for the minutes; the panel keeps flashing. Does
    // nothing while the alarm is not latched (the actions are then disabled too).
    void Silence(int minutes);
    void ShowMainWindow();
    void ShowHistory();

    alerts::TrayView TrayNow() const;

    QAction* actShowWindow = nullptr;
    QAction* actHistory = nullptr;
    QAction* actSilence15 = nullptr;
    QAction* actSilence60 = nullptr;
    QAction* actQuit = nullptr;

    KelvaneTray* Tray() const { return TrayIcon; }
    DesktopNotifier* Notifier() const { return Notes; }
    // The history window once it has been shown (HistoryWindow in the tests).
    HistoryPane* History() const { return HistoryWin; }

private:
    void Notify(const std::vector<alerts::Notification>& list);
    void RefreshTray();
    int OffsetOf(double localTime) const;

    THX27f1& Window;
    Clock& Clk;
    AdditionsSeams Seams;
    alerts::AdditionsSettings Current;
    std::unique_ptr<history::ReadingsLog> Log;
    std::string LastLogProblem;
    alerts::AlertNotifications Alerts;
    DesktopNotifier* Notes = nullptr;
    KelvaneTray* TrayIcon = nullptr;
    HistoryPane* HistoryWin = nullptr;
    QTimer* SilenceEnd = nullptr;
    bool Checked = false;
    CheckOutcome LastOutcome = CheckOutcome::Failed;
    std::optional<CheckRecord> LastReading;
};

} // namespace kel
