// The broker test of the settings dialog: one message, not retained, through a real mosquitto on
// 127.0.0.1, under a client id of its own; a broker that is not there or refuses the login fails
// with the reason.
#include "channels/mqtt/MqttPublisher.h"
#include "tests/mqtt/MqttTestBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// The result line of one test, waited for.
struct ResultLine {
    std::mutex M;
    std::condition_variable Cv;
    std::string Line;
    int Calls = 0;
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& l) {
            std::lock_guard lock(M);
            Line = l;
            ++Calls;
            Cv.notify_all();
        };
    }
    std::string Wait() {
        std::unique_lock lock(M);
        Cv.wait_for(lock, 15s, [this] { return Calls > 0; });
        return Line;
    }
};

// Catches a test that says "sent" without the broker's acknowledgement, publishes retained (it
// would stay on the broker), takes over the running desk's client id, or reports a refused login
// or an absent broker as sent.
TEST(MqttTest, OneMessageThroughTheBrokerOrTheReason) {
    kel::test::MqttTestBroker broker;
    const uint16_t login = broker.AddLoginListener("desk", "right");
    ASSERT_TRUE(broker.Start()) << broker.Log();
    kel::test::MqttTestSubscriber sub(broker.Port, "plant/#");
    ASSERT_TRUE(sub.Ready);

    kel::mqtt::MqttOptions o;
    o.Host = "127.0.0.1";
    o.Port = broker.Port;
    o.TopicPrefix = "plant";
    o.DiscoveryPrefix = "homeassistant"; // the settings' default
    o.Site = "North";
    {
        ResultLine r;
        kel::mqtt::MqttTest test(o, r.Sink(), "host");
        const std::string line = r.Wait();
        EXPECT_EQ(0u, line.find("sent (127.0.0.1:")) << line;
        EXPECT_NE(std::string::npos, line.find("plant/north/test")) << line;
    }
    const std::optional<kel::test::MqttReceived> got = sub.WaitForTopic("plant/north/test");
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->Retained);

    struct Case {
        const char* Name;
        uint16_t Port;
        std::string User, Password;
        const char* Reason;
    } cases[] = {
        {"wrong password", login, "desk", "wrong", "refused"},
        {"no broker there", 1, "", "", "FAILED: 127.0.0.1:1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kel::mqtt::MqttOptions bad = o;
        bad.Port = c.Port;
        bad.User = c.User;
        bad.Password = c.Password;
        bad.PlainLogin = true;
        ResultLine r;
        kel::mqtt::MqttTest test(bad, r.Sink(), "host", 5s);
        const std::string line = r.Wait();
        EXPECT_EQ(0u, line.find("FAILED: ")) << line;
        EXPECT_NE(std::string::npos, line.find(c.Reason)) << line;
        EXPECT_EQ(std::string::npos, line.find(c.Password.empty() ? "\x01" : c.Password.c_str())) << line;
    }

    // Options the publisher would refuse are refused at once, on the caller's thread.
    kel::mqtt::MqttOptions none = o;
    none.Host.clear();
    std::string at;
    kel::mqtt::MqttTest refused(none, [&](const std::string& l) { at = l; });
    EXPECT_EQ(0u, at.find("FAILED: ")) << at;
}

} // namespace
