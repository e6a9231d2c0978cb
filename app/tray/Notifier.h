#pragma once
// Desktop notifications through the freedesktop notification service on a D-Bus session bus
// (org.freedesktop.Notifications). The call is asynchronous, so a slow or absent service never
// holds up the window; when no service answers, nothing is shown and nothing is reported.
// Without a bus given, the session bus is connected at the first notification.
// One live notification per topic (alerts::Topic): each replaces the topic's last one, by the id
// the service gave it. While a topic's call is unanswered, its next notification waits (only the
// latest), so that it can replace the one before.

#include "alerts/AlertNotifications.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace kel {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(std::optional<QDBusConnection> bus, QObject* parent = nullptr);

    bool Enabled = true;

    void Send(const alerts::Notification& n);

    // Notifications handed to the bus this run (for the tray's and the tests' use).
    int Sent() const { return SentCount; }

private:
    struct TopicState {
        uint LastId = 0;
        bool InFlight = false;
        std::optional<alerts::Notification> Waiting;
    };
    void Call(const alerts::Notification& n);

    std::optional<QDBusConnection> Bus;
    int SentCount = 0;
    TopicState Topics[2];
};

} // namespace kel
