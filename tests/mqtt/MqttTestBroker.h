#pragma once
// A real mosquitto broker on 127.0.0.1 for the MQTT tests, and a subscriber on libmosquitto that
// records what it receives with the retained flag the broker set.

#include "testsupport/net/RealServers.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace kel::test {

// mosquitto with a generated configuration: an anonymous listener on Port, and the listeners
// added before Start. The ports stay the same across Stop and Start, so a restart is the same
// broker address (without the retained messages: it keeps no persistence).
class MqttTestBroker : public ChildServer {
public:
    // A listener that wants a user and password (made with mosquitto_passwd).
    uint16_t AddLoginListener(const std::string& user, const std::string& password);
    // A TLS listener with the certificate (chain) and key in the given PEM files.
    uint16_t AddTlsListener(const std::string& certFile, const std::string& keyFile);

    bool Start();
    std::string Log() const; // the broker's own log, for a failure's message

private:
    std::string Listeners;
};

struct MqttReceived {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
};

class MqttTestSubscriber {
public:
    // Connects to 127.0.0.1:port anonymously and subscribes to the filter; Ready says whether the
    // subscription was acknowledged within a few seconds.
    MqttTestSubscriber(uint16_t port, const std::string& filter = "#");
    ~MqttTestSubscriber();
    bool Ready = false;

    // Waits until the predicate holds over the messages so far (or the time is up); returns it.
    bool WaitFor(const std::function<bool(const std::vector<MqttReceived>&)>& done,
                 std::chrono::milliseconds within = std::chrono::seconds(10));
    // Waits for a message on the topic and returns the latest one there.
    std::optional<MqttReceived> WaitForTopic(const std::string& topic,
                                             std::chrono::milliseconds within = std::chrono::seconds(10));
    // Waits for a message on the topic with the payload.
    bool WaitForPayload(const std::string& topic, const std::string& payload,
                        std::chrono::milliseconds within = std::chrono::seconds(10));
    // Every retained message the broker holds under the filter has arrived when this returns
    // true: it sends a message of its own and waits for it to come back.
    bool Sync();

    std::vector<MqttReceived> Messages();
    std::optional<MqttReceived> Latest(const std::string& topic);

private:
    static void OnMessage(mosquitto*, void*, const mosquitto_message*);
    static void OnSubscribe(mosquitto*, void*, int, int, const int*);

    mosquitto* Mosq = nullptr;
    std::mutex M;
    std::condition_variable Cv;
    std::vector<MqttReceived> Received;
    bool Subscribed = false;
    std::string Filter;
    int SyncCount = 0;
};

} // namespace kel::test
