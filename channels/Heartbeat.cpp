/*
 * Builds the ping that follows each check and sends it on the heartbeat's own thread. OnCheck
 * overwrites any ping not yet taken with the newest one. Run takes the ping under Lock, sends it
 * unlocked, and gives one failing notice per run of failures and one recovered notice when a ping
 * gets through again.
 */
#include "Heartbeat.h"

#include "common/ChannelId.h"
#include "common/Convert.h"
#include "common/Text.h"

namespace kel::channels {

// Busy checks send nothing. Read counts as good; any other outcome counts as failed and requests
// FailUrl, or Url with FailSuffix appended when FailUrl is empty. In POST mode the body is one
// line such as "failed outcome=... latched=no failed_checks=3", with the reading fields only when
// a reading was taken.
std::optional<HttpCall> HeartbeatCall(const CheckRecord& r, const HeartbeatOptions& o) {
    if (r.Outcome == CheckOutcome::Busy) {
        return std::nullopt;
    }
    const bool good = r.Outcome == CheckOutcome::Read;
    HttpCall c;
    c.Method = o.Post ? "POST" : "GET";
    c.Url = good ? o.Url : (o.FailUrl.empty() ? o.Url + o.FailSuffix : o.FailUrl);
    if (o.Post) {
        std::string status =
            std::string(good ? "ok" : "failed") + " outcome=" + std::string(OutcomeName(r.Outcome));
        if (r.HaveReading) {
            status += " tture0=" + FormatGeneral(r.Tture0) + " onoff0=" + IntToStr(r.OnOff0);
        }
        status += std::string(" latched=") + (r.Latched ? "yes" : "no");
        if (!good) {
            status += " failed_checks=" + IntToStr(r.FailedChecks);
        }
        c.Body = status + "\n";
        c.Headers = {"Content-Type: text/plain; charset=utf-8"};
    }
    return c;
}

Heartbeat::Heartbeat(HeartbeatOptions options, NetOptions net, NoticeFn notice)
    : Options(std::move(options)), Net(std::move(net)), Notice(std::move(notice)) {
    // The heartbeat's own time-out replaces the shared one, and the connect time-out is lowered to
    // match. A shared connect limit of 10 s with a heartbeat time-out of 5 s becomes 5 s, so
    // connecting cannot outlast the whole request.
    Net.TimeoutSeconds = Options.TimeoutSeconds;
    Net.ConnectTimeoutSeconds = std::min(Net.ConnectTimeoutSeconds, Options.TimeoutSeconds);
    // The thread starts only after every member it reads has been initialised; Stop joins it.
    Thread = std::thread([this] { Run(); });
}

Heartbeat::~Heartbeat() {
    Stop();
}

void Heartbeat::Stop() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Ready.notify_all();
    if (Thread.joinable()) {
        Thread.join();
    }
}

void Heartbeat::OnCheck(const CheckRecord& record) {
    std::optional<HttpCall> call = HeartbeatCall(record, Options);
    if (!call) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        // An unsent older ping is overwritten, so after a burst of checks only the state of the
        // latest one is sent.
        Next = std::move(call);
    }
    Ready.notify_one();
}

void Heartbeat::Run() {
    std::unique_lock<std::mutex> lk(Lock);
    while (!Stopping) {
        Ready.wait(lk, [this] { return Stopping || Next.has_value(); });
        if (Stopping) {
            break;
        }
        HttpCall call = std::move(*Next);
        Next.reset();
        lk.unlock();
        // Counts every ping taken, whether it is then answered, refused or aborted.
        ++AttemptedCount;
        const TransferResult r = SendHttp(call, Net, &Stopping);
        // An aborted send changes no state. ReportedFailing is read and written only on this
        // thread, so it needs no lock.
        if (!r.Aborted) {
            if (r.Ok) {
                ++DeliveredCount;
                if (ReportedFailing && Notice) {
                    Notice({CourierNotice::Kind::Recovered, About(ChannelId::Heartbeat).Name,
                            "Heartbeat getting through again (" + r.Line + ")"});
                }
                ReportedFailing = false;
            } else if (!ReportedFailing) {
                ReportedFailing = true;
                if (Notice) {
                    Notice({CourierNotice::Kind::Failing, About(ChannelId::Heartbeat).Name,
                            "Heartbeat failing: " + r.Line +
                                "; the checks go on, and the service watching the heartbeat will raise its "
                                "own alarm"});
                }
            }
        }
        lk.lock();
    }
}

} // namespace kel::channels
