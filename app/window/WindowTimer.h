#pragma once
// A timer with the toolkit's semantics: it fires every Interval ms while Enabled, an interval
// of 0 (or less) never fires, setting an equal interval leaves the countdown alone, and a
// different interval restarts it.

#include <QObject>
#include <QTimer>

#include <functional>

namespace kel {

class WindowTimer : public QObject {
    Q_OBJECT
public:
    WindowTimer(int interval, bool enabled, QObject* parent = nullptr);

    // The tick handler.
    std::function<void()> OnTimer;

    bool Enabled() const { return IsEnabled; }
    void SetEnabled(bool on);
    int Interval() const { return Ms; }
    void SetInterval(int ms);

    // Whether ticks are being produced now.
    bool Running() const { return Timer.isActive(); }

private:
    void Restart();

    QTimer Timer;
    int Ms = 0;
    bool IsEnabled = false;
};

} // namespace kel
