#pragma once
// The courier: turns the course of the checks into alerts beyond the desk and delivers each at
// least once on every enabled channel.
//
// Threads: the caller (the window thread) only hands a copy of the check record to a queue and
// returns; a dispatcher thread decides the events (alerts/AlertEvents), composes the messages,
// journals them in the outbox and hands them to the channels; each channel has a worker thread of
// its own, so a receiver that hangs holds up neither the caller nor the other channels. A
// delivery that fails is retried with back-off (doubling from FirstRetry up to MaxRetry) until
// GiveUpAfter has passed since the channel first tried to deliver while the message waited (in
// this run of the desk: a message found in the outbox at the start gets the whole window again,
// however old it is); a message that goes out more than an hour after it was made says so in
// its title ("sent 3 days late"). A receiver that refuses for a lasting reason
// (login refused, token refused) waits MaxRetry at once, so a wrong password costs one attempt per
// MaxRetry, never a storm. A channel that keeps failing is told to the operator once, and again
// when it delivers again, through the notice callback.

#include "ChannelOptions.h"
#include "Channels.h"
#include "CourierNotice.h"
#include "Outbox.h"
#include "alerts/AlertEvents.h"
#include "monitor/CheckRecord.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::channels {

class Courier {
public:
    using NoticeFn = std::function<void(const CourierNotice&)>;
    using ClockFn = std::function<double()>; // local date-time now; also the messages' UTC time

    // journal: the outbox file (normally <working folder>/kelvane-outbox.journal). notice is
    // called on the courier's threads: hand it to the window thread (a queued call).
    Courier(std::filesystem::path journal, std::vector<std::unique_ptr<Channel>> channels,
            DeliveryOptions options, NoticeFn notice, ClockFn clock = nullptr);
    ~Courier();
    Courier(const Courier&) = delete;
    Courier& operator=(const Courier&) = delete;

    // Opens the outbox, queues what waits in it and starts the threads. Returns the lines the
    // operator should see (also given to notice as Problem).
    std::vector<std::string> Start();
    // Ends the threads: a transfer under way is stopped, what is not delivered stays in the outbox.
    void Stop();

    // From the window thread; each returns at once.
    void OnCheck(const CheckRecord& record);
    void OnAlarm(const CheckRecord& state);
    void OnLatchCleared(const CheckRecord& state);

    // Sends a test alert on every channel at once (not journalled, not retried); result is called
    // once per channel, on that channel's thread, with "Test alert by e-mail: sent (...)" or
    // "Test alert by ntfy: FAILED: ...". With no channel, once with a line saying so.
    void SendTestAlert(std::function<void(const std::string& line)> result);

    // For tests and the benchmark: messages not yet settled on every channel.
    size_t Waiting() const;
    // Of those, the ones still waiting for the channel (by its key).
    size_t WaitingFor(const std::string& channel) const;
    // Runs the held-back news and reminders against the clock now (the dispatcher does it every
    // second on its own).
    void Tick();

private:
    struct Job {
        std::shared_ptr<const OutboxMessage> Message;
        std::function<void(const std::string&)> TestResult; // set for a test alert
        int64_t FirstTry = 0; // UTC seconds of the channel's first try while it waited; 0: none yet
    };
    struct Worker {
        std::unique_ptr<Channel> Out;
        std::thread Thread;
        std::deque<Job> Jobs;
        std::deque<Job> Tests;
        std::chrono::steady_clock::time_point RetryAt{};
        int Failures = 0;
        bool ReportedFailing = false;
    };
    enum class InputKind { Check, Alarm, Cleared, Tick };
    struct Input {
        InputKind Kind;
        CheckRecord Record;
        double Time;
    };

    void Dispatch();
    void Work(Worker& w);
    void Post(const std::vector<alerts::AlertEvent>& events);
    void Push(InputKind kind, const CheckRecord& record);
    void Tell(CourierNotice::Kind kind, const std::string& channel, const std::string& line);
    double Now() const;
    int64_t UtcNow() const; // by the same clock

    Outbox Box;
    std::vector<std::unique_ptr<Worker>> Workers;
    DeliveryOptions Options;
    NoticeFn Notice;
    ClockFn Clock;
    alerts::AlertEvents Decide; // the dispatcher's alone

    mutable std::mutex Lock; // guards the queues below and each worker's jobs
    std::condition_variable InputReady;
    std::condition_variable WorkReady;
    std::deque<Input> Inputs;
    std::atomic<bool> Stopping{false};
    bool Started = false;
    std::thread Dispatcher;
};

} // namespace kel::channels
