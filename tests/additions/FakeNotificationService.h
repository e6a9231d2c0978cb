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
    };
    std::vector<Got> Received;

    // Serves on the connection; false when the bus refused.
    bool Serve(QDBusConnection& bus) {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

public slots:
    uint Notify(const QString& app, uint /*replaces*/, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
        const QVariant urgency = hints.value(QStringLiteral("urgency"));
        Received.push_back({app, summary, body, urgency.isValid() ? urgency.toInt() : -1,
                            urgency.metaType() == QMetaType::fromType<uchar>(), timeout});
        return static_cast<uint>(Received.size());
    }
};

} // namespace kel::test
