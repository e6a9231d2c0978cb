#pragma once
// One alert as it waits in the outbox and goes out: composed once when the event arises, so that
// a message sent again after a restart is the same message, with the same event id.

#include "ChannelOptions.h"
#include "alerts/AlertEvents.h"

#include <cstdint>
#include <string>

namespace kel::channels {

// The webhook body's version: bumped when a member changes meaning or goes.
inline constexpr int WebhookVersion = 1;

struct OutboxMessage {
    std::string Id;         // the event id receivers deduplicate by
    std::string Event;      // alerts::AlertEventName
    int64_t CreatedUtc = 0; // seconds since 1970 (UTC) the message was made
    int Severity = 0;       // alerts::AlertSeverity
    std::string Title;      // UTF-8, one line
    std::string Body;       // UTF-8, LF line ends
    std::string Json;       // the webhook body
    bool operator==(const OutboxMessage&) const = default;
};

// A new event id: the UTC time and 64 random bits, "20261214T161357Z-3f9a0c2e5b7d1a48".
std::string NewEventId(int64_t utcSeconds);

OutboxMessage MakeOutboxMessage(const alerts::AlertEvent& event, const DeliveryOptions& options,
                                const std::string& id, int64_t createdUtc);

// A message goes out as made while it is fresh; from this age on, it says how late it is.
inline constexpr int64_t LateAfterSeconds = 3600;

// "sent 5 hours late", "sent 3 days late" (whole hours below two days, whole days from then on);
// "" below LateAfterSeconds.
std::string LateWords(int64_t ageSeconds);

// The message as it goes out at nowUtc: when it is older than LateAfterSeconds, its title (and
// so the mail's subject and the push title) ends in "(sent 3 days late)", in the webhook body's
// "title" and "text" too. The event id, time and body stay as they were made.
OutboxMessage AsSentAt(const OutboxMessage& message, int64_t nowUtc);

// "2026-12-14T17:13:57+01:00": a local date-time with the zone's offset then.
std::string LocalIso8601(double localTime);
// "Mon, 14 Dec 2026 16:13:57 +0000".
std::string MailDate(int64_t utcSeconds);

// The whole mail (headers and body, CRLF line ends) for the given options.
std::string MailText(const OutboxMessage& message, const MailOptions& mail);

} // namespace kel::channels
