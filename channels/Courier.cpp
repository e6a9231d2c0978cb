/*
 * Runs the courier. OnCheck, OnAlarm, OnLatchCleared and Tick hand inputs through Push into
 * Inputs. The dispatcher thread takes them in batches, feeds them to Decide and then asks Decide
 * for what is due. Post journals each resulting message in Box and queues it on every worker. Each
 * worker thread sends its own queue front to back, backs off on failure, settles each message in
 * the outbox as done or given up, and reports through Notice. Lock guards Inputs and every
 * worker's Jobs, Tests, RetryAt, Failures and ReportedFailing. Start launches the threads, and
 * Stop, also run by the destructor, joins them.
 */
#include "Courier.h"

#include "common/DateTime.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace kel::channels {

namespace {

// Upper-cases only an ASCII first letter, so "e-mail" becomes "E-mail" and "ntfy" becomes "Ntfy";
// an empty string, or one that starts with any other byte, comes back unchanged.
std::string Capital(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') {
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    }
    return s;
}

// Drops the sub-second part once the span reaches a second. Whole hours print as "h" (7200 s gives
// "2 h"). Anything else from a minute up is rounded to the nearest minute: 90 s gives "2 min", and
// 5400 s gives "90 min" because it is not a whole number of hours. Below a minute it prints whole
// seconds (1500 ms gives "1 s"), and below a second it prints milliseconds.
std::string Span(std::chrono::milliseconds d) {
    const long long s = static_cast<long long>(d.count() / 1000);
    if (s >= 3600 && s % 3600 == 0) {
        return std::to_string(s / 3600) + " h";
    }
    if (s >= 60) {
        return std::to_string((s + 30) / 60) + " min";
    }
    if (s >= 1) {
        return std::to_string(s) + " s";
    }
    return std::to_string(d.count()) + " ms";
}

} // namespace

// Decide is built from Options, so Options must stay declared before Decide for the member order
// to hand it a constructed value.
Courier::Courier(std::filesystem::path journal, std::vector<std::unique_ptr<Channel>> channels,
                 DeliveryOptions options, NoticeFn notice, ClockFn clock)
    : Box(std::move(journal)), Options(std::move(options)), Notice(std::move(notice)),
      Clock(std::move(clock)),
      Decide(alerts::AlertEventOptions{Options.HoldBackSeconds, Options.ReminderMinutes}) {
    // Each channel gets its own Worker with empty queues and a RetryAt at the clock's epoch, so
    // its first job is tried at once. No thread runs until Start.
    for (auto& c : channels) {
        auto w = std::make_unique<Worker>();
        w->Out = std::move(c);
        Workers.push_back(std::move(w));
    }
}

Courier::~Courier() {
    Stop();
}

// A ClockFn passed in replaces the local clock, and UtcNow reads the same function, so message
// times and decision times follow one time source.
double Courier::Now() const {
    return Clock ? Clock() : LocalNow();
}

// Without a ClockFn this is the system's seconds since the epoch; with one, the local date-time it
// returns is converted to UTC seconds.
int64_t Courier::UtcNow() const {
    return Clock ? LocalToUtcSeconds(Clock()) : static_cast<int64_t>(std::time(nullptr));
}

// Notices are dropped when no callback was given; the callback runs on whichever courier thread
// calls Tell.
void Courier::Tell(CourierNotice::Kind kind, const std::string& channel, const std::string& line) {
    if (Notice) {
        Notice(CourierNotice{kind, channel, line});
    }
}

// A second call returns an empty list and does nothing more.
std::vector<std::string> Courier::Start() {
    std::vector<std::string> problems;
    if (Started) {
        return problems;
    }
    Started = true;
    (void)Box.Open(problems);
    // Indexes the workers by journal key so the messages found in the outbox can be routed to
    // their channels.
    std::map<std::string, Worker*> byKey;
    for (auto& w : Workers) {
        byKey[w->Out->Key()] = w.get();
    }
    std::map<std::string, int> dropped;
    // Each waiting message is shared by the workers it still waits for. Keys with no running
    // channel are settled as given up at once and counted, giving one line per key: three messages
    // for gotify give "3 alerts waiting in the outbox for the gotify channel dropped".
    for (const Outbox::Waiting& waiting : Box.WaitingMessages()) {
        auto message = std::make_shared<const OutboxMessage>(waiting.Message);
        for (const std::string& key : waiting.Channels) {
            auto w = byKey.find(key);
            if (w != byKey.end()) {
                // No lock is taken here because the worker threads only start further down.
                w->second->Jobs.push_back(Job{message, nullptr});
            } else {
                Box.GiveUp(message->Id, key);
                ++dropped[key];
            }
        }
    }
    for (const auto& [key, count] : dropped) {
        problems.push_back(std::to_string(count) + (count == 1 ? " alert" : " alerts") +
                           " waiting in the outbox for the " + key +
                           " channel dropped: that channel is switched off");
    }
    // The outbox's own open problems are in this list too, so the operator sees them as notices as
    // well as in the returned lines.
    for (const std::string& p : problems) {
        Tell(CourierNotice::Kind::Problem, "", p);
    }
    // Threads start only after the queues are filled. Each thread holds its Worker by pointer,
    // which stays valid because Workers holds unique_ptrs.
    for (auto& w : Workers) {
        Worker* worker = w.get();
        worker->Thread = std::thread([this, worker] { Work(*worker); });
    }
    Dispatcher = std::thread([this] { Dispatch(); });
    return problems;
}

// Only the first call does anything. Stopping is set under Lock before the notifies, so a thread
// about to wait cannot miss it, and a transfer under way sees it through the abort flag handed to
// Send. Without Start no thread is joinable, and the call only sets the flag.
void Courier::Stop() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopping) {
            return;
        }
        Stopping = true;
    }
    InputReady.notify_all();
    WorkReady.notify_all();
    if (Dispatcher.joinable()) {
        Dispatcher.join();
    }
    for (auto& w : Workers) {
        if (w->Thread.joinable()) {
            w->Thread.join();
        }
    }
}

// After Stop, inputs are dropped. Each input is stamped with the clock when it is handed in, so
// Decide sees the time of the report rather than the time the dispatcher reached it.
void Courier::Push(InputKind kind, const CheckRecord& record) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopping) {
            return;
        }
        Inputs.push_back(Input{kind, record, Now()});
    }
    InputReady.notify_one();
}

void Courier::OnCheck(const CheckRecord& record) {
    Push(InputKind::Check, record);
}
void Courier::OnAlarm(const CheckRecord& state) {
    Push(InputKind::Alarm, state);
}
void Courier::OnLatchCleared(const CheckRecord& state) {
    Push(InputKind::Cleared, state);
}
// Pushes an empty record that Dispatch skips; it only wakes the dispatcher, so Due runs without
// waiting for the one-second timeout.
void Courier::Tick() {
    Push(InputKind::Tick, CheckRecord{});
}

size_t Courier::Waiting() const {
    return Box.WaitingCount();
}

// Adds up the occurrences of this key in each waiting message's channel list.
size_t Courier::WaitingFor(const std::string& channel) const {
    size_t n = 0;
    for (const Outbox::Waiting& w : Box.WaitingMessages()) {
        n += w.Channels.count(channel);
    }
    return n;
}

// The Test event is composed like any alert but never added to the outbox. The one shared message
// goes to every worker's Tests queue, which Work serves ahead of waiting jobs, even during a retry
// delay.
void Courier::SendTestAlert(std::function<void(const std::string& line)> result) {
    if (Workers.empty()) {
        result("Test alert not sent: no alert channel is switched on");
        return;
    }
    alerts::AlertEvent e;
    e.Kind = alerts::AlertEventKind::Test;
    e.Time = Now();
    const int64_t utc = UtcNow();
    auto message = std::make_shared<const OutboxMessage>(MakeOutboxMessage(e, Options, NewEventId(utc), utc));
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto& w : Workers) {
            w->Tests.push_back(Job{message, result});
        }
    }
    WorkReady.notify_all();
}

// Wakes on new input, on Stop, or after at most a second. The batch is swapped out under Lock and
// processed unlocked, so Push never waits on Decide or the outbox. Stopping is read before the
// batch is processed, and the loop ends only after a batch taken once Stop was set, with no newer
// input queued. Inputs pushed before Stop therefore still become alerts.
void Courier::Dispatch() {
    std::unique_lock<std::mutex> lk(Lock);
    for (;;) {
        InputReady.wait_for(lk, std::chrono::seconds(1), [this] { return Stopping || !Inputs.empty(); });
        std::deque<Input> batch;
        batch.swap(Inputs);
        const bool stop = Stopping;
        lk.unlock();
        for (const Input& in : batch) {
            switch (in.Kind) {
            case InputKind::Check:
                Post(Decide.OnCheck(in.Record, in.Time));
                break;
            case InputKind::Alarm:
                Post(Decide.OnAlarm(in.Record, in.Time));
                break;
            case InputKind::Cleared:
                Post(Decide.OnLatchCleared(in.Record, in.Time));
                break;
            case InputKind::Tick:
                break;
            }
        }
        // Due runs after every wake-up, including the one-second timeouts, so held-back news and
        // reminders come out even when no check arrives.
        Post(Decide.Due(Now()));
        lk.lock();
        if (stop && Inputs.empty()) {
            return;
        }
    }
}

// With no channel, nothing is journalled either. Every event becomes a message listed for all
// running channel keys. A failed journal write is reported, but the message is still queued in
// memory. The message is added to the outbox before any worker can see it, so a Done or GiveUp
// never comes before its entry.
void Courier::Post(const std::vector<alerts::AlertEvent>& events) {
    if (Workers.empty()) {
        return;
    }
    std::set<std::string> keys;
    for (auto& w : Workers) {
        keys.insert(w->Out->Key());
    }
    for (const alerts::AlertEvent& e : events) {
        const int64_t utc = UtcNow();
        auto message =
            std::make_shared<const OutboxMessage>(MakeOutboxMessage(e, Options, NewEventId(utc), utc));
        std::string error;
        if (!Box.Add(*message, keys, error)) {
            Tell(CourierNotice::Kind::Problem, "",
                 "Outbox journal cannot be written (" + error + "): the alert \"" + message->Title +
                     "\" goes out but is not kept across a restart");
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            for (auto& w : Workers) {
                w->Jobs.push_back(Job{message, nullptr});
            }
        }
        WorkReady.notify_all();
    }
}

// Serves one channel. A test is sent first if one is queued; otherwise the front job is sent once
// RetryAt has passed. Sends run with Lock released, and the queue is served strictly in order, so
// one stuck message holds back those behind it.
void Courier::Work(Worker& w) {
    const std::string key = w.Out->Key();
    const std::string label = w.Out->Label();
    std::unique_lock<std::mutex> lk(Lock);
    while (!Stopping) {
        const auto now = std::chrono::steady_clock::now();
        Job job;
        bool test = false;
        if (!w.Tests.empty()) {
            job = w.Tests.front();
            w.Tests.pop_front();
            test = true;
        } else if (!w.Jobs.empty() && now >= w.RetryAt) {
            // The window of every message waiting here counts from the first try made while it
            // waited: a receiver that is down holds them all up alike.
            const int64_t tried = UtcNow();
            for (Job& waiting : w.Jobs) {
                if (waiting.FirstTry == 0) {
                    waiting.FirstTry = tried;
                }
            }
            // The front job is copied and only popped after a success, so a failure or an abort
            // leaves it first in line.
            job = w.Jobs.front();
        } else {
            if (w.Jobs.empty()) {
                // With nothing queued it waits for Post, SendTestAlert or Stop. With jobs behind a
                // pending retry it waits until RetryAt, and re-checks the queues on every wake-up.
                WorkReady.wait(lk);
            } else {
                WorkReady.wait_until(lk, w.RetryAt);
            }
            continue;
        }
        lk.unlock();
        // Regular messages go through AsSentAt with the time of this attempt, so a late delivery
        // can say so; tests go out as composed. Stopping doubles as the abort flag.
        const TransferResult r =
            w.Out->Send(test ? *job.Message : AsSentAt(*job.Message, UtcNow()), Stopping);
        // An aborted transfer counts as neither success nor failure: the job stays queued, the
        // counters are untouched, and the loop re-checks Stopping.
        if (r.Aborted) {
            lk.lock();
            continue;
        }
        // A test reports on its own and never changes Failures. A test that succeeds while the
        // channel is reported failing makes the waiting jobs due at once.
        if (test) {
            job.TestResult("Test alert by " + label + ": " +
                           (r.Ok ? "sent (" + r.Line + ")" : "FAILED: " + r.Line));
            lk.lock();
            if (r.Ok && w.ReportedFailing) {
                w.RetryAt = std::chrono::steady_clock::now(); // the receiver is back: try the waiting now
            }
            continue;
        }
        // A success resets the back-off. The recovery notice is sent with Lock released so the
        // callback holds up neither the dispatcher nor other workers. With four jobs left it reads
        // "E-mail channel delivering again (...); 4 waiting alerts follow".
        if (r.Ok) {
            Box.Done(job.Message->Id, key);
            lk.lock();
            w.Jobs.pop_front();
            w.Failures = 0;
            const bool recovered = w.ReportedFailing;
            w.ReportedFailing = false;
            if (recovered) {
                const size_t left = w.Jobs.size();
                lk.unlock();
                Tell(CourierNotice::Kind::Recovered, label,
                     Capital(label) + " channel delivering again (" + r.Line + ")" +
                         (left > 0 ? "; " + std::to_string(left) + " waiting alerts follow" : std::string()));
                lk.lock();
            }
            continue;
        }

        lk.lock();
        ++w.Failures;
        // A permanent refusal waits MaxRetry at once. Otherwise the delay doubles per failure in a
        // row from FirstRetry and is capped at MaxRetry. With FirstRetry 30 s and MaxRetry 10 min,
        // failures one to six wait 30 s, 60 s, 120 s, 240 s, 480 s, then 600 s. The loop stops
        // doubling once the cap is reached, so many failures cannot keep growing the count.
        std::chrono::milliseconds delay = Options.MaxRetry;
        if (!r.Permanent) {
            delay = Options.FirstRetry;
            for (int i = 1; i < w.Failures && delay < Options.MaxRetry; ++i) {
                delay *= 2;
            }
            delay = std::min(delay, Options.MaxRetry);
        }
        w.RetryAt = std::chrono::steady_clock::now() + delay;
        // Messages tried for GiveUpAfter are settled as given up, the first tried first.
        std::vector<std::shared_ptr<const OutboxMessage>> expired;
        // Only the front job is tested, because the jobs behind it carry the same or a later
        // FirstTry, or none yet. With GiveUpAfter at 24 h, a job first tried 86400 s ago is
        // removed, and the first job with a newer FirstTry or none ends the loop.
        const int64_t utc = UtcNow();
        const int64_t window = std::chrono::duration_cast<std::chrono::seconds>(Options.GiveUpAfter).count();
        while (!w.Jobs.empty() && w.Jobs.front().FirstTry != 0 && utc - w.Jobs.front().FirstTry >= window) {
            expired.push_back(w.Jobs.front().Message);
            w.Jobs.pop_front();
        }
        // The failing notice goes out once per run of failures: at the first permanent refusal, or
        // after FailuresBeforeNotice failures in a row. It is not sent again until a success
        // clears ReportedFailing.
        const bool tellFailing =
            !w.ReportedFailing && (r.Permanent || w.Failures >= Options.FailuresBeforeNotice);
        if (tellFailing) {
            w.ReportedFailing = true;
        }
        // The given-up messages were already removed from the queue under Lock; settling them in
        // the outbox and the notices happen unlocked.
        lk.unlock();
        for (const auto& m : expired) {
            Box.GiveUp(m->Id, key);
            Tell(CourierNotice::Kind::GaveUp, label,
                 Capital(label) + " channel gave up on the alert \"" + m->Title + "\" (event id " + m->Id +
                     ") after " +
                     Span(std::chrono::duration_cast<std::chrono::milliseconds>(Options.GiveUpAfter)) +
                     " of failed deliveries");
        }
        if (tellFailing) {
            Tell(CourierNotice::Kind::Failing, label,
                 Capital(label) + " channel failing: " + r.Line +
                     "; alerts wait in the outbox, next try in " + Span(delay));
        }
        lk.lock();
    }
}

} // namespace kel::channels
