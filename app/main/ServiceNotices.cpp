#include "ServiceNotices.h"

#include <QTimer>

#include <cstdlib>

#include <systemd/sd-daemon.h>

namespace kel {

std::chrono::milliseconds WatchdogPingInterval(uint64_t timeoutUsec) {
    if (timeoutUsec == 0) {
        return std::chrono::milliseconds(0);
    }
    const uint64_t halfMs = timeoutUsec / 2000;
    return std::chrono::milliseconds(halfMs == 0 ? 1 : static_cast<int64_t>(halfMs));
}

std::string StatusNotice(const std::string& line) {
    std::string notice = "STATUS=" + line;
    for (size_t i = 7; i < notice.size(); ++i) {
        const auto b = static_cast<unsigned char>(notice[i]);
        if (b < 0x20 || b == 0x7F) {
            notice[i] = ' ';
        }
    }
    return notice;
}

bool TellServiceManager(const std::string& notice) {
    // The variables stay set: the pings later need them again.
    return sd_notify(0, notice.c_str()) > 0;
}

ServiceNotices::ServiceNotices(QObject* parent) : QObject(parent) {
    uint64_t usec = 0;
    // Only when a manager listens and asks it of this very process (WATCHDOG_PID, when set, is
    // ours).
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket != nullptr && socket[0] != '\0' && sd_watchdog_enabled(0, &usec) > 0) {
        Interval = WatchdogPingInterval(usec);
    }
}

void ServiceNotices::Ready() {
    if (ReadySent) {
        return;
    }
    ReadySent = true;
    TellServiceManager("READY=1");
    if (Interval.count() > 0 && Pings == nullptr) {
        Pings = new QTimer(this);
        // A precise timer: a coarse one may fire up to 5 % late, eating into the margin.
        Pings->setTimerType(Qt::PreciseTimer);
        Pings->setInterval(Interval);
        connect(Pings, &QTimer::timeout, this, [] { TellServiceManager("WATCHDOG=1"); });
        Pings->start();
        TellServiceManager("WATCHDOG=1");
    }
}

void ServiceNotices::Stopping() {
    TellServiceManager("STOPPING=1");
}

void ServiceNotices::KeepStartWaiting(std::chrono::milliseconds every) {
    const std::string notice =
        "EXTEND_TIMEOUT_USEC=" +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(every * 3).count());
    if (!TellServiceManager(notice) || Extend != nullptr) {
        return; // no manager listens (or it is asked already)
    }
    Extend = new QTimer(this);
    Extend->setInterval(every);
    connect(Extend, &QTimer::timeout, this, [notice] { TellServiceManager(notice); });
    Extend->start();
}

bool ServiceNotices::Pinging() const {
    return Pings != nullptr && Pings->isActive();
}

} // namespace kel
