#pragma once
// Alerts that find the operator away from the desk (e-mail, push, webhook, heartbeat) and the
// desk's state in the building's automation (MQTT), on the hub's events. Both start with the
// first settings the hub brings; their threads never hold up the window: what they report comes
// back to the window thread as error-window lines (once when a channel starts failing, once when
// it recovers) and, for "Send a test alert", as display-log lines.

#include "app/hub/EventHub.h"
#include "channels/ChannelOptions.h"
#include "monitor/Monitor.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kel {

namespace channels {
class AlertDelivery;
}
namespace mqtt {
class MqttPublisher;
}

struct AwayAlertsSeams {
    std::filesystem::path Folder = ".";
    std::function<void(const std::string&)> ErrorLine;   // the error-messages window
    std::function<void(const std::string&)> DisplayLine; // the display log
};

class AwayAlerts : public QObject {
    Q_OBJECT
public:
    AwayAlerts(EventHub& hub, const Monitor& monitor, AwayAlertsSeams seams, QObject* parent = nullptr);
    ~AwayAlerts() override;

    // Starts the deliveries, the heartbeat and the publisher as the settings ask; later settings
    // restart each of them only when keys changed whose restart column names it (ChangedParts).
    void Start(const KelvaneSettings& settings);
    // A test message through every channel that is on; one display-log line per channel.
    void SendTestAlert();
    // The channels failing just now, for the tray's tooltip ("e-mail", "heartbeat", ...).
    std::vector<std::string> Failing() const { return {FailingChannels.begin(), FailingChannels.end()}; }

signals:
    void FailingChanged();

private:
    // Runs fn on the window thread (the deliveries' callbacks come on their own threads).
    void OnWindowThread(std::function<void()> fn);
    // The courier, the heartbeat or both, from the settings.
    void StartDeliveries(const KelvaneSettings& settings, bool courier, bool heartbeat,
                         std::vector<std::string>& problems);
    void StartPublisher(const KelvaneSettings& settings, std::vector<std::string>& problems);

    const Monitor& Mon;
    AwayAlertsSeams Seams;
    bool Started = false;
    KelvaneSettings Current;
    CheckOutcome LastOutcome = CheckOutcome::Failed;
    channels::ChannelOptions Options; // the deliveries' options in effect
    std::unique_ptr<channels::AlertDelivery> Delivery;
    std::unique_ptr<mqtt::MqttPublisher> Publisher;
    std::set<std::string> FailingChannels;
    std::vector<Subscription> Subs;
};

} // namespace kel
