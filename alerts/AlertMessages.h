#pragma once
// The words of the messages that go beyond the desk: a one-line title and a plain-text body for
// each event, the same for every channel (the channels add their own framing: mail headers, push
// priority, the webhook's JSON members).

#include "AlertEvents.h"

#include <string>
#include <string_view>

namespace kel::alerts {

enum class AlertSeverity : uint8_t { Info = 0, Warning = 1, Critical = 2 };

struct AlertText {
    std::string Title; // UTF-8, one line, no control characters
    std::string Body;  // UTF-8, lines ended by LF, the last one too
    AlertSeverity Severity = AlertSeverity::Info;
    bool operator==(const AlertText&) const = default;
};

// site: the operator's name for the building (UTF-8); "" gives "the building". The cause and the
// trigger text of the state are in the program's code page and are converted here.
AlertText ComposeAlert(const AlertEvent& event, std::string_view site, char decimalSeparator = '.');

// "2026-12-14 17:13:57" of a local date-time.
std::string LocalStamp(double localTime);

// A text fit for one header line or title: control characters become spaces, runs of blanks one
// blank, and the ends are trimmed.
std::string OneLine(std::string_view utf8);

} // namespace kel::alerts
