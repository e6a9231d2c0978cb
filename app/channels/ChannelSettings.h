#pragma once
// The program's own settings turned into the options of the deliveries beyond the desk and of
// the MQTT publisher: plain values, with the secrets read from their files. A file that cannot be
// used switches its channel off with a line saying why (the channel's own checks follow at Start).

#include "channels/ChannelOptions.h"
#include "channels/mqtt/MqttOptions.h"
#include "settings/KelvaneSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

channels::ChannelOptions ChannelOptionsFrom(const KelvaneSettings& s, char decimalSeparator,
                                            std::vector<std::string>& problems);

mqtt::MqttOptions MqttOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);

// "no", "yes" or "remove", whatever the letter case in the file.
enum class MqttMode { Off, On, Remove };
MqttMode MqttModeOf(const KelvaneSettings& s);

// A test alert through one channel alone ("mail", "ntfy", "gotify", "webhook", "heartbeat", or
// "mqtt": one message, not retained, to the desk's test topic),
// with the settings as given (not yet in effect; the channel taken as switched on), on a thread
// of its own. result is called once with "sent (...)" or "FAILED: ...": on that thread, or at
// once on the caller's when the settings cannot be used (a secret file that cannot be read, a
// value the channel refuses). The returned object ends the test when it goes (no result then).
class ChannelTrial {
public:
    virtual ~ChannelTrial() = default;
};
std::unique_ptr<ChannelTrial> TestOneChannel(const KelvaneSettings& s, const std::string& channel,
                                             char decimalSeparator,
                                             std::function<void(const std::string& line)> result);

} // namespace kel
