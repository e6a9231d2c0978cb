#pragma once
// Which desktop notifications the course of the checks calls for: one when the alarm latches
// (critical, with its cause), replaced by "alarm cleared" when the latch is cleared; one when
// reads start failing, replaced by "reads back" when a page is read again. Each topic keeps one
// live notification on the desktop, replaced as its state changes. A page that flaps between
// failing and read gives one "reads failing" in ReadsHoldBackMinutes: a new spell of failures
// sooner than that after the last one announced is held back (the tray still shows it).

#include "monitor/CheckRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel::alerts {

enum class Urgency : uint8_t { Low = 0, Normal = 1, Critical = 2 };

// What a notification is about: the desktop keeps one live notification for each.
enum class Topic : uint8_t { Alarm = 0, Reads = 1 };

inline constexpr int ReadsHoldBackMinutes = 30;

struct Notification {
    std::string Summary; // in the program's code page
    std::string Body;
    Urgency Level = Urgency::Normal;
    Topic About = Topic::Alarm;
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
    bool FailingAnnounced = false; // this spell of failures was announced
    bool AnnouncedOnce = false;
    double LastFailingAnnounced = 0; // local date-time
};

} // namespace kel::alerts
