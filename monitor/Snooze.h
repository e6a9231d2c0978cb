#pragma once
// A silence of the alarm's beep for a stretch of minutes, read off the clock seam. The panel
// keeps flashing meanwhile; the beep comes back by itself when the stretch has passed, and at
// once when the latch is cleared (End). A clock set back before the silence began ends it
// rather than stretching it.

#include "form/Seams.h"

namespace kel {

class Snooze {
public:
    explicit Snooze(const Clock& clock) : Clk(clock) {}

    // Silences from now for the given minutes (a new silence replaces a running one); zero or
    // less ends it.
    void Start(int minutes);
    void End();
    bool Active() const;
    // The local date-time the silence runs until; 0 when none runs.
    double Until() const;

private:
    const Clock& Clk;
    double From = 0;
    double To = 0;
};

} // namespace kel
