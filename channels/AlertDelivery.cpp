/*
 * Builds and runs the delivery halves from one set of options. Begin judges the options, makes the
 * courier over the outbox file in the working folder with the channels that pass, and makes the
 * heartbeat when its own values pass. Restart stops and drops only the halves asked for before
 * Begin makes them again, so an old courier never runs beside a new one on the same outbox. The
 * On... calls and the test alert only forward to whichever halves exist, and a missing half is
 * skipped.
 */
#include "AlertDelivery.h"

namespace kel::channels {

AlertDelivery::AlertDelivery(ChannelOptions options, std::filesystem::path workingFolder, NoticeFn notice)
    : Options(std::move(options)), Folder(std::move(workingFolder)), Notice(std::move(notice)) {}

AlertDelivery::~AlertDelivery() {
    // Both halves are stopped before the unique pointers destroy them.
    Stop();
}

std::vector<std::string> AlertDelivery::Start() {
    return Begin(true, true);
}

std::vector<std::string> AlertDelivery::Restart(ChannelOptions options, bool courier, bool heartbeat) {
    // The old courier is stopped and dropped before Begin opens the outbox again, which keeps one
    // writer on the journal.
    if (courier && Deliveries) {
        Deliveries->Stop();
        Deliveries.reset();
    }
    if (heartbeat && Pulse) {
        Pulse->Stop();
        Pulse.reset();
    }
    Options = std::move(options);
    return Begin(courier, heartbeat);
}

std::vector<std::string> AlertDelivery::Begin(bool courier, bool heartbeat) {
    // Only the halves that start now are judged (the other's lines were said when it started).
    ChannelOptions judged = courier ? Options : ChannelOptions{};
    judged.Net = Options.Net;
    judged.Heartbeat = Options.Heartbeat;
    judged.Heartbeat.Enabled = heartbeat && Options.Heartbeat.Enabled;
    std::vector<std::string> lines = CheckChannelOptions(judged);
    for (const std::string& l : lines) {
        if (Notice) {
            Notice({CourierNotice::Kind::Problem, "", l});
        }
    }
    if (courier) {
        std::vector<std::unique_ptr<Channel>> channels = MakeChannels(Options);
        // Opened even without a channel when the outbox holds alerts: they are dropped with a line.
        const bool any = !channels.empty();
        std::error_code ec;
        // An error from exists counts as no file, so with no channel the courier is then not made
        // at all.
        if (any || std::filesystem::exists(Folder / OutboxFileName, ec)) {
            Deliveries = std::make_unique<Courier>(Folder / OutboxFileName, std::move(channels),
                                                   Options.Delivery, Notice);
            const std::vector<std::string> more = Deliveries->Start();
            lines.insert(lines.end(), more.begin(), more.end());
            // With no channel the courier is kept only through Start, which deals with the alerts
            // left in the outbox, and is then dropped so Active does not count it.
            if (!any) {
                Deliveries.reset();
            }
        }
    }
    // Judged again on its own: lines may hold courier problems, and the heartbeat must start only
    // when Net and its own values pass.
    const bool heartbeatFine = heartbeat && Options.Heartbeat.Enabled && [this] {
        ChannelOptions only;
        only.Net = Options.Net;
        only.Heartbeat = Options.Heartbeat;
        return CheckChannelOptions(only).empty();
    }();
    if (heartbeatFine) {
        Pulse = std::make_unique<Heartbeat>(Options.Heartbeat, Options.Net, Notice);
    }
    return lines;
}

void AlertDelivery::Stop() {
    if (Deliveries) {
        Deliveries->Stop();
    }
    if (Pulse) {
        Pulse->Stop();
    }
}

void AlertDelivery::OnCheck(const CheckRecord& record) {
    if (Deliveries) {
        Deliveries->OnCheck(record);
    }
    if (Pulse) {
        Pulse->OnCheck(record);
    }
}

void AlertDelivery::OnAlarm(const CheckRecord& state) {
    if (Deliveries) {
        Deliveries->OnAlarm(state);
    }
}

void AlertDelivery::OnLatchCleared(const CheckRecord& state) {
    if (Deliveries) {
        Deliveries->OnLatchCleared(state);
    }
}

void AlertDelivery::SendTestAlert(std::function<void(const std::string& line)> result) {
    if (Deliveries) {
        Deliveries->SendTestAlert(std::move(result));
    } else {
        // Called at once on the caller's thread here, not on a delivery thread.
        result("Test alert not sent: no alert channel is switched on");
    }
}

} // namespace kel::channels
