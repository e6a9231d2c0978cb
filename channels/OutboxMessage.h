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

OutboxMessage MakeOutboxMessage(const alerts::AlertEvent& event, const DeliveryOptions& options, const std::string& id,
                                int64_t createdUtc);

// "2026-12-14T17:13:57+01:00": a local date-time with the zone's offset then.
std::string LocalIso8601(double localTime);
// "Mon, 14 Dec 2026 16:13:57 +0000".
std::string MailDate(int64_t utcSeconds);

// The whole mail (headers and body, CRLF line ends) for the given options.
std::string MailText(const OutboxMessage& message, const MailOptions& mail);

} // namespace kel::channels
