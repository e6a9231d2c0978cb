#pragma once
// Everything beyond the desk behind one object, for the window side to own: the courier with the
// channels the options switch on, and the heartbeat. Built from the options once; a change of
// settings restarts the half it touches (Restart), or builds a new one (Stop the old one first:
// the outbox journal has one writer).
//
// Threads: construct, Start, Stop and the On... calls on one thread (the window thread); each
// On... call only hands over a copy and returns. Notices and test results arrive on the
// delivery threads: pass them to the window thread with a queued call.

#include "ChannelOptions.h"
#include "Courier.h"
#include "CourierNotice.h"
#include "Heartbeat.h"
#include "monitor/CheckRecord.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel::channels {

class AlertDelivery {
public:
    using NoticeFn = std::function<void(const CourierNotice& notice)>;

    // workingFolder: where the outbox journal lives (the program's working folder).
    AlertDelivery(ChannelOptions options, std::filesystem::path workingFolder, NoticeFn notice);
    ~AlertDelivery();
    AlertDelivery(const AlertDelivery&) = delete;
    AlertDelivery& operator=(const AlertDelivery&) = delete;

    // Checks the options (a channel with an unusable value stays off), opens the outbox when a
    // channel is on, and starts the threads. Returns the lines for the error-messages window
    // (also given to notice as Problem).
    std::vector<std::string> Start();
    void Stop();
    // New options, after Start: the courier (with its channels and outbox) and the heartbeat each
    // start again only when asked; the other goes on as it was, with what it was started with.
    // Returns what Start returns for the halves started again.
    std::vector<std::string> Restart(ChannelOptions options, bool courier, bool heartbeat);

    // After each check, with its record (every outcome; Busy ones change nothing).
    void OnCheck(const CheckRecord& record);
    // The alarm latched outside a check (the local alarm button), with the monitor's state then.
    void OnAlarm(const CheckRecord& state);
    // The operator cleared the latch, with the monitor's state after the clear.
    void OnLatchCleared(const CheckRecord& state);
    // One line per enabled channel (or one saying none is on), on the delivery threads.
    void SendTestAlert(std::function<void(const std::string& line)> result);

    // A channel or the heartbeat is on: without one, the object does nothing and holds no thread.
    bool Active() const { return Deliveries || Pulse; }

private:
    std::vector<std::string> Begin(bool courier, bool heartbeat);

    ChannelOptions Options;
    std::filesystem::path Folder;
    NoticeFn Notice;
    std::unique_ptr<Courier> Deliveries;
    std::unique_ptr<Heartbeat> Pulse;
};

} // namespace kel::channels
