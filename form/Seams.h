#pragma once
// The seams between the monitor's logic and the platform. The window supplies the real
// ones; tests supply fakes that they drive by hand.

#include "common/PlatformError.h"

#include <string>

namespace kel {

class Clock {
public:
    virtual ~Clock() = default;
    // Local date-time as days since 1899-12-30.
    virtual double Now() const = 0;
    // 0 to 23, local time.
    virtual int Hour() const = 0;
};

class Sounder {
public:
    virtual ~Sounder() = default;
    // One short alert sound; never blocks.
    virtual void Beep() = 0;
};

class Notices {
public:
    virtual ~Notices() = default;
    // A modal notice captioned "KLV Wy3" with one OK button; returns when it is closed.
    // Timers keep running meanwhile.
    virtual void Notice(const std::string& text) = 0;
    // The default error box for an error that ended an event's handling.
    virtual void ErrorBox(const std::string& message) = 0;
};

} // namespace kel
