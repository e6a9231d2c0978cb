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
    if (Started) {
        return;
    }
    Started = true;
    std::vector<std::string> problems;
    channels::ChannelOptions options = ChannelOptionsFrom(settings, Mon.DecimalSeparator, problems);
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

    const MqttMode mode = MqttModeOf(settings);
    if (mode != MqttMode::Off) {
        std::vector<std::string> mqttProblems;
        mqtt::MqttOptions mo = MqttOptionsFrom(settings, mqttProblems);
        if (mqttProblems.empty()) {
            Publisher = std::make_unique<mqtt::MqttPublisher>(std::move(mo), [this](const mqtt::MqttEvent& e) {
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
    for (const std::string& p : problems) {
        Seams.ErrorLine(p);
    }
}

void AwayAlerts::SendTestAlert() {
    if (!Delivery) {
        return; // before the first show: the settings are not read yet
    }
    Delivery->SendTestAlert([this](const std::string& line) {
        OnWindowThread([this, line] { Seams.DisplayLine(line); });
    });
}

} // namespace kel
