/*
 * Keeps a silence as the half-open span [From, To) in clock days; a To of 0 marks no silence.
 */
#include "Snooze.h"

namespace kel {

void Snooze::Start(int minutes) {
    if (minutes <= 0) {
        End();
        return;
    }
    From = Clk.Now();
    // For example, 30 minutes add 30/1440 ≈ 0.0208 days.
    To = From + minutes / (24.0 * 60.0);
}

void Snooze::End() {
    From = 0;
    To = 0;
}

bool Snooze::Active() const {
    if (To == 0) {
        return false;
    }
    const double now = Clk.Now();
    return now >= From && now < To;
}

double Snooze::Until() const {
    return Active() ? To : 0;
}

} // namespace kel
