#pragma once
// What the deliveries beyond the desk tell the operator: one line for the error-messages window
// and, while a channel is failing, for the tray tooltip.

#include <string>

namespace kel::channels {

struct CourierNotice {
    enum class Kind {
        Failing,   // a channel (or the heartbeat) keeps failing: told once, until it recovers
        Recovered, // it delivered again
        GaveUp,    // a message was given up on after GiveUpAfter
        Problem,   // the outbox or the set-up
    };
    Kind What = Kind::Problem;
    std::string Channel; // the channel's label ("e-mail", "ntfy", "Gotify", "webhook", "heartbeat"); "" for the outbox
    std::string Line;
};

} // namespace kel::channels
