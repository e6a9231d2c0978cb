#include "WindowTimer.h"

namespace kel {

WindowTimer::WindowTimer(int interval, bool enabled, QObject* parent)
    : QObject(parent), Ms(interval), IsEnabled(enabled) {
    // Precise: a coarse timer may drift by 5% of a long check interval.
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (OnTimer) {
            OnTimer();
        }
    });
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

void WindowTimer::Restart() {
    Timer.stop();
    if (IsEnabled && Ms > 0) {
        Timer.start(Ms);
    }
}

} // namespace kel
