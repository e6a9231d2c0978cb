#include "WindowTimer.h"

#include <utility>

namespace kel {

WindowTimer::WindowTimer(int interval, bool enabled, QObject* parent)
    : QObject(parent), Ms(interval), IsEnabled(enabled) {
    // Precise: a coarse timer may drift by 5% of a long check interval.
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, [this] { Tick(); });
    // The probe only needs to come within a few seconds of a resume.
    Probe.setTimerType(Qt::CoarseTimer);
    connect(&Probe, &QTimer::timeout, this, [this] { LookForSleep(); });
    Restart();
}

void WindowTimer::SetEnabled(bool on) {
    if (on == IsEnabled) {
        return;
    }
    IsEnabled = on;
    Restart();
}

void WindowTimer::SetInterval(int ms) {
    if (ms == Ms) {
        return;
    }
    Ms = ms;
    Restart();
}

void WindowTimer::SetSleepClocks(SleepClocks clocks) {
    Watch = SuspendWatch(std::move(clocks));
    Restart();
}

void WindowTimer::Restart() {
    Timer.stop();
    Probe.stop();
    Shortened = false;
    if (IsEnabled && Ms > 0) {
        Timer.start(Ms);
        DueBootMs = Watch.BootNowMs() + Ms;
        if (Ms > ProbeMs) {
            Watch.Look(); // a sleep before this countdown began is not its business
            Probe.start(ProbeMs);
        }
    }
}

void WindowTimer::Tick() {
    // The bookkeeping comes first: the handler may change the interval or stop the timer.
    if (Shortened) {
        Shortened = false;
        Timer.start(Ms);
    }
    DueBootMs = Watch.BootNowMs() + Ms;
    if (OnTimer) {
        OnTimer();
    }
}

void WindowTimer::LookForSleep() {
    const int64_t slept = Watch.Look();
    if (slept == 0 || !Timer.isActive()) {
        return;
    }
    const int64_t now = Watch.BootNowMs();
    if (now >= DueBootMs) {
        // The tick fell due while the machine slept: it comes now, and the next a whole interval
        // later (one tick for the sleep, however many intervals it lasted).
        Shortened = false;
        Timer.start(Ms);
        DueBootMs = now + Ms;
        if (OnTimer) {
            OnTimer();
        }
        return;
    }
    // Not due yet: the countdown is what is left in real time, then whole intervals again.
    Timer.start(static_cast<int>(DueBootMs - now));
    Shortened = true;
}

} // namespace kel
