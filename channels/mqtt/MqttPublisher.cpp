#include "MqttPublisher.h"

#include "common/Text.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <signal.h>

// libmosquitto rather than Paho C: it comes from the same project as the broker the tests run
// (one Debian source, one version), it has a plain C API with TLS, last will and MQTT 3.1.1/5,
// and the program needs nothing Paho adds (persistence of its own, asynchronous tokens).
//
// The connection is driven by a thread of this class calling mosquitto_loop, not by
// mosquitto_loop_start: the library's own thread ends for good after a TLS or protocol error
// (a broker's expired certificate, a port answered by something else), and its first connect
// looks the host up on the caller's thread. Here every failure, whatever its kind, is retried
// with back-off, and every call into the library is made on the one thread.

namespace kel::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long mosquitto_loop waits for the socket before the thread looks at its mailbox again.
constexpr int LoopWaitMs = 100;

std::once_flag LibraryInit;

std::string ConnackText(int rc) {
    switch (rc) {
    case 1:
        return "the broker does not speak MQTT 3.1.1";
    case 2:
        return "the broker refused the client id";
    case 3:
        return "the broker is unavailable";
    case 4:
        return "the broker refused the user name or password";
    case 5:
        return "the broker refused the login (not authorised)";
    default:
        return "the broker refused the connection (code " + std::to_string(rc) + ")";
    }
}

} // namespace

struct MqttPublisher::Worker {
    Worker(const MqttOptions& options, const MqttTopics& topics, EventSink sink)
        : Options(options), Topics(topics), Sink(std::move(sink)),
          Where(options.Host + ":" + std::to_string(options.EffectivePort())),
          Waits(options.ReconnectMin, options.ReconnectMax) {}

    ~Worker() {
        if (Mosq) {
            mosquitto_destroy(Mosq);
        }
    }

    // Fixed before the thread starts.
    const MqttOptions& Options;
    const MqttTopics& Topics;
    EventSink Sink;
    std::string Where; // host:port, for the lines
    mosquitto* Mosq = nullptr;
    std::thread Thread;

    // Shared with the caller, under M.
    std::mutex M;
    std::condition_variable Cv;
    LatestReading Reading;
    std::string LatestState; // the JSON of the latest check; "" before one
    bool StateDirty = false;
    bool StopAsked = false;
    Clock::time_point StopBy;
    bool WithdrawAsked = false;
    Clock::time_point WithdrawBy;
    bool OfflineAcked = false;

    // The thread's own (the library's callbacks run on it, inside mosquitto_loop).
    bool SocketLive = false;    // a connection is being made or is up
    bool LinkUp = false;        // the broker accepted the connection
    bool JustUp = false;        // LinkUp came with the latest mosquitto_loop
    bool UpThisAttempt = false; // the broker accepted this attempt's connection (the library
                                // clears LinkUp before the failure reaches Failed)
    int ConnackRc = -1;
    std::string LibraryError; // the library's latest error line during this attempt
    std::set<int> Unacked;    // message ids sent and not yet acknowledged
    bool EverUp = false;
    bool SaidLost = false;
    bool Withdrawing = false;
    Clock::time_point UpSince, AttemptStart, NextAttempt;
    ReconnectBackoff Waits;

    void Emit(MqttEvent::Kind kind, std::string line) {
        if (Sink) {
            Sink(MqttEvent{kind, std::move(line)});
        }
    }

    int Send(const std::string& topic, const std::string& payload) {
        int mid = 0;
        const int rc = mosquitto_publish(Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            return -1;
        }
        Unacked.insert(mid);
        return mid;
    }

    void Attempt() {
        UpThisAttempt = false;
        LibraryError.clear();
        ConnackRc = -1;
        AttemptStart = Clock::now();
        // The host lookup happens here, on this thread.
        const int rc = mosquitto_connect_async(Mosq, Options.Host.c_str(), Options.EffectivePort(),
                                               Options.KeepAliveSeconds);
        const int err = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            SocketLive = true;
        } else {
            Failed(rc, err);
        }
    }

    std::string Reason(int rc, int err) const {
        if (ConnackRc > 0) {
            return ConnackText(ConnackRc);
        }
        if (!LibraryError.empty()) {
            return LibraryError;
        }
        switch (rc) {
        case MOSQ_ERR_ERRNO:
            return std::strerror(err);
        case MOSQ_ERR_EAI:
            return "the host name was not found";
        case MOSQ_ERR_CONN_LOST:
            return "the connection was closed";
        case MOSQ_ERR_KEEPALIVE:
            return "no answer within the keep-alive time";
        default:
            return mosquitto_strerror(rc);
        }
    }

    void Failed(int rc, int err) { Failed(Reason(rc, err)); }

    void Failed(const std::string& reason) {
        const milliseconds upFor = UpThisAttempt
                                       ? std::chrono::duration_cast<milliseconds>(Clock::now() - UpSince)
                                       : milliseconds(0);
        UpThisAttempt = false;
        SocketLive = LinkUp = JustUp = false;
        Unacked.clear();
        NextAttempt = Clock::now() + Waits.AfterFailure(upFor);
        if (!SaidLost && !Withdrawing) {
            SaidLost = true;
            Emit(MqttEvent::Kind::Lost,
                 EverUp ? "MQTT broker " + Where + " lost (" + reason + "); reconnecting in the background"
                        : "MQTT broker " + Where + " not reached (" + reason +
                              "); trying again in the background");
        }
    }

    // The configs, the availability and the latest state, at every connection: a broker that
    // restarted without keeping its retained messages gets them all again.
    void Announce() {
        for (const MqttMessage& m : DiscoveryMessages(Options, Topics)) {
            Send(m.Topic, m.Payload);
        }
        Send(Topics.Availability, Online);
        std::string state;
        {
            std::lock_guard lock(M);
            state = LatestState;
            StateDirty = false;
        }
        if (!state.empty()) {
            Send(Topics.State, state);
        }
    }

    void LinkCameUp() {
        JustUp = false;
        if (!Withdrawing) {
            Announce();
            if (SaidLost) {
                Emit(MqttEvent::Kind::Back,
                     EverUp ? "MQTT broker " + Where + " reached again"
                            : "MQTT broker " + Where + " reached; publishing as " + Topics.Base);
            } else if (!EverUp) {
                Emit(MqttEvent::Kind::Up, "MQTT publishing to " + Where + " as " + Topics.Base);
            }
        }
        SaidLost = false;
        EverUp = true;
    }

    // Runs the library until the ids are acknowledged, the link fails or the time is up.
    bool AwaitAcks(const std::set<int>& mids, Clock::time_point by) {
        if (mids.count(-1) > 0) {
            return false; // one was not even sent
        }
        for (;;) {
            bool pending = false;
            for (int mid : mids) {
                pending = pending || Unacked.count(mid) > 0;
            }
            if (!pending) {
                return true;
            }
            if (!LinkUp || Clock::now() >= by) {
                return false;
            }
            if (mosquitto_loop(Mosq, 50, 1) != MOSQ_ERR_SUCCESS) {
                LinkUp = false;
                return false;
            }
        }
    }

    void Close() {
        if (SocketLive) {
            mosquitto_disconnect(Mosq); // a DISCONNECT: the broker keeps the last will to itself
        }
        SocketLive = LinkUp = false;
    }

    void GoOffline(Clock::time_point by) {
        bool acked = false;
        if (LinkUp) {
            acked = AwaitAcks({Send(Topics.Availability, Offline)}, by);
        }
        Close();
        std::lock_guard lock(M);
        OfflineAcked = acked;
    }

    void RemoveAll(Clock::time_point by) {
        std::set<int> mids;
        for (const MqttMessage& m : DiscoveryRemovals(Options, Topics)) {
            mids.insert(Send(m.Topic, m.Payload));
        }
        mids.insert(Send(Topics.State, ""));
        mids.insert(Send(Topics.Availability, ""));
        const bool done = AwaitAcks(mids, by);
        Close();
        if (done) {
            Emit(MqttEvent::Kind::Withdrawn,
                 "MQTT switched off: the desk's entities are removed from the broker " + Where +
                     " and from Home Assistant");
        } else {
            WithdrawFailed();
        }
    }

    void WithdrawFailed() {
        Emit(MqttEvent::Kind::WithdrawFailed,
             "MQTT switched off, but the broker " + Where +
                 " did not take the removal in time: Home Assistant keeps showing the desk (as unavailable)");
    }

    void Run() {
        // A write to a TLS connection the broker has closed raises SIGPIPE in the writing thread
        // (OpenSSL writes with write(), not with MSG_NOSIGNAL), whose default ends the program.
        // Blocked here, the write fails with EPIPE instead and the link is retried.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Attempt();
        for (;;) {
            std::string state;
            Clock::time_point stopBy;
            bool stop = false;
            {
                std::lock_guard lock(M);
                stop = StopAsked;
                stopBy = StopBy;
                if (WithdrawAsked && !Withdrawing) {
                    Withdrawing = true;
                }
                if (StateDirty && LinkUp && !Withdrawing) {
                    state = LatestState;
                    StateDirty = false;
                }
            }
            if (stop) {
                // A removal under way gets what is left of the stop's time; "offline" would
                // only put back what it removes.
                if (Withdrawing && LinkUp) {
                    RemoveAll(std::min(stopBy, WithdrawBy));
                } else if (Withdrawing) {
                    Close();
                    WithdrawFailed();
                } else {
                    GoOffline(stopBy);
                }
                return;
            }
            if (Withdrawing) {
                if (LinkUp) {
                    RemoveAll(WithdrawBy);
                    return;
                }
                if (Clock::now() >= WithdrawBy) {
                    Close();
                    WithdrawFailed();
                    return;
                }
            }
            if (!state.empty()) {
                Send(Topics.State, state);
            }
            if (SocketLive) {
                const int rc = mosquitto_loop(Mosq, LoopWaitMs, 1);
                const int err = errno;
                if (rc != MOSQ_ERR_SUCCESS) {
                    Failed(rc, err);
                } else if (JustUp) {
                    LinkCameUp();
                } else if (!LinkUp && Clock::now() - AttemptStart > Options.ConnectTimeout) {
                    Failed("no answer within " +
                           std::to_string(
                               std::chrono::duration_cast<std::chrono::seconds>(Options.ConnectTimeout)
                                   .count()) +
                           " s");
                }
                continue;
            }
            {
                std::unique_lock lock(M);
                const Clock::time_point wake = Withdrawing ? std::min(NextAttempt, WithdrawBy) : NextAttempt;
                Cv.wait_until(lock, wake, [&] { return StopAsked || (WithdrawAsked && !Withdrawing); });
            }
            if (Clock::now() >= NextAttempt) {
                Attempt();
            }
        }
    }

    static Worker* Of(void* obj) { return static_cast<Worker*>(obj); }
    static void OnConnect(mosquitto*, void* obj, int rc) {
        Worker* w = Of(obj);
        w->ConnackRc = rc;
        if (rc == 0) {
            w->LinkUp = w->JustUp = w->UpThisAttempt = true;
            w->UpSince = Clock::now();
        }
    }
    static void OnDisconnect(mosquitto*, void* obj, int) { Of(obj)->LinkUp = false; }
    static void OnPublish(mosquitto*, void* obj, int mid) { Of(obj)->Unacked.erase(mid); }
    // TLS failures come only as the library's log lines ("OpenSSL Error[0]: error:0A000086:SSL
    // routines::certificate verify failed"): the reason is the text after the last colon.
    static void OnLog(mosquitto*, void* obj, int level, const char* text) {
        if ((level & MOSQ_LOG_ERR) == 0 || !text) {
            return;
        }
        const std::string_view line(text);
        if (line.rfind("OpenSSL Error", 0) == 0) {
            const std::size_t colon = line.rfind(':');
            Of(obj)->LibraryError = "TLS handshake failed: " + EscapeForLog(line.substr(colon + 1), 200);
        } else {
            Of(obj)->LibraryError = EscapeForLog(line, 300);
        }
    }
};

std::chrono::milliseconds ReconnectBackoff::AfterFailure(std::chrono::milliseconds upFor) {
    if (upFor >= StableLink) {
        Next = Shortest;
    }
    const std::chrono::milliseconds wait = Next;
    Next = std::min(Next * 2, Longest);
    return wait;
}

MqttPublisher::MqttPublisher(MqttOptions options, EventSink sink, const std::string& hostName)
    : Options(std::move(options)), TopicNames(MakeTopics(Options, hostName)),
      Id(ClientIdFor(Options, TopicNames)),
      W(std::make_unique<Worker>(Options, TopicNames, std::move(sink))) {}

MqttPublisher::~MqttPublisher() {
    Stop();
}

std::string MqttPublisher::Start() {
    if (W->Mosq) {
        return "MQTT not started: this publisher was started before (a new one takes new settings)";
    }
    std::string lines;
    for (const std::string& line : CheckMqttOptions(Options)) {
        lines += (lines.empty() ? "" : "\n") + line;
    }
    if (!lines.empty()) {
        return lines;
    }
    std::call_once(LibraryInit, [] { mosquitto_lib_init(); });
    mosquitto* m = mosquitto_new(Id.c_str(), true, W.get());
    if (!m) {
        return std::string("MQTT not started: the client cannot be made (") + std::strerror(errno) + ")";
    }
    W->Mosq = m;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, &Worker::OnConnect);
    mosquitto_disconnect_callback_set(m, &Worker::OnDisconnect);
    mosquitto_publish_callback_set(m, &Worker::OnPublish);
    mosquitto_log_callback_set(m, &Worker::OnLog);
    int rc = mosquitto_will_set(m, TopicNames.Availability.c_str(), static_cast<int>(std::strlen(Offline)),
                                Offline, 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !Options.User.empty()) {
        rc = mosquitto_username_pw_set(m, Options.User.c_str(),
                                       Options.Password.empty() ? nullptr : Options.Password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && Options.Tls) {
        if (Options.CaFile.empty()) {
            rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            rc = mosquitto_tls_set(m, Options.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        return std::string("MQTT not started: ") + mosquitto_strerror(rc);
    }
    W->Thread = std::thread([w = W.get()] { w->Run(); });
    return "";
}

void MqttPublisher::Publish(const CheckRecord& record) {
    std::lock_guard lock(W->M);
    W->Reading.Take(record);
    W->LatestState = StatePayload(record, W->Reading, Options);
    W->StateDirty = true;
}

void MqttPublisher::Withdraw(std::chrono::milliseconds within) {
    {
        std::lock_guard lock(W->M);
        if (W->WithdrawAsked) {
            return;
        }
        W->WithdrawAsked = true;
        W->WithdrawBy = Clock::now() + within;
    }
    W->Cv.notify_all();
}

bool MqttPublisher::Stop(std::chrono::milliseconds wait) {
    if (!W->Thread.joinable()) {
        return false;
    }
    {
        std::lock_guard lock(W->M);
        W->StopAsked = true;
        W->StopBy = Clock::now() + wait;
    }
    W->Cv.notify_all();
    W->Thread.join();
    std::lock_guard lock(W->M);
    return W->OfflineAcked;
}

namespace {

// What the test's callbacks leave for its thread (they run inside mosquitto_loop, on it).
struct TestLink {
    int Connack = -1;
    int Mid = -1;
    bool Acked = false;
    std::string LibraryError;

    static TestLink* Of(void* obj) { return static_cast<TestLink*>(obj); }
    static void OnConnect(mosquitto*, void* obj, int rc) { Of(obj)->Connack = rc; }
    static void OnPublish(mosquitto*, void* obj, int mid) {
        if (mid == Of(obj)->Mid) {
            Of(obj)->Acked = true;
        }
    }
    static void OnLog(mosquitto*, void* obj, int level, const char* text) {
        if ((level & MOSQ_LOG_ERR) == 0 || !text) {
            return;
        }
        const std::string_view line(text);
        if (line.rfind("OpenSSL Error", 0) == 0) {
            Of(obj)->LibraryError = "TLS handshake failed: " + EscapeForLog(line.substr(line.rfind(':') + 1), 200);
        } else {
            Of(obj)->LibraryError = EscapeForLog(line, 300);
        }
    }
    std::string Reason(int rc, int err) const {
        if (!LibraryError.empty()) {
            return LibraryError;
        }
        switch (rc) {
        case MOSQ_ERR_ERRNO: return std::strerror(err);
        case MOSQ_ERR_EAI: return "the host name was not found";
        case MOSQ_ERR_CONN_LOST: return "the connection was closed";
        default: return mosquitto_strerror(rc);
        }
    }
};

// The test itself, on its thread: "" when aborted, else the result line.
std::string RunTest(const MqttOptions& o, const std::string& id, const std::string& topic,
                    std::chrono::milliseconds within, const std::atomic<bool>& abort) {
    std::call_once(LibraryInit, [] { mosquitto_lib_init(); });
    TestLink link;
    mosquitto* m = mosquitto_new(id.c_str(), true, &link);
    if (!m) {
        return std::string("FAILED: the client cannot be made (") + std::strerror(errno) + ")";
    }
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, &TestLink::OnConnect);
    mosquitto_publish_callback_set(m, &TestLink::OnPublish);
    mosquitto_log_callback_set(m, &TestLink::OnLog);
    int rc = MOSQ_ERR_SUCCESS;
    if (!o.User.empty()) {
        rc = mosquitto_username_pw_set(m, o.User.c_str(), o.Password.empty() ? nullptr : o.Password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && o.Tls) {
        rc = o.CaFile.empty() ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                              : mosquitto_tls_set(m, o.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    const std::string broker = o.Host + ":" + std::to_string(o.EffectivePort());
    std::string line;
    if (rc == MOSQ_ERR_SUCCESS) {
        // Not waiting in connect: the loop below looks at the abort flag and the time.
        rc = mosquitto_connect_async(m, o.Host.c_str(), o.EffectivePort(), o.KeepAliveSeconds);
    }
    const auto until = std::chrono::steady_clock::now() + within;
    auto loopUntil = [&](const std::function<bool()>& done) {
        while (rc == MOSQ_ERR_SUCCESS && !done() && !abort && std::chrono::steady_clock::now() < until) {
            rc = mosquitto_loop(m, LoopWaitMs, 1);
        }
    };
    loopUntil([&] { return link.Connack >= 0; });
    if (rc == MOSQ_ERR_SUCCESS && link.Connack == 0) {
        const std::string payload = "test from the desk";
        rc = mosquitto_publish(m, &link.Mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                               false);
        loopUntil([&] { return link.Acked; });
    }
    const int err = errno;
    if (abort) {
        line.clear();
    } else if (link.Connack > 0) {
        line = "FAILED: " + broker + ": " + ConnackText(link.Connack);
    } else if (rc != MOSQ_ERR_SUCCESS) {
        line = "FAILED: " + broker + ": " + link.Reason(rc, err);
    } else if (!link.Acked) {
        line = "FAILED: " + broker + ": no answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(within).count()) + " s";
    } else {
        line = "sent (" + broker + " took a test message on " + topic + ")";
    }
    if (link.Connack == 0) {
        mosquitto_disconnect(m);
    }
    mosquitto_destroy(m);
    return line;
}

} // namespace

MqttTest::MqttTest(MqttOptions options, ResultFn result, const std::string& hostName,
                   std::chrono::milliseconds within) {
    std::string why;
    for (const std::string& line : CheckMqttOptions(options)) {
        why += (why.empty() ? "" : "; ") + line;
    }
    if (!why.empty()) {
        result("FAILED: " + why);
        return;
    }
    const MqttTopics topics = MakeTopics(options, hostName);
    const std::string id = ClientIdFor(options, topics) + "-test";
    Thread = std::thread([this, options = std::move(options), id, topic = topics.Base + "/test", within,
                          result = std::move(result)] {
        const std::string line = RunTest(options, id, topic, within, Abort);
        if (!line.empty()) {
            result(line);
        }
    });
}

MqttTest::~MqttTest() {
    Abort = true;
    if (Thread.joinable()) {
        Thread.join();
    }
}

} // namespace kel::mqtt
