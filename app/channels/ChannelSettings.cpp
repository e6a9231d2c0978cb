#include "ChannelSettings.h"

#include "channels/ChannelTest.h"
#include "channels/mqtt/MqttPublisher.h"
#include "common/Program.h"
#include "common/Text.h"

namespace kel {

namespace {

// The recipients of a comma-separated list, blanks around each dropped.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = Trim(std::string_view(text).substr(start, comma - start));
        if (!item.empty()) {
            out.push_back(item);
        }
        start = comma + 1;
    }
    return out;
}

} // namespace

channels::ChannelOptions ChannelOptionsFrom(const KelvaneSettings& s, char decimalSeparator,
                                            std::vector<std::string>& problems) {
    channels::ChannelOptions o;
    o.Net.Proxy = s.AlertProxy;
    o.Net.CaFile = s.AlertCaFile;
    o.Delivery.Site = AnsiToUtf8(s.AlertSite);
    o.Delivery.DecimalSeparator = decimalSeparator;
    o.Delivery.HoldBackSeconds = s.AlertHoldBackMinutes * 60;
    o.Delivery.ReminderMinutes = s.AlertReminderMinutes;

    // A secret that cannot be read leaves its channel off.
    auto secret = [&problems](const std::string& file, const char* what, bool& on) {
        std::string value;
        if (on && !file.empty()) {
            const std::string why = channels::ReadSecretFile(file, what, value);
            if (!why.empty()) {
                problems.push_back(why);
                on = false;
            }
        }
        return value;
    };

    o.Mail.Enabled = s.MailOn;
    o.Mail.Server = s.MailServer;
    o.Mail.Port = s.MailPort;
    o.Mail.Security = SameAsciiNoCase(s.MailSecurity, "tls") ? channels::MailSecurity::Tls
                                                              : channels::MailSecurity::StartTls;
    o.Mail.User = s.MailUser;
    o.Mail.Password = secret(s.MailPasswordFile, "the e-mail password", o.Mail.Enabled);
    o.Mail.From = s.MailFrom;
    o.Mail.To = SplitList(s.MailTo);

    o.Ntfy.Enabled = s.NtfyOn;
    o.Ntfy.TopicUrl = s.NtfyTopicUrl;
    o.Ntfy.Token = secret(s.NtfyTokenFile, "the ntfy token", o.Ntfy.Enabled);
    o.Ntfy.AlarmPriority = s.NtfyPriority;
    o.Ntfy.Tags = s.NtfyTags;

    o.Gotify.Enabled = s.GotifyOn;
    o.Gotify.ServerUrl = s.GotifyServer;
    o.Gotify.AppToken = secret(s.GotifyTokenFile, "the Gotify token", o.Gotify.Enabled);
    o.Gotify.AlarmPriority = s.GotifyPriority;

    o.Webhook.Enabled = s.WebhookOn;
    o.Webhook.Url = s.WebhookUrl;
    const std::string header = secret(s.WebhookHeaderFile, "the webhook's header", o.Webhook.Enabled);
    if (!header.empty() && !channels::SplitHeaderLine(header, o.Webhook.HeaderName, o.Webhook.HeaderValue)) {
        problems.push_back("The file with the webhook's header (" + s.WebhookHeaderFile +
                           "): its first line is not \"Name: value\"; the webhook is off");
        o.Webhook.Enabled = false;
    }

    o.Heartbeat.Enabled = s.HeartbeatOn;
    o.Heartbeat.Url = s.HeartbeatUrl;
    o.Heartbeat.FailUrl = s.HeartbeatFailUrl;
    o.Heartbeat.Post = SameAsciiNoCase(s.HeartbeatMethod, "post");
    o.Heartbeat.TimeoutSeconds = s.HeartbeatTimeoutSeconds;
    return o;
}

MqttMode MqttModeOf(const KelvaneSettings& s) {
    if (SameAsciiNoCase(s.Mqtt, "yes")) {
        return MqttMode::On;
    }
    return SameAsciiNoCase(s.Mqtt, "remove") ? MqttMode::Remove : MqttMode::Off;
}

mqtt::MqttOptions MqttOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    mqtt::MqttOptions o;
    o.Host = s.MqttHost;
    o.Port = static_cast<uint16_t>(s.MqttPort);
    o.Tls = s.MqttTls;
    o.CaFile = s.MqttCaFile;
    o.User = s.MqttUser;
    o.PlainLogin = s.MqttPlainLogin;
    if (!s.MqttPasswordFile.empty()) {
        const std::string why = mqtt::ReadSecretFile(s.MqttPasswordFile, o.Password);
        if (!why.empty()) {
            problems.push_back(why);
        }
    }
    o.ClientId = s.MqttClientId;
    o.TopicPrefix = s.MqttTopicPrefix;
    o.DiscoveryPrefix = s.MqttDiscoveryPrefix;
    o.Site = s.MqttSite;
    o.TemperatureUnit = SameAsciiNoCase(s.MqttTemperatureUnit, "F") ? 'F' : 'C';
    o.SoftwareVersion = ProgramVersion;
    for (const std::string& p : mqtt::CheckMqttOptions(o)) {
        problems.push_back(p);
    }
    return o;
}

namespace {

class OneChannelTrial : public ChannelTrial {
public:
    OneChannelTrial(const channels::ChannelOptions& o, const std::string& channel,
                    std::function<void(const std::string&)> result)
        : Test(o, channel, std::move(result)) {}

private:
    channels::ChannelTest Test;
};

class MqttTrial : public ChannelTrial {
public:
    MqttTrial(mqtt::MqttOptions o, std::function<void(const std::string&)> result)
        : Test(std::move(o), std::move(result)) {}

private:
    mqtt::MqttTest Test;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += (out.empty() ? "" : "; ") + l;
    }
    return out;
}

} // namespace

std::unique_ptr<ChannelTrial> TestOneChannel(const KelvaneSettings& settings, const std::string& channel,
                                             char decimalSeparator,
                                             std::function<void(const std::string& line)> result) {
    if (channel == "mqtt") {
        std::vector<std::string> problems;
        mqtt::MqttOptions o = MqttOptionsFrom(settings, problems);
        if (!problems.empty()) {
            result("FAILED: " + Joined(problems));
            return nullptr;
        }
        return std::make_unique<MqttTrial>(std::move(o), std::move(result));
    }
    KelvaneSettings s = settings;
    s.MailOn = channel == "mail";
    s.NtfyOn = channel == "ntfy";
    s.GotifyOn = channel == "gotify";
    s.WebhookOn = channel == "webhook";
    s.HeartbeatOn = channel == "heartbeat";
    std::vector<std::string> problems;
    const channels::ChannelOptions o = ChannelOptionsFrom(s, decimalSeparator, problems);
    if (!problems.empty()) {
        result("FAILED: " + Joined(problems));
        return nullptr;
    }
    return std::make_unique<OneChannelTrial>(o, channel, std::move(result));
}

} // namespace kel
