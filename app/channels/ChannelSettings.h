#pragma once
// The program's own settings turned into the options of the deliveries beyond the desk and of
// the MQTT publisher: plain values, one small function per channel, with the secrets read from
// their files. The settings' table is the one home of the defaults, ranges and choice words; these
// functions only carry the values over. A secret file that cannot be used switches its channel
// off with one line in the settings file's form ("Settings file [Kelvane] MailPasswordFile=...:
// may be read by others (chmod 600 it); the e-mail channel is off"); the channel's own checks
// follow at Start.

#include "channels/ChannelOptions.h"
#include "channels/mqtt/MqttOptions.h"
#include "common/ChannelId.h"
#include "settings/KelvaneSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// What every channel and the heartbeat share: the proxy and the authorities.
channels::NetOptions NetOptionsFrom(const KelvaneSettings& s);
// The courier's: the building's name, the hold-back of good news, the reminders.
channels::DeliveryOptions DeliveryOptionsFrom(const KelvaneSettings& s, char decimalSeparator);
channels::MailOptions MailOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);
channels::NtfyOptions NtfyOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);
channels::GotifyOptions GotifyOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);
channels::WebhookOptions WebhookOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);
channels::HeartbeatOptions HeartbeatOptionsFrom(const KelvaneSettings& s);
// All of the above.
channels::ChannelOptions ChannelOptionsFrom(const KelvaneSettings& s, char decimalSeparator,
                                            std::vector<std::string>& problems);

mqtt::MqttOptions MqttOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);

// A test through one channel alone (its row's Test: a test alert, the heartbeat's own ping, or
// for MQTT one message, not retained, to the desk's test topic), with the settings as given (not
// yet in effect; the channel taken as switched on), on a thread of its own. result is called
// once with "sent (...)" or "FAILED: ...": on that thread, or at once on the caller's when the
// settings cannot be used (a secret file that cannot be read, a value the channel refuses). The
// returned object ends the test when it goes (no result then).
class ChannelTrial {
public:
    virtual ~ChannelTrial() = default;
};
std::unique_ptr<ChannelTrial> TestOneChannel(const KelvaneSettings& s, ChannelId channel,
                                             char decimalSeparator,
                                             std::function<void(const std::string& line)> result);

} // namespace kel
