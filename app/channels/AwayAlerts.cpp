#include "AwayAlerts.h"

#include "ChannelSettings.h"

#include "channels/AlertDelivery.h"
#include "channels/mqtt/MqttPublisher.h"

#include <QMetaObject>
#include <QPointer>

namespace kel {

AwayAlerts::AwayAlerts(EventHub& hub, const Monitor& monitor, AwayAlertsSeams seams, QObject* parent)
    : QObject(parent), Mon(monitor), Seams(std::move(seams)) {
    Subs.push_back(hub.SettingsChanged.Subscribe([this](const KelvaneSettings& s) { Start(s); }));
    Subs.push_back(hub.Check.Subscribe([this](const CheckRecord& r) {
        LastOutcome = r.Outcome;
        if (Delivery) {
            Delivery->OnCheck(r);
        }
        if (Publisher) {
            Publisher->Publish(r);
        }
    }));
    Subs.push_back(hub.LatchSet.Subscribe([this](const CheckRecord& r) {
        if (Delivery) {
            Delivery->OnAlarm(r);
        }
    }));
    Subs.push_back(hub.LatchCleared.Subscribe([this] {
        const CheckRecord now = Mon.Record(LastOutcome);
        if (Delivery) {
            Delivery->OnLatchCleared(now);
        }
        if (Publisher) {
            Publisher->Publish(now);
        }
    }));
}

AwayAlerts::~AwayAlerts() {
    Subs.clear();
    if (Delivery) {
        Delivery->Stop();
    }
    if (Publisher) {
        Publisher->Stop();
    }
}

void AwayAlerts::OnWindowThread(std::function<void()> fn) {
    QPointer<AwayAlerts> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, fn = std::move(fn)] {
            if (self) {
                fn();
            }
        },
        Qt::QueuedConnection);
}

void AwayAlerts::Start(const KelvaneSettings& settings) {
    // Later settings (the settings dialog's OK) restart only the parts their keys name: a
    // restarted courier decides afresh (held-back news is dropped), a restarted heartbeat tells a
    // failure afresh, and a restarted publisher says "offline" and "online" again.
    const Restarts parts = Started ? ChangedParts(settings, Current)
                                   : Restarts::Deliveries | Restarts::Heartbeat | Restarts::Mqtt;
    Started = true;
    Current = settings;
    std::vector<std::string> problems;
    const bool deliveries = Has(parts, Restarts::Deliveries);
    const bool heartbeat = Has(parts, Restarts::Heartbeat);
    if (deliveries || heartbeat) {
        // The channels' names (and the heartbeat's) leave the failing list with the part that
        // carried them.
        const std::string beat = About(ChannelId::Heartbeat).Name;
        const std::size_t before = FailingChannels.size();
        std::erase_if(FailingChannels,
                      [&](const std::string& name) { return name == beat ? heartbeat : deliveries; });
        if (FailingChannels.size() != before) {
            emit FailingChanged();
        }
        StartDeliveries(settings, deliveries, heartbeat, problems);
    }
    if (Has(parts, Restarts::Mqtt)) {
        if (Publisher) {
            Publisher->Stop();
            Publisher.reset();
        }
        StartPublisher(settings, problems);
    }
    for (const std::string& p : problems) {
        Seams.ErrorLine(p);
    }
}

void AwayAlerts::StartDeliveries(const KelvaneSettings& settings, bool courier, bool heartbeat,
                                 std::vector<std::string>& problems) {
    channels::ChannelOptions options;
    if (courier) {
        options = ChannelOptionsFrom(settings, Mon.DecimalSeparator, problems);
    } else {
        // The heartbeat alone: the channels' secrets are not read again (nor their lines told).
        options = Options;
        options.Heartbeat = HeartbeatOptionsFrom(settings);
    }
    Options = options;
    if (Delivery) {
        // Start's lines come to the notice too (as Problem), so they are written there alone.
        Delivery->Restart(std::move(options), courier, heartbeat);
        return;
    }
    Delivery = std::make_unique<channels::AlertDelivery>(
        std::move(options), Seams.Folder, [this](const channels::CourierNotice& n) {
            // Start's lines come this way too (as Problem), so they are written here alone.
            OnWindowThread([this, n] {
                Seams.ErrorLine(n.Line);
                if (!n.Channel.empty() && n.What == channels::CourierNotice::Kind::Failing) {
                    FailingChannels.insert(n.Channel);
                    emit FailingChanged();
                } else if (n.What == channels::CourierNotice::Kind::Recovered) {
                    FailingChannels.erase(n.Channel);
                    emit FailingChanged();
                }
            });
        });
    // Without a channel on, it holds no thread and answers the test alert with why.
    Delivery->Start();
}

void AwayAlerts::StartPublisher(const KelvaneSettings& settings, std::vector<std::string>& problems) {
    const MqttMode mode = settings.Mqtt;
    if (mode != MqttMode::Off) {
        std::vector<std::string> mqttProblems;
        mqtt::MqttOptions mo = MqttOptionsFrom(settings, mqttProblems);
        if (mqttProblems.empty()) {
            Publisher =
                std::make_unique<mqtt::MqttPublisher>(std::move(mo), [this](const mqtt::MqttEvent& e) {
                    OnWindowThread([this, e] {
                        if (e.What != mqtt::MqttEvent::Kind::Up) {
                            Seams.ErrorLine(e.Line);
                        }
                    });
                });
            const std::string why = Publisher->Start();
            if (!why.empty()) {
                mqttProblems.push_back(why);
                Publisher.reset();
            } else if (mode == MqttMode::Remove) {
                Publisher->Withdraw();
            }
        }
        problems.insert(problems.end(), mqttProblems.begin(), mqttProblems.end());
    }
}

void AwayAlerts::SendTestAlert() {
    if (!Delivery) {
        return; // before the first show: the settings are not read yet
    }
    Delivery->SendTestAlert(
        [this](const std::string& line) { OnWindowThread([this, line] { Seams.DisplayLine(line); }); });
}

} // namespace kel
