// The MQTT options' checks, the desk's node id and topics, and every payload byte for byte,
// without a broker.
#include "channels/mqtt/MqttMessages.h"
#include "channels/mqtt/MqttOptions.h"
#include "channels/mqtt/MqttPublisher.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kel::mqtt {
namespace {

MqttOptions Usable() {
    MqttOptions o;
    o.Host = "broker.lan";
    return o;
}

// Catches an unsafe or unusable value that would be taken (a password sent in the clear, a
// wildcard or '$' in a topic prefix, a CA file that TLS would never use) and a usable one refused.
TEST(MqttOptions, ProblemsByTable) {
    struct Case {
        const char* Name;
        std::function<void(MqttOptions&)> Change;
        std::vector<std::string> Expected;
    };
    const std::string off = "; MQTT stays off";
    const std::string prefixRule = ": not a topic prefix (levels of ASCII letters, digits, '.', '_' or '-' "
                                   "separated by single '/', at most 100 characters)" +
                                   off;
    const std::vector<Case> cases = {
        {"defaults with a host", [](MqttOptions&) {}, {}},
        {"no host",
         [](MqttOptions& o) { o.Host = ""; },
         {"Settings file [Kelvane] MqttHost=: no broker given" + off}},
        {"host with a blank",
         [](MqttOptions& o) { o.Host = "bro ker"; },
         {"Settings file [Kelvane] MqttHost=bro ker: not a host name or numeric address" + off}},
        {"numeric IPv6 host", [](MqttOptions& o) { o.Host = "fd00::5"; }, {}},
        {"CA file without TLS",
         [](MqttOptions& o) { o.CaFile = "/etc/hostname"; },
         {"Settings file [Kelvane] MqttCaFile=/etc/hostname: given, but MqttTls is not yes" + off}},
        {"CA file missing",
         [](MqttOptions& o) {
             o.Tls = true;
             o.CaFile = "/nonexistent/ca.pem";
         },
         {"Settings file [Kelvane] MqttCaFile=/nonexistent/ca.pem: cannot be read (No such file or "
          "directory)" +
          off}},
        {"login in the clear to another machine",
         [](MqttOptions& o) {
             o.User = "desk";
             o.Password = "secret";
         },
         {"Settings file [Kelvane] MqttUser=desk: a login is sent only over TLS (MqttTls=yes), to a broker "
          "on "
          "this machine, or with MqttPlainLogin=yes" +
          off}},
        {"login over TLS",
         [](MqttOptions& o) {
             o.Tls = true;
             o.User = "desk";
             o.Password = "secret";
         },
         {}},
        {"login to this machine",
         [](MqttOptions& o) {
             o.Host = "127.0.0.1";
             o.User = "desk";
         },
         {}},
        {"login in the clear, asked for",
         [](MqttOptions& o) {
             o.User = "desk";
             o.PlainLogin = true;
         },
         {}},
        {"password without user",
         [](MqttOptions& o) {
             o.Tls = true;
             o.Password = "secret";
         },
         {"Settings file [Kelvane] MqttUser=: a password is given, but no user" + off}},
        {"client id with a slash",
         [](MqttOptions& o) { o.ClientId = "desk/1"; },
         {"Settings file [Kelvane] MqttClientId=desk/1: not a client id (1 to 64 ASCII letters, digits, '.', "
          "'_' or '-')" +
          off}},
        {"nested topic prefix", [](MqttOptions& o) { o.TopicPrefix = "site-3/boiler.room/kelvane"; }, {}},
        {"wildcard in the prefix",
         [](MqttOptions& o) { o.TopicPrefix = "kelvane/#"; },
         {"Settings file [Kelvane] MqttTopicPrefix=kelvane/#" + prefixRule}},
        {"single-level wildcard",
         [](MqttOptions& o) { o.TopicPrefix = "a/+/b"; },
         {"Settings file [Kelvane] MqttTopicPrefix=a/+/b" + prefixRule}},
        {"empty level",
         [](MqttOptions& o) { o.TopicPrefix = "a//b"; },
         {"Settings file [Kelvane] MqttTopicPrefix=a//b" + prefixRule}},
        {"leading slash",
         [](MqttOptions& o) { o.TopicPrefix = "/kelvane"; },
         {"Settings file [Kelvane] MqttTopicPrefix=/kelvane" + prefixRule}},
        {"broker's own topics",
         [](MqttOptions& o) { o.DiscoveryPrefix = "$SYS"; },
         {"Settings file [Kelvane] MqttDiscoveryPrefix=$SYS" + prefixRule}},
        {"empty discovery prefix",
         [](MqttOptions& o) { o.DiscoveryPrefix = ""; },
         {"Settings file [Kelvane] MqttDiscoveryPrefix=" + prefixRule}},
        {"control character shown escaped",
         [](MqttOptions& o) { o.TopicPrefix = "a\nb"; },
         {"Settings file [Kelvane] MqttTopicPrefix=a\\nb" + prefixRule}},
        {"Fahrenheit", [](MqttOptions& o) { o.TemperatureUnit = 'F'; }, {}},
        {"kelvin",
         [](MqttOptions& o) { o.TemperatureUnit = 'K'; },
         {"Settings file [Kelvane] MqttTemperatureUnit=K: neither C nor F" + off}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MqttOptions o = Usable();
        c.Change(o);
        EXPECT_EQ(c.Expected, CheckMqttOptions(o));
    }
}

// Catches a node id that changes between starts, carries characters a topic or a Home Assistant
// object id cannot hold, or falls back wrongly when the site names nothing.
TEST(MqttOptions, NodeIdByTable) {
    struct Case {
        const char* Site;
        const char* Host;
        const char* Expected;
    };
    const Case cases[] = {
        {"Plant Room", "ignored", "plant_room"},
        {"boiler-2_B", "", "boiler-2_b"},
        {"K\xFC"
         "che",
         "", "k_che"},
        {"", "Desk-7.local", "desk-7_local"},
        {"!!!", "desk7", "desk7"},
        {"", "", "desk"},
        {"#/+", "***", "desk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Site);
        EXPECT_EQ(c.Expected, NodeId(c.Site, c.Host));
    }
}

MqttOptions SiteOptions() {
    MqttOptions o = Usable();
    o.Site = "Plant Room";
    o.SoftwareVersion = "1.08";
    return o;
}

// Catches a topic layout that moves (Home Assistant and the operator's automations look there)
// and a client id that is not the desk's own.
TEST(MqttMessages, TopicsAndClientId) {
    const MqttOptions o = SiteOptions();
    const MqttTopics t = MakeTopics(o, "host");
    EXPECT_EQ("plant_room", t.Node);
    EXPECT_EQ("kelvane/plant_room", t.Base);
    EXPECT_EQ("kelvane/plant_room/availability", t.Availability);
    EXPECT_EQ("kelvane/plant_room/state", t.State);
    EXPECT_EQ("kelvane-plant_room", ClientIdFor(o, t));
    MqttOptions given = o;
    given.ClientId = "desk-a";
    EXPECT_EQ("desk-a", ClientIdFor(given, t));
}

// Catches a discovery config Home Assistant would read wrongly: the wrong topic, state or
// availability topic, device class, template, or a unique id that is not stable.
TEST(MqttMessages, DiscoveryConfigs) {
    const MqttOptions o = SiteOptions();
    const MqttTopics t = MakeTopics(o, "host");
    const std::vector<MqttMessage> m = DiscoveryMessages(o, t);
    ASSERT_EQ(4u, m.size());
    const std::string common =
        R"("state_topic":"kelvane/plant_room/state","json_attributes_topic":"kelvane/plant_room/state",)"
        R"("availability_topic":"kelvane/plant_room/availability","payload_available":"online",)"
        R"("payload_not_available":"offline",)";
    const std::string device =
        R"("device":{"identifiers":["kelvane_plant_room"],"name":"Kelvane Plant Room",)"
        R"("model":"Kelvane desk","sw_version":"1.08"},"origin":{"name":"Kelvane"}})";
    const std::vector<MqttMessage> expected = {
        {"homeassistant/sensor/plant_room/tture0/config",
         R"({"name":"Tture0","unique_id":"kelvane_plant_room_tture0",)" + common +
             R"("device_class":"temperature","state_class":"measurement","unit_of_measurement":"°C",)"
             R"("suggested_display_precision":1,"value_template":"{{ value_json.tture0 }}",)"
             R"("json_attributes_template":"{{ {'reading_time': value_json.reading_time} | tojson }}",)" +
             device},
        {"homeassistant/sensor/plant_room/onoff0/config",
         R"({"name":"OnOff0","unique_id":"kelvane_plant_room_onoff0",)" + common +
             R"("state_class":"total_increasing","icon":"mdi:counter","value_template":"{{ value_json.onoff0 }}",)"
             R"("json_attributes_template":"{{ {'onoff0_limit': value_json.onoff0_limit, )"
             R"('reading_time': value_json.reading_time} | tojson }}",)" +
             device},
        {"homeassistant/binary_sensor/plant_room/alarm_latched/config",
         R"({"name":"Alarm latched","unique_id":"kelvane_plant_room_alarm_latched",)" + common +
             R"("device_class":"problem","value_template":"{{ 'ON' if value_json.latched else 'OFF' }}",)"
             R"("json_attributes_template":"{{ {'cause': value_json.cause} | tojson }}",)" +
             device},
        {"homeassistant/binary_sensor/plant_room/reads_failing/config",
         R"({"name":"Reads failing","unique_id":"kelvane_plant_room_reads_failing",)" + common +
             R"("device_class":"problem","value_template":"{{ 'ON' if value_json.reads_failing else 'OFF' }}",)"
             R"("json_attributes_template":"{{ {'failed_checks': value_json.failed_checks, )"
             R"('outcome': value_json.outcome} | tojson }}",)" +
             device},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].Topic);
        EXPECT_EQ(expected[i].Topic, m[i].Topic);
        EXPECT_EQ(expected[i].Payload, m[i].Payload);
    }
    // The same options give the same configs at every start; another site gets ids of its own.
    EXPECT_EQ(m, DiscoveryMessages(o, MakeTopics(o, "another-host")));
    MqttOptions other = o;
    other.Site = "Boiler";
    other.TemperatureUnit = 'F';
    const std::vector<MqttMessage> b = DiscoveryMessages(other, MakeTopics(other, "host"));
    EXPECT_EQ("homeassistant/sensor/boiler/tture0/config", b[0].Topic);
    EXPECT_NE(std::string::npos, b[0].Payload.find(R"("unique_id":"kelvane_boiler_tture0")"));
    EXPECT_NE(std::string::npos, b[0].Payload.find(R"("unit_of_measurement":"°F")"));
}

// Catches a removal that misses a config (Home Assistant would keep that entity) or carries a
// payload (it would not remove anything).
TEST(MqttMessages, RemovalsEmptyEveryConfig) {
    const MqttOptions o = SiteOptions();
    const MqttTopics t = MakeTopics(o, "host");
    const std::vector<MqttMessage> configs = DiscoveryMessages(o, t);
    const std::vector<MqttMessage> removals = DiscoveryRemovals(o, t);
    ASSERT_EQ(configs.size(), removals.size());
    for (size_t i = 0; i < configs.size(); ++i) {
        EXPECT_EQ(configs[i].Topic, removals[i].Topic);
        EXPECT_EQ("", removals[i].Payload);
    }
}

CheckRecord ReadRecord() {
    CheckRecord r;
    r.Time = EncodeDateTime(2026, 12, 14, 16, 20, 5);
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 23.5;
    r.OnOff0 = 1234;
    r.OnOff0Limit = 1300;
    r.TriggerTture = "40";
    return r;
}

// Catches a state that drops or renames a field, shows a stale value as current (or hides the
// last good one), writes a missing limit as -999, or sends the code page's bytes as they are.
TEST(MqttMessages, StateByTable) {
    CheckRecord failed;
    failed.Time = EncodeDateTime(2026, 12, 14, 16, 35, 0);
    failed.Outcome = CheckOutcome::Failed;
    failed.TriggerTture = "40";
    failed.Latched = true;
    failed.Cause = "Failed reads";
    failed.FailedChecks = 6;
    failed.OnOff0Limit = 1300;

    CheckRecord stalled = ReadRecord();
    stalled.Latched = true;
    stalled.Cause = "No data change \xB0";
    stalled.SameDataSeenCount = 6;
    stalled.Tture0 = -2.25;

    struct Case {
        const char* Name;
        std::vector<CheckRecord> Records; // in order; the state of the last one is checked
        std::string Site;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {"a reading",
         {ReadRecord()},
         "",
         R"({"outcome":"read","tture0":23.5,"onoff0":1234,"reading_time":"2026-12-14T16:20:05",)"
         R"("onoff0_limit":1300,"trigger":"40","latched":false,"cause":"","failed_checks":0,)"
         R"("unchanged_count":0,"reads_failing":false,"time":"2026-12-14T16:20:05"})"},
        {"failed after a reading keeps it, with its time",
         {ReadRecord(), failed},
         "Plant Room",
         R"({"outcome":"failed","tture0":23.5,"onoff0":1234,"reading_time":"2026-12-14T16:20:05",)"
         R"("onoff0_limit":1300,"trigger":"40","latched":true,"cause":"Failed reads","failed_checks":6,)"
         R"("unchanged_count":0,"reads_failing":true,"time":"2026-12-14T16:35:00","site":"Plant Room"})"},
        {"no reading yet, no limit",
         {CheckRecord{}},
         "",
         R"({"outcome":"failed","tture0":null,"onoff0":null,"reading_time":null,"onoff0_limit":null,)"
         R"("trigger":"","latched":false,"cause":"","failed_checks":0,"unchanged_count":0,)"
         R"("reads_failing":false,"time":"1899-12-30T00:00:00"})"},
        {"stalled, cause in the code page",
         {stalled},
         "K\xFC"
         "che",
         R"({"outcome":"read","tture0":-2.25,"onoff0":1234,"reading_time":"2026-12-14T16:20:05",)"
         R"("onoff0_limit":1300,"trigger":"40","latched":true,"cause":"No data change °","failed_checks":0,)"
         R"("unchanged_count":6,"reads_failing":false,"time":"2026-12-14T16:20:05","site":"Küche"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MqttOptions o = Usable();
        o.Site = c.Site;
        LatestReading latest;
        std::string state;
        for (const CheckRecord& r : c.Records) {
            latest.Take(r);
            state = StatePayload(r, latest, o);
        }
        EXPECT_EQ(c.Expected, state);
    }
}

// Catches a back-off that does not grow while the broker stays away (the desk would hammer it),
// grows past its ceiling, or never comes back down after a link that held (after a few outages
// every reconnect would wait the longest).
TEST(MqttBackoff, WaitsBetweenAttempts) {
    using std::chrono::milliseconds;
    ReconnectBackoff b(milliseconds(1000), milliseconds(60000));
    const milliseconds never(0);
    const milliseconds held = ReconnectBackoff::StableLink;
    struct Step {
        milliseconds UpFor;
        long Expected;
    };
    const Step steps[] = {
        {never, 1000},
        {never, 2000},
        {never, 4000},
        {never, 8000},
        {never, 16000},
        {never, 32000},
        {never, 60000},
        {never, 60000},             // the ceiling
        {milliseconds(500), 60000}, // up, dropped at once: no reset
        {held, 1000},
        {never, 2000}, // a link that held starts again from the bottom
        {held - milliseconds(1), 4000},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.Expected, b.AfterFailure(s.UpFor).count());
    }
}

// Catches documentation that no longer shows what the desk sends: the operator copies topics and
// templates from it.
TEST(MqttMessages, DocumentedPayloadsAreTheOnesSent) {
    std::ifstream in(std::string(KELVANE_DOCS) + "/mqtt/README.md", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto shown = [&](const std::string& topic, const std::string& payload) {
        return doc.find("\n" + topic + " " + payload + "\n") != std::string::npos;
    };
    MqttOptions o = SiteOptions();
    const MqttTopics t = MakeTopics(o, "host");
    for (const MqttMessage& m : DiscoveryMessages(o, t)) {
        EXPECT_TRUE(shown(m.Topic, m.Payload)) << m.Topic << " " << m.Payload;
    }
    CheckRecord r = ReadRecord();
    r.Time = EncodeDateTime(2026, 12, 14, 16, 20, 0);
    r.Tture0 = 42.5;
    r.OnOff0 = 18231;
    r.OnOff0Limit = 18260;
    LatestReading latest;
    latest.Take(r);
    const std::string read = StatePayload(r, latest, o);
    EXPECT_TRUE(shown(t.State, read)) << read;
    r.Time = EncodeDateTime(2026, 12, 14, 16, 35, 0);
    r.Outcome = CheckOutcome::Failed;
    r.HaveReading = false;
    r.FailedChecks = 6;
    r.Latched = true;
    r.Cause = "Failed reads";
    latest.Take(r);
    const std::string failed = StatePayload(r, latest, o);
    EXPECT_TRUE(shown(t.State, failed)) << failed;
    EXPECT_TRUE(shown(t.Availability, Online));
    EXPECT_TRUE(shown(t.Availability, Offline));
}

struct SecretDir {
    std::filesystem::path Path;
    SecretDir() {
        char tmpl[] = "/tmp/kelvane-secret-XXXXXX";
        Path = ::mkdtemp(tmpl);
    }
    ~SecretDir() { std::filesystem::remove_all(Path); }
    std::string Write(const std::string& name, const std::string& bytes, mode_t mode) {
        const std::string p = (Path / name).string();
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ::chmod(p.c_str(), mode);
        return p;
    }
};

// Catches a password taken from a file others can read (or through a planted link), a line end
// sent as part of it, and a refusal that shows the password.
TEST(MqttOptions, SecretFile) {
    SecretDir d;
    std::string password;
    EXPECT_EQ("", ReadSecretFile(d.Write("ok", "s3cret\n", 0600), password));
    EXPECT_EQ("s3cret", password);
    EXPECT_EQ("", ReadSecretFile(d.Write("crlf", "pa ss\r\n", 0400), password));
    EXPECT_EQ("pa ss", password);

    password = "kept";
    const std::string key = "Settings file [Kelvane] MqttPasswordFile=";
    const std::string off = "; MQTT stays off";
    const std::string open = d.Write("open", "leaked\n", 0644);
    EXPECT_EQ(key + open + ": may be read by others (chmod 600 it)" + off, ReadSecretFile(open, password));
    EXPECT_EQ("kept", password);
    const std::string empty = d.Write("empty", "\n", 0600);
    EXPECT_EQ(key + empty + ": empty" + off, ReadSecretFile(empty, password));
    const std::string link = (d.Path / "link").string();
    ASSERT_EQ(0, ::symlink((d.Path / "ok").c_str(), link.c_str()));
    EXPECT_EQ(key + link + ": is a link (name the file itself)" + off,
              ReadSecretFile(link, password));
    EXPECT_EQ(key + d.Path.string() + ": not a regular file" + off, ReadSecretFile(d.Path, password));
    EXPECT_EQ("kept", password);
}

} // namespace
} // namespace kel::mqtt
