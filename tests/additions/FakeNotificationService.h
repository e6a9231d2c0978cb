#pragma once
// The notification service as a desktop runs it, reduced to recording what it is sent.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace kel::test {

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Got {
        QString App, Summary, Body;
        int Urgency = -1;
        bool UrgencyIsByte = false; // sent as the D-Bus byte the service expects
        int Timeout = 0;
        uint Replaces = 0; // the id of the notification this one replaces; 0: a new one
        uint Id = 0;       // the id the service gave it
        QString Icon;
        QString DesktopEntry; // the hint naming the program's desktop entry
    };
    std::vector<Got> Received;

    // Serves on the connection; false when the bus refused.
    bool Serve(QDBusConnection& bus) {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

public slots:
    // As a real service: a notification that replaces one keeps that one's id.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
        const QVariant urgency = hints.value(QStringLiteral("urgency"));
        const uint id = replaces != 0 ? replaces : ++LastId;
        Received.push_back({app, summary, body, urgency.isValid() ? urgency.toInt() : -1,
                            urgency.metaType() == QMetaType::fromType<uchar>(), timeout, replaces, id, icon,
                            hints.value(QStringLiteral("desktop-entry")).toString()});
        return id;
    }

private:
    uint LastId = 0;
};

} // namespace kel::test
