#include "Notifier.h"

#include "QtText.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace kel {

DesktopNotifier::DesktopNotifier(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), Bus(std::move(bus)) {}

void DesktopNotifier::Send(const alerts::Notification& n) {
    if (!Enabled) {
        return;
    }
    if (!Bus) {
        Bus = QDBusConnection::sessionBus();
    }
    if (!Bus->isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(n.Level)));
    // A critical notification stays until the operator dismisses it; the others go by the
    // service's own time-out.
    call << QStringLiteral("Kelvane") << uint(0) << QString() << ToQ(n.Summary) << ToQ(n.Body)
         << QStringList() << hints << int(n.Level == alerts::Urgency::Critical ? 0 : -1);
    // The reply, or the error of a bus without the service, is dropped unread.
    auto* watcher = new QDBusPendingCallWatcher(Bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    ++SentCount;
}

} // namespace kel
