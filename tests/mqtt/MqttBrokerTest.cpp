// The MQTT publisher against a real mosquitto broker on 127.0.0.1: what a subscriber (Home
// Assistant, or anyone) receives, and how the desk rides out a broker that goes away.
#include "channels/mqtt/MqttPublisher.h"

#include "common/DateTime.h"
#include "tests/mqtt/MqttTestBroker.h"
#include "testsupport/net/TestPki.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kel::mqtt {
namespace {

using namespace std::chrono_literals;
using test::MqttReceived;
using test::MqttTestBroker;
using test::MqttTestSubscriber;

// The events as the publisher's thread reports them.
class EventLog {
public:
    MqttPublisher::EventSink Sink() {
        return [this](const MqttEvent& e) {
            std::lock_guard lock(M);
            Events.push_back(e);
            Cv.notify_all();
        };
    }
    bool WaitFor(MqttEvent::Kind kind, std::chrono::milliseconds within = 10s) {
        std::unique_lock lock(M);
        return Cv.wait_for(lock, within, [&] { return CountLocked(kind) > 0; });
    }
    int Count(MqttEvent::Kind kind) {
        std::lock_guard lock(M);
        return CountLocked(kind);
    }
    std::string Lines() {
        std::lock_guard lock(M);
        std::string s;
        for (const MqttEvent& e : Events) {
            s += e.Line + "\n";
        }
        return s;
    }
    std::string LineOf(MqttEvent::Kind kind) {
        std::lock_guard lock(M);
        for (const MqttEvent& e : Events) {
            if (e.What == kind) {
                return e.Line;
            }
        }
        return "";
    }

private:
    int CountLocked(MqttEvent::Kind kind) {
        int n = 0;
        for (const MqttEvent& e : Events) {
            n += e.What == kind;
        }
        return n;
    }
    std::mutex M;
    std::condition_variable Cv;
    std::vector<MqttEvent> Events;
};

MqttOptions LocalOptions(uint16_t port, const std::string& site = "Plant Room") {
    MqttOptions o;
    o.Host = "127.0.0.1";
    o.Port = port;
    o.TopicPrefix = "kelvane";           // the settings' default
    o.DiscoveryPrefix = "homeassistant"; // the settings' default
    o.Site = site;
    o.SoftwareVersion = "1.08";
    o.ReconnectMin = 100ms;
    o.ReconnectMax = 400ms;
    o.ConnectTimeout = 3s;
    return o;
}

CheckRecord Record(double tture0, bool latched = false) {
    CheckRecord r;
    r.Time = EncodeDateTime(2026, 12, 14, 16, 20, 0);
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = tture0;
    r.OnOff0 = 77;
    r.OnOff0Limit = 90;
    r.TriggerTture = "40";
    r.Latched = latched;
    r.Cause = latched ? "Tture0" : "";
    return r;
}

std::string StateOf(const CheckRecord& r, const MqttOptions& o) {
    LatestReading latest;
    latest.Take(r);
    return StatePayload(r, latest, o);
}

// What a subscriber that arrives now gets from the broker's retained store.
std::vector<MqttReceived> RetainedNow(uint16_t port) {
    MqttTestSubscriber late(port);
    EXPECT_TRUE(late.Ready);
    EXPECT_TRUE(late.Sync());
    return late.Messages();
}

const MqttReceived* Find(const std::vector<MqttReceived>& all, const std::string& topic) {
    for (const MqttReceived& r : all) {
        if (r.Topic == topic) {
            return &r;
        }
    }
    return nullptr;
}

// Every retained message the desk should leave on the broker: the four configs, "online" and the
// state given.
void ExpectAnnounced(const std::vector<MqttReceived>& retained, const MqttOptions& o, const MqttTopics& t,
                     const std::string& state) {
    std::vector<MqttMessage> expected = DiscoveryMessages(o, t);
    expected.push_back({t.Availability, Online});
    expected.push_back({t.State, state});
    for (const MqttMessage& m : expected) {
        SCOPED_TRACE(m.Topic);
        const MqttReceived* r = Find(retained, m.Topic);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(m.Payload, r->Payload);
        EXPECT_TRUE(r->Retained);
    }
    EXPECT_EQ(expected.size(), retained.size());
}

class MqttBroker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Broker.Start()) << Broker.Error; }
    MqttTestBroker Broker;
    EventLog Log;
};

// Catches configs or a state sent without the retained flag (Home Assistant, started later, would
// see nothing), a config missing, a state that is not the latest check's, and a state published
// before the connection that is lost instead of sent.
TEST_F(MqttBroker, DiscoveryAvailabilityAndStateAreRetained) {
    const MqttOptions o = LocalOptions(Broker.Port);
    MqttPublisher p(o, Log.Sink());
    p.Publish(Record(23.5)); // before the connection: sent once it is up
    ASSERT_EQ("", p.Start());
    ASSERT_TRUE(Log.WaitFor(MqttEvent::Kind::Up)) << Log.Lines();
    EXPECT_EQ("MQTT publishing to 127.0.0.1:" + std::to_string(Broker.Port) + " as kelvane/plant_room",
              Log.LineOf(MqttEvent::Kind::Up));

    MqttTestSubscriber live(Broker.Port);
    ASSERT_TRUE(live.Ready);
    ASSERT_TRUE(live.WaitForPayload(p.Topics().State, StateOf(Record(23.5), o)));
    ExpectAnnounced(RetainedNow(Broker.Port), o, p.Topics(), StateOf(Record(23.5), o));

    // The next check's state reaches a subscriber at once and replaces the retained one.
    p.Publish(Record(38.0, true));
    ASSERT_TRUE(live.WaitForPayload(p.Topics().State, StateOf(Record(38.0, true), o)));
    ExpectAnnounced(RetainedNow(Broker.Port), o, p.Topics(), StateOf(Record(38.0, true), o));
    EXPECT_EQ(1, Log.Count(MqttEvent::Kind::Up));
    EXPECT_EQ(0, Log.Count(MqttEvent::Kind::Lost));
}

// Catches a quit that leaves "online" on the broker (Home Assistant would show a dead desk as
// available) or that waits for nothing.
TEST_F(MqttBroker, StopLeavesOfflineRetained) {
    const MqttOptions o = LocalOptions(Broker.Port);
    MqttPublisher p(o, Log.Sink());
    ASSERT_EQ("", p.Start());
    ASSERT_TRUE(Log.WaitFor(MqttEvent::Kind::Up)) << Log.Lines();
    EXPECT_TRUE(p.Stop());
    const std::vector<MqttReceived> retained = RetainedNow(Broker.Port);
    const MqttReceived* a = Find(retained, p.Topics().Availability);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(Offline, a->Payload);
    EXPECT_TRUE(a->Retained);
    // The configs stay: Home Assistant keeps the entities and shows them unavailable.
    EXPECT_NE(nullptr, Find(retained, "homeassistant/sensor/plant_room/tture0/config"));
}

// Catches a last will that is missing, not retained or not "offline": a desk that dies (power,
// freeze, SIGKILL) must turn unavailable without a word from itself.
TEST_F(MqttBroker, LastWillWhenTheDeskIsKilled) {
    MqttTestSubscriber watcher(Broker.Port, "kelvane/#");
    ASSERT_TRUE(watcher.Ready);
    QProcess desk;
    desk.start(KELVANE_MQTT_WILL_HELPER, {QString::number(Broker.Port), "Killed Desk"});
    ASSERT_TRUE(desk.waitForStarted(5000));
    ASSERT_TRUE(watcher.WaitForPayload("kelvane/killed_desk/availability", Online))
        << desk.readAllStandardOutput().toStdString() << desk.readAllStandardError().toStdString();
    ASSERT_TRUE(watcher.WaitForTopic("kelvane/killed_desk/state").has_value());

    desk.kill(); // SIGKILL: nothing of the desk runs any more
    ASSERT_TRUE(desk.waitForFinished(5000));
    ASSERT_TRUE(watcher.WaitForPayload("kelvane/killed_desk/availability", Offline)) << Broker.Log();
    const std::vector<MqttReceived> retained = RetainedNow(Broker.Port);
    const MqttReceived* a = Find(retained, "kelvane/killed_desk/availability");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(Offline, a->Payload);
    EXPECT_TRUE(a->Retained);
}

// Catches a desk that stops trying after the broker went away, says so at every attempt, loses
// the state of a check made meanwhile, or does not announce itself again to a broker that came
// back without its retained messages.
TEST_F(MqttBroker, ReconnectsAfterTheBrokerRestarts) {
    const MqttOptions o = LocalOptions(Broker.Port);
    MqttPublisher p(o, Log.Sink());
    ASSERT_EQ("", p.Start());
    ASSERT_TRUE(Log.WaitFor(MqttEvent::Kind::Up)) << Log.Lines();
    p.Publish(Record(23.5));

    Broker.Stop();
    ASSERT_TRUE(Log.WaitFor(MqttEvent::Kind::Lost)) << Log.Lines();
    EXPECT_EQ(0u, Log.LineOf(MqttEvent::Kind::Lost)
                      .rfind("MQTT broker 127.0.0.1:" + std::to_string(Broker.Port) + " lost (", 0));
    p.Publish(Record(12.0, true));       // a check while the broker is away
    std::this_thread::sleep_for(1500ms); // several attempts, at 100 to 400 ms
    ASSERT_TRUE(Broker.Start()) << Broker.Error;

    ASSERT_TRUE(Log.WaitFor(MqttEvent::Kind::Back)) << Log.Lines();
    EXPECT_EQ("MQTT broker 127.0.0.1:" + std::to_string(Broker.Port) + " reached again",
              Log.LineOf(MqttEvent::Kind::Back));
    MqttTestSubscriber live(Broker.Port);
    ASSERT_TRUE(live.Ready);
    ASSERT_TRUE(live.WaitForPayload(p.Topics().State, StateOf(Record(12.0, true), o)));
    ExpectAnnounced(RetainedNow(Broker.Port), o, p.Topics(), StateOf(Record(12.0, true), o));
    EXPECT_EQ(1, Log.Count(MqttEvent::Kind::Lost)) << Log.Lines();
    EXPECT_EQ(1, Log.Count(MqttEvent::Kind::Back)) << Log.Lines();
    EXPECT_EQ(1, Log.Count(MqttEvent::Kind::Up)) << Log.Lines();
}

// Catches a publisher that gives up when the broker is not there at the start.
TEST(MqttBrokerLater, FirstConnectionAfterTheBrokerStarts) {
    MqttTestBroker broker;
    broker.Port = test::FreeLoopbackPort();
    EventLog log;
    const MqttOptions o = LocalOptions(broker.Port);
    MqttPublisher p(o, log.Sink());
    ASSERT_EQ("", p.Start());
    ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Lost)) << log.Lines();
    EXPECT_EQ("MQTT broker 127.0.0.1:" + std::to_string(broker.Port) +
                  " not reached (Connection refused); trying again in the background",
              log.LineOf(MqttEvent::Kind::Lost));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(broker.Start()) << broker.Error;
    ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Back)) << log.Lines();
    MqttTestSubscriber live(broker.Port);
    ASSERT_TRUE(live.Ready);
    ASSERT_TRUE(live.WaitForPayload(p.Topics().Availability, Online));
    EXPECT_EQ(1, log.Count(MqttEvent::Kind::Lost));
    EXPECT_EQ(0, log.Count(MqttEvent::Kind::Up));
}

// Catches a switch-off that leaves any of the desk's retained messages behind (Home Assistant
// would keep its entities), a quit right after it that cuts the removal short, and a removal
// that claims success without the broker.
TEST_F(MqttBroker, WithdrawRemovesEverything) {
    for (const bool quitAtOnce : {false, true}) {
        SCOPED_TRACE(quitAtOnce ? "quit at once" : "wait for the removal");
        EventLog log;
        const MqttOptions o = LocalOptions(Broker.Port);
        MqttPublisher p(o, log.Sink());
        ASSERT_EQ("", p.Start());
        p.Publish(Record(23.5));
        ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Up)) << log.Lines();
        {
            MqttTestSubscriber live(Broker.Port);
            ASSERT_TRUE(live.Ready);
            ASSERT_TRUE(live.WaitForTopic(p.Topics().State).has_value());
        }
        p.Withdraw();
        if (quitAtOnce) {
            EXPECT_FALSE(p.Stop()); // no "offline": it would put back what the removal takes
        }
        ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Withdrawn)) << log.Lines();
        for (const MqttReceived& r : RetainedNow(Broker.Port)) {
            ADD_FAILURE() << "left on the broker: " << r.Topic << " " << r.Payload;
        }
        EXPECT_FALSE(p.Stop());
    }

    EventLog unreachable;
    MqttPublisher q(LocalOptions(test::FreeLoopbackPort()), unreachable.Sink());
    ASSERT_EQ("", q.Start());
    q.Withdraw(300ms);
    ASSERT_TRUE(unreachable.WaitFor(MqttEvent::Kind::WithdrawFailed)) << unreachable.Lines();
}

// Catches a login that is not sent, or a refusal that is not said (once) or that shows the
// password.
TEST(MqttBrokerLogin, AcceptedAndRefused) {
    MqttTestBroker broker;
    const uint16_t loginPort = broker.AddLoginListener("desk", "right-password");
    ASSERT_NE(0, loginPort) << broker.Error;
    ASSERT_TRUE(broker.Start()) << broker.Error;

    struct Case {
        const char* Name;
        std::string User, Password;
        bool Up;
    };
    const Case cases[] = {
        {"right password", "desk", "right-password", true},
        {"wrong password", "desk", "wrong-password", false},
        {"no login", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EventLog log;
        MqttOptions o = LocalOptions(loginPort, c.Name);
        o.User = c.User;
        o.Password = c.Password;
        MqttPublisher p(o, log.Sink());
        ASSERT_EQ("", p.Start());
        if (c.Up) {
            ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Up)) << log.Lines() << broker.Log();
            continue;
        }
        ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Lost)) << log.Lines();
        EXPECT_NE(std::string::npos, log.LineOf(MqttEvent::Kind::Lost).find("the broker refused the"))
            << log.Lines();
        std::this_thread::sleep_for(500ms); // attempts go on, unsaid
        EXPECT_EQ(1, log.Count(MqttEvent::Kind::Lost)) << log.Lines();
        EXPECT_EQ(0, log.Count(MqttEvent::Kind::Up));
        EXPECT_EQ(std::string::npos, log.Lines().find("password")) << log.Lines();
    }
}

// Catches TLS that trusts what it should not (another authority, a certificate for another
// name, the system's store for a private authority), fails with the right one, or does not
// come back after the broker restarts.
TEST(MqttBrokerTls, TrustsOnlyTheGivenAuthorityForTheBrokersName) {
    test::TestPki pki;
    ASSERT_EQ("", pki.Error);
    const test::TestPki::Cert good = pki.Issue("broker", {"127.0.0.1"});
    const test::TestPki::Cert otherName = pki.Issue("other", {"other.test"});
    ASSERT_TRUE(good.Ok && otherName.Ok) << pki.Error;
    test::TestPki stranger;
    ASSERT_EQ("", stranger.Error);

    MqttTestBroker broker;
    const uint16_t tlsPort = broker.AddTlsListener(good.CertFile, good.KeyFile);
    const uint16_t otherNamePort = broker.AddTlsListener(otherName.CertFile, otherName.KeyFile);
    ASSERT_TRUE(broker.Start()) << broker.Error;

    struct Case {
        const char* Name;
        uint16_t Port;
        std::string CaFile; // "" = the system's store
        bool Up;
    };
    const Case cases[] = {
        {"given authority", tlsPort, pki.CaFile(), true},
        {"another authority", tlsPort, stranger.CaFile(), false},
        {"system store", tlsPort, "", false},
        {"certificate for another name", otherNamePort, pki.CaFile(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EventLog log;
        MqttOptions o = LocalOptions(c.Port, c.Name);
        o.Tls = true;
        o.CaFile = c.CaFile;
        MqttPublisher p(o, log.Sink());
        ASSERT_EQ("", p.Start());
        if (c.Up) {
            ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Up)) << log.Lines() << broker.Log();
            {
                MqttTestSubscriber plain(broker.Port);
                ASSERT_TRUE(plain.Ready);
                EXPECT_TRUE(plain.WaitForPayload(p.Topics().Availability, Online));
            }
            // A broker that goes away under a TLS link: the desk survives the broken writes and
            // shakes hands again.
            p.Publish(Record(23.5));
            broker.Stop();
            ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Lost)) << log.Lines();
            p.Publish(Record(24.5));
            ASSERT_TRUE(broker.Start()) << broker.Error;
            ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Back)) << log.Lines() << broker.Log();
            MqttTestSubscriber plain(broker.Port);
            ASSERT_TRUE(plain.Ready);
            EXPECT_TRUE(plain.WaitForPayload(p.Topics().State, StateOf(Record(24.5), o)));
            continue;
        }
        ASSERT_TRUE(log.WaitFor(MqttEvent::Kind::Lost)) << log.Lines();
        EXPECT_EQ("MQTT broker 127.0.0.1:" + std::to_string(c.Port) +
                      " not reached (TLS handshake failed: certificate verify failed); trying again in the "
                      "background",
                  log.LineOf(MqttEvent::Kind::Lost));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(1, log.Count(MqttEvent::Kind::Lost)) << log.Lines();
        EXPECT_EQ(0, log.Count(MqttEvent::Kind::Up)) << log.Lines();
    }
}

} // namespace
} // namespace kel::mqtt
