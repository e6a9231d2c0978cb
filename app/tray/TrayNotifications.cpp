/*
 * Ties the hub's events to the tray icon and the desktop notifier. Each subscribed event first
 * updates the small state kept here: whether a check has come, its outcome, the last reading and
 * the silence timer. It hands any notifications AlertNotifications derives from the event to
 * DesktopNotifier, then calls Refresh. Refresh enables the latched-only actions and rebuilds the
 * tray view from the monitor through TrayNow.
 */
#include "TrayNotifications.h"

#include "Notifier.h"
#include "TrayIcon.h"

#include <QAction>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kel {

TrayNotifications::TrayNotifications(EventHub& hub, const Monitor& monitor, TrayActions actions,
                                     std::optional<QDBusConnection> bus, bool useTray, QObject* parent)
    : QObject(parent), Mon(monitor), Actions(std::move(actions)) {
    // Both are children of this object and are deleted with it.
    Notes = new DesktopNotifier(std::move(bus), this);
    SilenceEnd = new QTimer(this);
    SilenceEnd->setSingleShot(true);
    connect(SilenceEnd, &QTimer::timeout, this, [this] { Refresh(); });
    // Without a tray TrayIcon stays null, and each later use checks it.
    if (useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon = new KelvaneTray(Actions.Menu, Actions.Quit, this);
        connect(TrayIcon, &KelvaneTray::Activated, this, &TrayNotifications::Activated);
    }

    Subs.push_back(hub.Check.Subscribe([this](const CheckRecord& r) {
        Checked = true;
        LastOutcome = r.Outcome;
        // A check without a reading keeps the earlier reading for the tooltip, while its outcome
        // still replaces LastOutcome.
        if (r.HaveReading) {
            LastReading = r;
        }
        Notify(Alerts.OnCheck(r, Mon.DecimalSeparator));
        Refresh();
    }));
    Subs.push_back(hub.LatchSet.Subscribe([this](const CheckRecord& r) {
        Notify(Alerts.OnAlarm(r, Mon.DecimalSeparator));
        Refresh();
    }));
    Subs.push_back(hub.LatchCleared.Subscribe([this] {
        Notify(Alerts.OnLatchCleared());
        // The latch ended, so no silence line is left to take down later.
        SilenceEnd->stop();
        Refresh();
    }));
    Subs.push_back(hub.Silenced.Subscribe([this](double until) {
        // The tray's line about the silence goes when it ends (a second late, to be past it).
        const double ms = (until - Mon.Record(LastOutcome).Time) * 86400000.0;
        SilenceEnd->start(static_cast<int>(std::lround(std::max(0.0, ms))) + 1000);
        Refresh();
    }));
    Subs.push_back(hub.SettingsChanged.Subscribe([this](const KelvaneSettings& s) {
        Notes->Enabled = s.Notifications;
        if (TrayIcon) {
            // The building's name as the alerts give it, or as the metrics or MQTT do.
            TrayIcon->SetSite(!s.AlertSite.empty() ? s.AlertSite : !s.MetricsSite.empty() ? s.MetricsSite : s.MqttSite);
        }
    }));
    // Sets the latched-only actions and the tray's first view before any event has come.
    Refresh();
}

TrayNotifications::~TrayNotifications() = default;

// Builds a fresh view from the monitor and the state kept here at each call; nothing is cached.
alerts::TrayView TrayNotifications::TrayNow() const {
    alerts::TrayInputs in;
    in.Checked = Checked;
    in.Now = Mon.Record(LastOutcome);
    in.LastReading = LastReading;
    in.SnoozeUntil = Mon.BeepSnooze.Until();
    in.DecimalSeparator = Mon.DecimalSeparator;
    in.ChannelsFailing = ChannelsFailing;
    return alerts::TrayStatus(in);
}

void TrayNotifications::SetChannelsFailing(std::vector<std::string> channels) {
    ChannelsFailing = std::move(channels);
    Refresh();
}

void TrayNotifications::Refresh() {
    const bool latched = Mon.Latched();
    // Each of these actions is enabled exactly while the monitor is latched.
    for (QAction* a : Actions.WhileLatched) {
        a->setEnabled(latched);
    }
    if (TrayIcon) {
        TrayIcon->Update(TrayNow());
    }
}

void TrayNotifications::Notify(const std::vector<alerts::Notification>& list) {
    for (const auto& n : list) {
        Notes->Send(n);
    }
}

} // namespace kel
