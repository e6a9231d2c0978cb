#pragma once
// Publishes the desk's state to an MQTT broker through libmosquitto: the availability (with
// "offline" as the last will), the Home Assistant discovery configs at every connection, and the
// JSON state after every check, all retained at QoS 1.
//
// One thread of its own holds the connection and makes every call into the library: the host
// lookup, the connection, the TLS handshake, the reconnects with back-off. The caller's calls
// return at once (Stop alone waits, a bounded time). Events come on that thread: the window side
// queues them to its own thread before touching anything of its own, and the sink never calls
// back into the publisher.

#include "MqttMessages.h"
#include "MqttOptions.h"

#include "monitor/CheckRecord.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kel::mqtt {

struct MqttEvent {
    enum class Kind {
        Up,             // the first connection of this run
        Lost,           // the broker was lost, or not reached at the first attempt; said once
        Back,           // the broker reached again after Lost; said once
        Withdrawn,      // after Withdraw: the configs, state and availability are removed
        WithdrawFailed, // after Withdraw: the broker was not reached in time, nothing removed
    };
    Kind What = Kind::Up;
    std::string Line; // for the error-messages window (8-bit text)
};

// The waits between connection attempts: the shortest after a link that stayed up a while,
// else twice the previous one, up to the longest. A broker that accepts and then drops the desk
// at once is thus tried less and less often, and said lost once per link that came up.
class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds StableLink{30000};
    ReconnectBackoff(std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
        : Shortest(shortest), Longest(longest), Next(shortest) {}
    // After a failed attempt; upFor: how long its link was up (zero when it never came up).
    std::chrono::milliseconds AfterFailure(std::chrono::milliseconds upFor);

private:
    std::chrono::milliseconds Shortest, Longest, Next;
};

class MqttPublisher {
public:
    using EventSink = std::function<void(const MqttEvent&)>;

    // hostName names the desk when options.Site is empty (NodeId).
    MqttPublisher(MqttOptions options, EventSink sink, const std::string& hostName = LocalHostName());
    ~MqttPublisher(); // Stop() with its default wait
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Checks the options and starts the thread; the connection is made there. "" when started,
    // else the lines that say why not, one per line, each beginning "MQTT not started: " or
    // naming its settings key (CheckMqttOptions).
    std::string Start();

    // The state after a check, from any thread; returns at once. Only the latest state waits
    // while the broker is away, and goes out as soon as it is back.
    void Publish(const CheckRecord& record);

    // MQTT switched off: removes the discovery configs (Home Assistant drops the entities), the
    // state and the availability from the broker, then disconnects and ends the thread. Returns
    // at once; Withdrawn or WithdrawFailed follows within about `within`.
    void Withdraw(std::chrono::milliseconds within = std::chrono::seconds(30));

    // The program ends: "offline" is published (the broker's copy of the last will, sent by
    // the desk itself), then the connection closes and the thread ends. Waits for the broker's
    // acknowledgement at most `wait` (plus a host lookup under way); returns whether it came.
    // Nothing waits when there is no connection. After Withdraw, the removal under way gets the
    // rest of `wait` instead (and says Withdrawn or WithdrawFailed). Never call it from the sink.
    bool Stop(std::chrono::milliseconds wait = std::chrono::seconds(2));

    const MqttTopics& Topics() const { return TopicNames; }
    const std::string& ClientId() const { return Id; }

private:
    struct Worker;
    MqttOptions Options;
    MqttTopics TopicNames;
    std::string Id;
    std::unique_ptr<Worker> W;
};

// A test of the broker link with options that need not be in effect yet (the settings dialog's
// values as typed): on a thread of its own it connects as the publisher would (TLS, login), under
// a client id of its own so that the running publisher's link is not taken over, publishes one
// message, not retained, to <base>/test, waits for the broker's acknowledgement and disconnects.
// result is called once with "sent (...)" or "FAILED: ...": on that thread, or at once on the
// caller's when the options cannot be used.
class MqttTest {
public:
    using ResultFn = std::function<void(const std::string& line)>;
    MqttTest(MqttOptions options, ResultFn result, const std::string& hostName = LocalHostName(),
             std::chrono::milliseconds within = std::chrono::seconds(10));
    // Ends a test under way (no result then) and waits for its thread.
    ~MqttTest();
    MqttTest(const MqttTest&) = delete;
    MqttTest& operator=(const MqttTest&) = delete;

private:
    std::atomic<bool> Abort{false};
    std::thread Thread;
};

} // namespace kel::mqtt
