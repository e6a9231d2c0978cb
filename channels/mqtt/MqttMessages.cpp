/*
 * Builds the MQTT topic names and every payload the publisher sends, as plain strings. MakeTopics
 * derives the node and topic paths from the options and host name. DiscoveryMessages and
 * DiscoveryRemovals walk the Entities table to make one config, or one empty removal, per entity.
 * StatePayload turns a check record plus the LatestReading kept across checks into the JSON state.
 * The value templates in the table read keys that StatePayload writes, so a key renamed on one
 * side must be renamed on the other.
 */
#include "MqttMessages.h"

#include "common/DateTime.h"
#include "common/JsonText.h"
#include "common/Text.h"

#include <cstdio>

namespace kel::mqtt {

namespace {

// One discovery entity. Both discovery functions iterate the table below in order, so they always
// produce the same topics.
struct Entity {
    const char* Component; // sensor, binary_sensor
    const char* Object;    // the last part of the unique id and the config topic's object id
    const char* Name;
    // Adds the entity's own members (value template, device class, attributes).
    void (*Members)(json::Object&, const MqttOptions&);
};

const Entity Entities[] = {
    {"sensor", "tture0", "Tture0",
     [](json::Object& o, const MqttOptions& opt) {
         // A unit other than 'F' is announced in degrees Celsius; CheckMqttOptions limits it to C
         // or F.
         o.Add("device_class", "temperature")
             .Add("state_class", "measurement")
             .Add("unit_of_measurement", opt.TemperatureUnit == 'F' ? "\u00B0F" : "\u00B0C")
             .Add("suggested_display_precision", 1)
             .Add("value_template", "{{ value_json.tture0 }}")
             .Add("json_attributes_template", "{{ {'reading_time': value_json.reading_time} | tojson }}");
     }},
    {"sensor", "onoff0", "OnOff0",
     [](json::Object& o, const MqttOptions&) {
         o.Add("state_class", "total_increasing")
             .Add("icon", "mdi:counter")
             .Add("value_template", "{{ value_json.onoff0 }}")
             .Add("json_attributes_template",
                  "{{ {'onoff0_limit': value_json.onoff0_limit, 'reading_time': value_json.reading_time} "
                  "| tojson }}");
     }},
    {"binary_sensor", "alarm_latched", "Alarm latched",
     [](json::Object& o, const MqttOptions&) {
         // The state is derived in the template: a true latched gives ON, anything else OFF.
         o.Add("device_class", "problem")
             .Add("value_template", "{{ 'ON' if value_json.latched else 'OFF' }}")
             .Add("json_attributes_template", "{{ {'cause': value_json.cause} | tojson }}");
     }},
    {"binary_sensor", "reads_failing", "Reads failing",
     [](json::Object& o, const MqttOptions&) {
         o.Add("device_class", "problem")
             .Add("value_template", "{{ 'ON' if value_json.reads_failing else 'OFF' }}")
             .Add(
                 "json_attributes_template",
                 "{{ {'failed_checks': value_json.failed_checks, 'outcome': value_json.outcome} | tojson }}");
     }},
};

// Example: discovery prefix 'disc', node 'lab' and the tture0 entity give
// 'disc/sensor/lab/tture0/config'.
std::string ConfigTopic(const MqttOptions& options, const MqttTopics& topics, const Entity& e) {
    return options.DiscoveryPrefix + "/" + e.Component + "/" + topics.Node + "/" + e.Object + "/config";
}

// The device block shared by every entity. Its identifier depends on the node alone, so all
// entities group under one device as long as the node id stays. The name takes the site converted
// from 8-bit text, else the node id.
std::string DeviceJson(const MqttOptions& options, const MqttTopics& topics) {
    json::Object device;
    device.AddRaw("identifiers", json::Array().Add("kelvane_" + topics.Node).Text())
        .Add("name", "Kelvane " + (options.Site.empty() ? topics.Node : AnsiToUtf8(options.Site)))
        .Add("model", "Kelvane desk");
    if (!options.SoftwareVersion.empty()) {
        device.Add("sw_version", options.SoftwareVersion);
    }
    return device.Text();
}

} // namespace

// Example: prefix 'desk/t' and node 'lab' give base 'desk/t/lab', availability
// 'desk/t/lab/availability' and state 'desk/t/lab/state'.
MqttTopics MakeTopics(const MqttOptions& options, const std::string& hostName) {
    MqttTopics t;
    t.Node = NodeId(options.Site, hostName);
    t.Base = options.TopicPrefix + "/" + t.Node;
    t.Availability = t.Base + "/availability";
    t.State = t.Base + "/state";
    return t;
}

std::string ClientIdFor(const MqttOptions& options, const MqttTopics& topics) {
    return options.ClientId.empty() ? "kelvane-" + topics.Node : options.ClientId;
}

std::vector<MqttMessage> DiscoveryMessages(const MqttOptions& options, const MqttTopics& topics) {
    // Built once and inserted raw into each config.
    const std::string device = DeviceJson(options, topics);
    std::vector<MqttMessage> out;
    for (const Entity& e : Entities) {
        json::Object o;
        o.Add("name", e.Name)
            .Add("unique_id", "kelvane_" + topics.Node + "_" + e.Object)
            .Add("state_topic", topics.State)
            .Add("json_attributes_topic", topics.State)
            .Add("availability_topic", topics.Availability)
            .Add("payload_available", Online)
            .Add("payload_not_available", Offline);
        e.Members(o, options);
        o.AddRaw("device", device).AddRaw("origin", json::Object().Add("name", "Kelvane").Text());
        out.push_back({ConfigTopic(options, topics, e), o.Text()});
    }
    return out;
}

std::vector<MqttMessage> DiscoveryRemovals(const MqttOptions& options, const MqttTopics& topics) {
    std::vector<MqttMessage> out;
    for (const Entity& e : Entities) {
        // An empty payload on a config topic removes that config. The topics match
        // DiscoveryMessages because both use ConfigTopic over the same table.
        out.push_back({ConfigTopic(options, topics, e), ""});
    }
    return out;
}

// Records without a reading leave the previous values and their time in place, so the state keeps
// the last good reading while reads fail.
void LatestReading::Take(const CheckRecord& record) {
    if (record.HaveReading) {
        Have = true;
        Tture0 = record.Tture0;
        OnOff0 = record.OnOff0;
        Time = record.Time;
    }
}

std::string IsoLocalTime(double dt) {
    const DateTimeParts p = DecodeDateTime(dt);
    char text[32];
    // The format yields 19 characters for four-digit fields, well inside the 32-byte buffer.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second);
    return text;
}

std::string StatePayload(const CheckRecord& record, const LatestReading& latest, const MqttOptions& options) {
    json::Object o;
    o.Add("outcome", OutcomeName(record.Outcome));
    if (latest.Have) {
        o.Add("tture0", latest.Tture0)
            .Add("onoff0", static_cast<int64_t>(latest.OnOff0))
            .Add("reading_time", IsoLocalTime(latest.Time));
    } else {
        o.AddNull("tture0").AddNull("onoff0").AddNull("reading_time");
    }
    // The NoOnOff0Limit sentinel means no limit and is written as null rather than a number.
    if (record.OnOff0Limit == NoOnOff0Limit) {
        o.AddNull("onoff0_limit");
    } else {
        o.Add("onoff0_limit", static_cast<int64_t>(record.OnOff0Limit));
    }
    // trigger and cause are 8-bit text converted to UTF-8. reads_failing is derived from
    // FailedChecks: 0 gives false and 3 gives true, and the reads failing entity's template reads
    // it.
    o.Add("trigger", AnsiToUtf8(record.TriggerTture))
        .Add("latched", record.Latched)
        .Add("cause", AnsiToUtf8(record.Cause))
        .Add("failed_checks", static_cast<int64_t>(record.FailedChecks))
        .Add("unchanged_count", record.SameDataSeenCount)
        .Add("reads_failing", record.FailedChecks > 0)
        .Add("time", IsoLocalTime(record.Time));
    if (!options.Site.empty()) {
        o.Add("site", AnsiToUtf8(options.Site));
    }
    return o.Text();
}

} // namespace kel::mqtt
