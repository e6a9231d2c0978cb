#pragma once
// The tray icon and the desktop notifications: both follow the desk's events on the hub (each
// check, the latch set and cleared, the beep silenced, the program's own settings). The state
// they show is the monitor's, read through a const reference; nothing here changes the window.

#include "alerts/AlertNotifications.h"
#include "alerts/TrayStatus.h"
#include "app/hub/EventHub.h"
#include "monitor/Monitor.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>

#include <optional>
#include <vector>

class QAction;
class QTimer;

namespace kel {

class DesktopNotifier;
class KelvaneTray;

struct TrayActions {
    QList<QAction*> Menu;      // the tray menu's entries, in order
    QAction* Quit = nullptr;   // last, after a separator
    QList<QAction*> WhileLatched; // enabled only while the alarm is latched (the silences)
};

class TrayNotifications : public QObject {
    Q_OBJECT
public:
    // bus: the bus of desktop notifications; none: the session bus, connected at the first
    // notification. useTray: creates the tray icon when the desktop offers a tray.
    TrayNotifications(EventHub& hub, const Monitor& monitor, TrayActions actions,
                      std::optional<QDBusConnection> bus, bool useTray, QObject* parent = nullptr);
    ~TrayNotifications() override;

    alerts::TrayView TrayNow() const;
    // The alert channels that keep failing, named in the tooltip until they recover.
    void SetChannelsFailing(std::vector<std::string> channels);
    KelvaneTray* Tray() const { return TrayIcon; }
    DesktopNotifier* Notifier() const { return Notes; }

signals:
    // A click on the tray icon itself.
    void Activated();

private:
    void Notify(const std::vector<alerts::Notification>& list);
    void Refresh();

    const Monitor& Mon;
    TrayActions Actions;
    alerts::AlertNotifications Alerts;
    DesktopNotifier* Notes = nullptr;
    KelvaneTray* TrayIcon = nullptr;
    QTimer* SilenceEnd = nullptr;
    bool Checked = false;
    CheckOutcome LastOutcome = CheckOutcome::Failed;
    std::optional<CheckRecord> LastReading;
    std::vector<std::string> ChannelsFailing;
    std::vector<Subscription> Subs;
};

} // namespace kel
