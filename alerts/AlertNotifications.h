#pragma once
// Which desktop notifications the course of the checks calls for: one when the alarm latches
// (critical, with its cause), one when reads start failing, one when the latch is cleared.

#include "monitor/CheckRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel::alerts {

enum class Urgency : uint8_t { Low = 0, Normal = 1, Critical = 2 };

struct Notification {
    std::string Summary; // in the program's code page
    std::string Body;
    Urgency Level = Urgency::Normal;
    bool operator==(const Notification&) const = default;
};

class AlertNotifications {
public:
    // After each check, with what it came to.
    std::vector<Notification> OnCheck(const CheckRecord& record, char decimalSeparator = '.');
    // The alarm latched outside a check (the local alarm button), with the state then.
    std::vector<Notification> OnAlarm(const CheckRecord& state, char decimalSeparator = '.');
    // The operator cleared the latch.
    std::vector<Notification> OnLatchCleared();

private:
    bool Latched = false;
    bool Failing = false;
};

} // namespace kel::alerts
