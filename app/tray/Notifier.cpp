/*
 * Sends each notification as an asynchronous Notify call on the bus, with at most one call in
 * flight per topic. Send drops a notification while disabled or without a connected bus, and parks
 * it behind a topic's unanswered call. Call passes the topic's last id so that the service
 * replaces that notification. Its reply handler stores the new id and then sends the parked one.
 */
#include "Notifier.h"

#include "app/platform/QtText.h"
#include "common/Program.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kel {

DesktopNotifier::DesktopNotifier(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), Bus(std::move(bus)) {}

void DesktopNotifier::Send(const alerts::Notification& n) {
    if (!Enabled) {
        return;
    }
    // The bus is looked up only here and kept, and later sends reuse the same connection.
    if (!Bus) {
        Bus = QDBusConnection::sessionBus();
    }
    if (!Bus->isConnected()) {
        return;
    }
    // Topics holds two states, so n.About is used as an index of 0 or 1.
    TopicState& t = Topics[static_cast<int>(n.About)];
    if (t.InFlight) {
        // A newer notification overwrites one already waiting, so only the latest is sent once the
        // reply comes.
        t.Waiting = n;
        return;
    }
    Call(n);
}

void DesktopNotifier::Call(const alerts::Notification& n) {
    const int topic = static_cast<int>(n.About);
    TopicState& t = Topics[topic];
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The level's numeric value goes as the byte the urgency hint takes.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(n.Level)));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntryId));
    // A critical notification stays until the operator dismisses it; the others go by the
    // service's own time-out.
    call << QString::fromLatin1(ProgramName) << t.LastId << QString::fromLatin1(DesktopEntryId) << ToQ(n.Summary)
         << ToQ(n.Body) << QStringList() << hints << int(n.Level == alerts::Urgency::Critical ? 0 : -1);
    // Set before the call, so that Sends until the reply is handled wait in Waiting.
    t.InFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(Bus->asyncCall(call), this);
    // The handler looks the topic up again by index, and the watcher is released after it runs.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, topic, watcher] {
        watcher->deleteLater();
        TopicState& s = Topics[topic];
        s.InFlight = false;
        const QDBusPendingReply<uint> reply = *watcher;
        // Without an answer (no service) the next one comes as a new notification.
        s.LastId = reply.isValid() ? reply.value() : 0;
        // A parked notification is dropped if notifications were disabled while the call was
        // unanswered.
        if (s.Waiting) {
            const alerts::Notification next = *s.Waiting;
            s.Waiting.reset();
            if (Enabled) {
                Call(next);
            }
        }
    });
    // Counts calls handed to the bus, whether or not the service ever answers.
    ++SentCount;
}

} // namespace kel
