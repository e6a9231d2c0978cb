#pragma once
// The program's own settings turned into the options of the deliveries beyond the desk and of
// the MQTT publisher: plain values, with the secrets read from their files. A file that cannot be
// used switches its channel off with a line saying why (the channel's own checks follow at Start).

#include "channels/ChannelOptions.h"
#include "channels/mqtt/MqttOptions.h"
#include "settings/KelvaneSettings.h"

#include <string>
#include <vector>

namespace kel {

channels::ChannelOptions ChannelOptionsFrom(const KelvaneSettings& s, char decimalSeparator,
                                            std::vector<std::string>& problems);

mqtt::MqttOptions MqttOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems);

// "no", "yes" or "remove", whatever the letter case in the file.
enum class MqttMode { Off, On, Remove };
MqttMode MqttModeOf(const KelvaneSettings& s);

} // namespace kel
