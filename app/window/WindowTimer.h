#pragma once
// A timer with the toolkit's semantics: it fires every Interval ms while Enabled, an interval
// of 0 (or less) never fires, setting an equal interval leaves the countdown alone, and a
// different interval restarts it.
//
// The toolkit counts on the monotonic clock, which stops while the machine sleeps: after a resume
// its countdown would still hold the part it had left before the sleep. A timer longer than the
// probe's period therefore looks every ProbeMs whether the machine slept (the boot clock ran on
// without the monotonic clock); when it did, a tick that became due during the sleep comes at
// once and the countdown goes on from it, and one not due yet comes when it is due in real time.
// A wall clock set back or forward changes nothing here.

#include "common/SuspendWatch.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace kel {

class WindowTimer : public QObject {
    Q_OBJECT
public:
    // How often a running timer looks for a sleep; timers of this interval or shorter do not.
    static constexpr int ProbeMs = 2000;

    WindowTimer(int interval, bool enabled, QObject* parent = nullptr);

    // The tick handler.
    std::function<void()> OnTimer;

    bool Enabled() const { return IsEnabled; }
    void SetEnabled(bool on);
    int Interval() const { return Ms; }
    void SetInterval(int ms);

    // Whether ticks are being produced now.
    bool Running() const { return Timer.isActive(); }
    // The milliseconds to the next tick on the toolkit's countdown, -1 when not running.
    int RemainingMs() const { return Timer.remainingTime(); }
    // Whether the sleep probe is running.
    bool Probing() const { return Probe.isActive(); }

    // The probe's look: whether the machine slept since the previous look, and what is due then.
    void LookForSleep();
    // The clocks the sleep watch reads (the system's unless set; a seam for tests). Restarts the
    // countdown of a running timer.
    void SetSleepClocks(SleepClocks clocks);

private:
    void Restart();
    void Tick();

    QTimer Timer;
    QTimer Probe;
    SuspendWatch Watch;
    int Ms = 0;
    bool IsEnabled = false;
    // The boot clock's reading when the next tick is due.
    int64_t DueBootMs = 0;
    // The countdown runs for the rest of an interval cut short by a sleep, not a whole one.
    bool Shortened = false;
};

} // namespace kel
