#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon started on a Unix socket in a temporary
// folder, so no test talks to the desktop's bus. Stopped when the object goes.

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kel::test {

class PrivateBus {
public:
    PrivateBus() {
        Daemon.setProgram(QStringLiteral("dbus-daemon"));
        Daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                             QStringLiteral("--address=unix:dir=") + Escaped(Dir.path())});
        Daemon.start();
        if (Daemon.waitForStarted(5000) && Daemon.waitForReadyRead(5000)) {
            Address = QString::fromUtf8(Daemon.readLine()).trimmed();
        }
        if (Address.isEmpty()) {
            qWarning("dbus-daemon: %s %s", qPrintable(Daemon.errorString()),
                     Daemon.readAllStandardError().constData());
        }
    }
    ~PrivateBus() {
        for (const QString& name : Names) {
            QDBusConnection::disconnectFromBus(name);
        }
        Daemon.kill();
        Daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ok() const { return !Address.isEmpty(); }
    // A connection of its own to the bus under the given name.
    QDBusConnection Connect(const QString& name) {
        Names.append(name);
        return QDBusConnection::connectToBus(Address, name);
    }

    QString Address;

private:
    // A value in a D-Bus address: bytes outside the plain set are percent-encoded.
    static QString Escaped(const QString& value) {
        QString out;
        for (const char c : value.toUtf8()) {
            const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
            out += plain ? QString(QLatin1Char(c))
                         : QLatin1Char('%') + QStringLiteral("%1").arg(static_cast<unsigned char>(c), 2, 16,
                                                                       QLatin1Char('0'));
        }
        return out;
    }

    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/kelvane-bus-XXXXXX")};
    QProcess Daemon;
    QStringList Names;
};

} // namespace kel::test
