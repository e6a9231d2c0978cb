#pragma once
// Notices to the service manager that started the desk (the notify protocol, through libsystemd's
// sd_notify), when one did (NOTIFY_SOCKET): "ready" once the window has first been shown, a
// status line, "stopping" at a close asked for, and the watchdog's pings. The pings come from the
// window thread's own event loop, at half the time-out the manager gives (WATCHDOG_USEC), and only
// when it gives one: a window thread that hangs sends none, and the manager ends the desk and
// starts it again. Without a manager every notice is a no-op and no timer runs.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <string>

class QTimer;

namespace kel {

// The pings' interval for the manager's watchdog time-out: half of it, in whole milliseconds and
// at least 1; 0 (no pings) for no time-out.
std::chrono::milliseconds WatchdogPingInterval(uint64_t timeoutUsec);

// "STATUS=" and the line, each control character (a line end would start another assignment)
// made a space.
std::string StatusNotice(const std::string& line);

// Sends one notice ("READY=1", "STATUS=..."), when a manager listens. False when it was not sent
// (no manager, or the socket refused it).
bool TellServiceManager(const std::string& notice);

class ServiceNotices : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotices(QObject* parent = nullptr);

    // The desk is up: READY=1, once (later calls send nothing), and the pings start when the
    // manager asks for them. Called from the window thread's event loop after the first show.
    void Ready();
    // STOPPING=1: the desk closes because it was asked to, not because it failed.
    void Stopping();
    // While a start waits on the operator (a box that says why it cannot go on): asks the manager
    // now and then, from the event loop, to wait a little longer (EXTEND_TIMEOUT_USEC, three
    // periods each time), so that it neither ends the start at its time-out nor starts it again.
    void KeepStartWaiting(std::chrono::milliseconds every = std::chrono::seconds(10));
    // The interval of the pings once ready; 0 when the manager asks for none.
    std::chrono::milliseconds PingInterval() const { return Interval; }
    bool Pinging() const;

private:
    std::chrono::milliseconds Interval{0};
    bool ReadySent = false;
    QTimer* Pings = nullptr;
    QTimer* Extend = nullptr;
};

} // namespace kel
