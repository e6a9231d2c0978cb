#pragma once
// The heartbeat: after every check an address is requested, so that a service watching for it
// (a healthchecks-style service, a push monitor) raises its own alarm when the pings stop, which
// is what happens when this monitor, its machine or its network is down. After a good check it
// requests Url; after a failed one FailUrl (or Url followed by FailSuffix). GET, or POST with a
// short status. Never on the caller's thread: a thread of its own sends the latest ping (an older
// one not yet sent is replaced), with a time-out of a few seconds. A heartbeat that fails is told
// once, and again when it gets through.

#include "ChannelOptions.h"
#include "CourierNotice.h"
#include "Transfer.h"
#include "monitor/CheckRecord.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kel::channels {

// The request that follows a check (Busy outcomes send none).
std::optional<HttpCall> HeartbeatCall(const CheckRecord& record, const HeartbeatOptions& options);

class Heartbeat {
public:
    using NoticeFn = std::function<void(const CourierNotice& notice)>;

    Heartbeat(HeartbeatOptions options, NetOptions net, NoticeFn notice);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // From the window thread; returns at once.
    void OnCheck(const CheckRecord& record);
    void Stop();

    // For tests: pings sent and answered well since the start.
    int Delivered() const { return DeliveredCount.load(); }
    int Attempted() const { return AttemptedCount.load(); }

private:
    void Run();

    HeartbeatOptions Options;
    NetOptions Net;
    NoticeFn Notice;
    std::mutex Lock;
    std::condition_variable Ready;
    std::optional<HttpCall> Next;
    std::atomic<bool> Stopping{false};
    std::atomic<int> DeliveredCount{0};
    std::atomic<int> AttemptedCount{0};
    bool ReportedFailing = false;
    std::thread Thread;
};

} // namespace kel::channels
