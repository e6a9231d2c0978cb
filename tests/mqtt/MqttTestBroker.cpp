#include "tests/mqtt/MqttTestBroker.h"

#include <mosquitto.h>

#include <QFile>
#include <QProcess>

#include <mutex>

#include <unistd.h>

namespace kel::test {

namespace {

// WaitFor and Messages drop topics starting with this prefix; the constructor subscribes to the
// same prefix as a literal filter, so both must change together.
constexpr const char* SyncPrefix = "kelvane-test-sync/";

// mosquitto_lib_init runs once per process, however many subscribers are made.
std::once_flag LibraryInit;

} // namespace

uint16_t MqttTestBroker::AddLoginListener(const std::string& user, const std::string& password) {
    const uint16_t port = FreeLoopbackPort();
    QProcess p;
    // -c creates the password file anew, so each call leaves only its own user in it, and every
    // login listener reads that same file.
    p.start("mosquitto_passwd", {"-b", "-c", QString::fromStdString(Path("passwd")),
                                 QString::fromStdString(user), QString::fromStdString(password)});
    // Returns port 0 with Error set when the tool fails, or has not finished within 10 s.
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        Error = "mosquitto_passwd failed: " + p.readAllStandardError().toStdString();
        return 0;
    }
    // per_listener_settings true, set in Start, makes allow_anonymous and password_file apply to
    // this listener only.
    Listeners += "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous false\npassword_file " +
                 Path("passwd") + "\n";
    return port;
}

// The files are not checked here; a bad path shows only when the broker fails in Start.
uint16_t MqttTestBroker::AddTlsListener(const std::string& certFile, const std::string& keyFile) {
    const uint16_t port = FreeLoopbackPort();
    Listeners += "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\ncertfile " +
                 certFile + "\nkeyfile " + keyFile + "\n";
    return port;
}

bool MqttTestBroker::Start() {
    if (!Dir.isValid()) {
        Error = "no temporary folder";
        return false;
    }
    // A port is picked only while Port is 0, so Stop followed by Start reuses the same address.
    if (Port == 0) {
        Port = FreeLoopbackPort();
    }
    std::string conf = "per_listener_settings true\npersistence false\nlog_dest file " +
                       Path("mosquitto.log") + "\nlog_type all\n";
    if (::geteuid() == 0) {
        conf += "user root\n"; // else it would switch to a user that cannot read the folder
    }
    // Each listener's settings follow its own listener line, so the added blocks must come after
    // the anonymous one.
    conf += "listener " + std::to_string(Port) + " 127.0.0.1\nallow_anonymous true\n" + Listeners;
    if (!Put("mosquitto.conf", conf)) {
        Error = "cannot write mosquitto.conf";
        return false;
    }
    // Start waits only until Port accepts, not until the added listeners do.
    return ChildServer::Start("/usr/sbin/mosquitto", {"-c", QString::fromStdString(Path("mosquitto.conf"))},
                              Port);
}

std::string MqttTestBroker::Log() const {
    QFile f(QString::fromStdString(Path("mosquitto.log")));
    // Before the first Start the log file does not exist, and this returns "(no log)".
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(no log)";
}

MqttTestSubscriber::MqttTestSubscriber(uint16_t port, const std::string& filter) : Filter(filter) {
    std::call_once(LibraryInit, [] { mosquitto_lib_init(); });
    // The object is passed as userdata, so the static callbacks can reach it through obj.
    Mosq = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(Mosq, &OnMessage);
    mosquitto_subscribe_callback_set(Mosq, &OnSubscribe);
    // On failure Ready stays false; Mosq is still set, so the destructor still frees it.
    if (mosquitto_connect(Mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(Mosq) != MOSQ_ERR_SUCCESS) {
        return;
    }
    const char* filters[] = {Filter.c_str(), "kelvane-test-sync/#"};
    // Both filters go in one SUBSCRIBE at QoS 1, so a single OnSubscribe marks the whole
    // subscription as done.
    mosquitto_subscribe_multiple(Mosq, nullptr, 2, const_cast<char* const*>(filters), 1, 0, nullptr);
    std::unique_lock lock(M);
    Ready = Cv.wait_for(lock, std::chrono::seconds(5), [&] { return Subscribed; });
}

MqttTestSubscriber::~MqttTestSubscriber() {
    if (Mosq) {
        // Disconnecting first lets loop_stop without force end the network thread.
        mosquitto_disconnect(Mosq);
        mosquitto_loop_stop(Mosq, false);
        mosquitto_destroy(Mosq);
    }
}

void MqttTestSubscriber::OnMessage(mosquitto*, void* obj, const mosquitto_message* m) {
    auto* s = static_cast<MqttTestSubscriber*>(obj);
    std::lock_guard lock(s->M);
    s->Received.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
         m->retain});
    s->Cv.notify_all();
}

void MqttTestSubscriber::OnSubscribe(mosquitto*, void* obj, int, int, const int*) {
    auto* s = static_cast<MqttTestSubscriber*>(obj);
    std::lock_guard lock(s->M);
    s->Subscribed = true;
    s->Cv.notify_all();
}

// The predicate runs with M held, on a fresh filtered copy at each wake-up; calling Messages or
// Latest from inside it would lock M a second time.
bool MqttTestSubscriber::WaitFor(const std::function<bool(const std::vector<MqttReceived>&)>& done,
                                 std::chrono::milliseconds within) {
    std::unique_lock lock(M);
    return Cv.wait_for(lock, within, [&] {
        std::vector<MqttReceived> own;
        for (const MqttReceived& r : Received) {
            if (r.Topic.rfind(SyncPrefix, 0) != 0) {
                own.push_back(r);
            }
        }
        return done(own);
    });
}

std::optional<MqttReceived> MqttTestSubscriber::WaitForTopic(const std::string& topic,
                                                             std::chrono::milliseconds within) {
    WaitFor(
        [&](const std::vector<MqttReceived>& all) {
            for (const MqttReceived& r : all) {
                if (r.Topic == topic) {
                    return true;
                }
            }
            return false;
        },
        within);
    // Runs even after a timeout, and then returns nullopt if nothing arrived on the topic.
    return Latest(topic);
}

bool MqttTestSubscriber::WaitForPayload(const std::string& topic, const std::string& payload,
                                        std::chrono::milliseconds within) {
    return WaitFor(
        [&](const std::vector<MqttReceived>& all) {
            for (const MqttReceived& r : all) {
                if (r.Topic == topic && r.Payload == payload) {
                    return true;
                }
            }
            return false;
        },
        within);
}

bool MqttTestSubscriber::Sync() {
    // The counter makes each call's topic unique, so an echo left over from an earlier Sync cannot
    // satisfy this one.
    const std::string topic = SyncPrefix + std::to_string(++SyncCount);
    if (mosquitto_publish(Mosq, nullptr, topic.c_str(), 1, "s", 1, false) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    std::unique_lock lock(M);
    return Cv.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const MqttReceived& r : Received) {
            if (r.Topic == topic) {
                return true;
            }
        }
        return false;
    });
}

std::vector<MqttReceived> MqttTestSubscriber::Messages() {
    std::vector<MqttReceived> own;
    std::lock_guard lock(M);
    for (const MqttReceived& r : Received) {
        if (r.Topic.rfind(SyncPrefix, 0) != 0) {
            own.push_back(r);
        }
    }
    return own;
}

std::optional<MqttReceived> MqttTestSubscriber::Latest(const std::string& topic) {
    std::lock_guard lock(M);
    // Walks backwards, so the newest message on the topic wins.
    for (auto it = Received.rbegin(); it != Received.rend(); ++it) {
        if (it->Topic == topic) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace kel::test
