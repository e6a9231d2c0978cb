#pragma once
// The desk's topics and the payloads published on them: availability, the JSON state after a
// check, and the Home Assistant discovery configs. Plain values, so that every byte a broker
// receives can be checked without one.

#include "MqttOptions.h"

#include "monitor/CheckRecord.h"

#include <string>
#include <vector>

namespace kel::mqtt {

inline constexpr const char* Online = "online";
inline constexpr const char* Offline = "offline";

struct MqttTopics {
    std::string Node;         // NodeId of the site
    std::string Base;         // <topic prefix>/<node>
    std::string Availability; // <base>/availability: "online", or "offline" (the last will)
    std::string State;        // <base>/state: the JSON state after the latest check
};

MqttTopics MakeTopics(const MqttOptions& options, const std::string& hostName);

// The client id the broker knows the desk by: the one given, else "kelvane-" and the node id.
std::string ClientIdFor(const MqttOptions& options, const MqttTopics& topics);

// A message as it goes to the broker; every one the desk sends is retained, at QoS 1.
struct MqttMessage {
    std::string Topic;
    std::string Payload;
    bool operator==(const MqttMessage&) const = default;
};

// The four discovery configs under <discovery prefix>/<component>/<node>/<object>/config:
// temperature, OnOff0, alarm latched, reads failing. Each names the state and availability
// topics and the one device of the desk; unique ids are "kelvane_<node>_<object>", the same at
// every start.
std::vector<MqttMessage> DiscoveryMessages(const MqttOptions& options, const MqttTopics& topics);
// The same topics with empty payloads: a retained empty message removes the entity from Home
// Assistant and the config from the broker.
std::vector<MqttMessage> DiscoveryRemovals(const MqttOptions& options, const MqttTopics& topics);

// The latest reading, kept through the checks that read nothing, so that the temperature sensor
// keeps its last value (with its time) while the reads fail.
struct LatestReading {
    bool Have = false;
    double Tture0 = 0;
    int32_t OnOff0 = 0;
    double Time = 0;
    void Take(const CheckRecord& record);
};

// The JSON state after a check (one line, UTF-8):
//   {"outcome":"read","tture0":23.5,"onoff0":1234,"reading_time":"2026-12-14T16:20:00",
//    "onoff0_limit":1300,"trigger":"40","latched":false,"cause":"","failed_checks":0,
//    "unchanged_count":0,"reads_failing":false,"time":"2026-12-14T16:20:00","site":"..."}
// tture0, onoff0 and reading_time are null until a first reading, onoff0_limit while there is
// no limit; times are the desk's local wall-clock time; site only when one is set.
std::string StatePayload(const CheckRecord& record, const LatestReading& latest, const MqttOptions& options);

// "YYYY-MM-DDTHH:MM:SS" of a local date-time (days since 1899-12-30).
std::string IsoLocalTime(double dt);

} // namespace kel::mqtt
