#pragma once
// Turns the signals that ask a program to end (SIGTERM from a logout, a shutdown or a service
// manager; SIGINT from a terminal; SIGHUP from a closed terminal) into a call on the window thread,
// so the program can close as its "Quit" does, settings saved. The handler itself only writes the
// signal's number into a pipe: everything else happens in the event loop.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kel {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // One at a time in a process: the handlers write into this object's pipe.
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void(int)> OnSignal;
    QSocketNotifier* Notifier = nullptr;
};

} // namespace kel
