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

namespace {

// The keys of the alerts' page that the deliveries (mqtt false) or the MQTT publisher (true) are
// made from, differing between a and b.
bool ChannelKeysDiffer(const KelvaneSettings& a, const KelvaneSettings& b, bool mqtt) {
    for (const KelvaneKey& k : KelvaneKeys()) {
        if (k.Group != KelvaneGroup::Alerts || std::string_view(k.Name) == "Notifications" ||
            (std::string_view(k.Part) == "MQTT") != mqtt) {
            continue;
        }
        if (KelvaneValueText(a, k) != KelvaneValueText(b, k)) {
            return true;
        }
    }
    return false;
}

} // namespace

void AwayAlerts::Start(const KelvaneSettings& settings) {
    // Later settings (the settings dialog's OK) restart only what they change: a restarted
    // courier decides afresh (held-back news is dropped), and a restarted publisher says
    // "offline" and "online" again.
    const bool first = !Started;
    const bool deliveries = first || ChannelKeysDiffer(settings, Current, false);
    const bool publisher = first || ChannelKeysDiffer(settings, Current, true);
    Started = true;
    Current = settings;
    std::vector<std::string> problems;
    if (deliveries) {
        if (Delivery) {
            Delivery->Stop();
            Delivery.reset();
        }
        if (!FailingChannels.empty()) {
            FailingChannels.clear();
            emit FailingChanged();
        }
        StartDeliveries(settings, problems);
    }
    if (publisher) {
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

void AwayAlerts::StartDeliveries(const KelvaneSettings& settings, std::vector<std::string>& problems) {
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
}

void AwayAlerts::StartPublisher(const KelvaneSettings& settings, std::vector<std::string>& problems) {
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
