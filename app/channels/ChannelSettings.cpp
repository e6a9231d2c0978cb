/*
 * Turns the program's settings into the options of each alert channel and of the MQTT publisher.
 * Values are copied field by field, and each secret is read from the file its key names. A secret
 * that cannot be used, or a bad header line, adds one line to the caller's problems list and
 * switches off only that channel, so the other channels still get their options. TestOneChannel
 * builds options from settings not yet in effect. Only when they raise no problem does it hand
 * them to a trial object that holds the running test for as long as the object lives.
 */
#include "ChannelSettings.h"

#include "channels/ChannelTest.h"
#include "channels/mqtt/MqttPublisher.h"
#include "common/Program.h"
#include "common/SmallFile.h"
#include "common/Text.h"

#include <algorithm>

namespace kel {

namespace {

using S = KelvaneSettings;

// The name of the key that fills the field ("MailPasswordFile").
std::string KeyOf(std::string S::*field) {
    // Searches the key table for the text key whose member pointer equals field. The name only
    // appears in problem lines, so a field with no text key gives an empty name.
    for (const KelvaneKey& k : KelvaneKeys()) {
        // KindOf is checked first so that std::get is only made on text keys; std::get of another
        // alternative of the variant would throw.
        if (k.KindOf() == KelvaneKey::Kind::Text && std::get<std::string S::*>(k.Field) == field) {
            return k.Name;
        }
    }
    return {};
}

// The first line of the file the key names, read only while the channel is on and a file is
// named. A file that cannot be used switches the channel off, with one line saying why.
std::string Secret(const S& s, std::string S::*file, ChannelId channel, bool& on,
                   std::vector<std::string>& problems) {
    // A channel that is already off, or that names no file, needs no secret. The file is not even
    // opened, so an unreadable file for an unused channel raises no problem.
    if (!on || (s.*file).empty()) {
        return {};
    }
    SmallFileRead r = ReadSecretLine(s.*file);
    if (!r.Ok()) {
        // The line is built in the settings file's form from the key's name, the path, the read's
        // reason and the channel's off-words.
        problems.push_back(SettingsFileProblem(KeyOf(file), s.*file, r.Problem, About(channel).OffWords));
        // on is the caller's Enabled flag, so clearing it here switches the channel off in the
        // options being built.
        on = false;
        return {};
    }
    // The secret is moved out of the read result rather than copied once more.
    return std::move(r.Bytes);
}

channels::MailSecurity SecurityOf(MailTls tls) {
    switch (tls) {
    case MailTls::Tls:
        return channels::MailSecurity::Tls;
    case MailTls::StartTls:
        // StartTls breaks out to the shared return below, and so does any value the switch does
        // not name.
        break;
    }
    return channels::MailSecurity::StartTls;
}

} // namespace

channels::NetOptions NetOptionsFrom(const KelvaneSettings& s) {
    channels::NetOptions o;
    o.Proxy = s.AlertProxy;
    o.CaFile = s.AlertCaFile;
    return o;
}

channels::DeliveryOptions DeliveryOptionsFrom(const KelvaneSettings& s, char decimalSeparator) {
    channels::DeliveryOptions o;
    o.Site = AnsiToUtf8(s.AlertSite);
    o.DecimalSeparator = decimalSeparator;
    // The settings hold minutes and the courier takes seconds: a hold-back of 5 minutes gives 300.
    o.HoldBackSeconds = s.AlertHoldBackMinutes * 60;
    o.ReminderMinutes = s.AlertReminderMinutes;
    return o;
}

channels::MailOptions MailOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    channels::MailOptions o;
    o.Enabled = s.MailOn;
    o.Server = s.MailServer;
    o.Port = s.MailPort;
    o.Security = SecurityOf(s.MailSecurity);
    o.User = s.MailUser;
    // Enabled is passed by reference, so an unusable password file switches e-mail off before
    // these options are returned.
    o.Password = Secret(s, &S::MailPasswordFile, ChannelId::Mail, o.Enabled, problems);
    o.From = s.MailFrom;
    o.To = SplitList(s.MailTo);
    return o;
}

channels::NtfyOptions NtfyOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    channels::NtfyOptions o;
    o.Enabled = s.NtfyOn;
    o.TopicUrl = s.NtfyTopicUrl;
    o.Token = Secret(s, &S::NtfyTokenFile, ChannelId::Ntfy, o.Enabled, problems);
    o.AlarmPriority = s.NtfyPriority;
    o.Tags = s.NtfyTags;
    return o;
}

channels::GotifyOptions GotifyOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    channels::GotifyOptions o;
    o.Enabled = s.GotifyOn;
    o.ServerUrl = s.GotifyServer;
    o.AppToken = Secret(s, &S::GotifyTokenFile, ChannelId::Gotify, o.Enabled, problems);
    o.AlarmPriority = s.GotifyPriority;
    return o;
}

channels::WebhookOptions WebhookOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    channels::WebhookOptions o;
    o.Enabled = s.WebhookOn;
    o.Url = s.WebhookUrl;
    const std::string header = Secret(s, &S::WebhookHeaderFile, ChannelId::Webhook, o.Enabled, problems);
    // Only a header that was read is checked, so a webhook with no header file sends without one.
    // When the line does not split into a name and a value, the webhook is switched off and both
    // halves are cleared, so the disabled channel carries no header.
    if (!header.empty() && !channels::SplitHeaderLine(header, o.HeaderName, o.HeaderValue)) {
        problems.push_back(SettingsFileProblem(KeyOf(&S::WebhookHeaderFile), s.WebhookHeaderFile,
                                               "its first line is not \"Name: value\"",
                                               About(ChannelId::Webhook).OffWords));
        o.Enabled = false;
        o.HeaderName.clear();
        o.HeaderValue.clear();
    }
    return o;
}

channels::HeartbeatOptions HeartbeatOptionsFrom(const KelvaneSettings& s) {
    channels::HeartbeatOptions o;
    o.Enabled = s.HeartbeatOn;
    o.Url = s.HeartbeatUrl;
    o.FailUrl = s.HeartbeatFailUrl;
    // Post is true only for PingMethod::Post; every other method value leaves it false.
    o.Post = s.HeartbeatMethod == PingMethod::Post;
    o.TimeoutSeconds = s.HeartbeatTimeoutSeconds;
    return o;
}

channels::ChannelOptions ChannelOptionsFrom(const KelvaneSettings& s, char decimalSeparator,
                                            std::vector<std::string>& problems) {
    channels::ChannelOptions o;
    o.Net = NetOptionsFrom(s);
    o.Delivery = DeliveryOptionsFrom(s, decimalSeparator);
    // Every channel appends to the same problems list, so the caller gets every unusable secret at
    // once, in the order mail, ntfy, Gotify, webhook.
    o.Mail = MailOptionsFrom(s, problems);
    o.Ntfy = NtfyOptionsFrom(s, problems);
    o.Gotify = GotifyOptionsFrom(s, problems);
    o.Webhook = WebhookOptionsFrom(s, problems);
    o.Heartbeat = HeartbeatOptionsFrom(s);
    return o;
}

mqtt::MqttOptions MqttOptionsFrom(const KelvaneSettings& s, std::vector<std::string>& problems) {
    mqtt::MqttOptions o;
    o.Host = s.MqttHost;
    o.Port = static_cast<uint16_t>(s.MqttPort);
    o.Tls = s.MqttTls;
    o.CaFile = s.MqttCaFile;
    o.User = s.MqttUser;
    o.PlainLogin = s.MqttPlainLogin;
    bool readable = true; // MQTT stays off anyway when the password cannot be read: problems say so
    // readable is a local rather than an options flag. A password file that cannot be used only
    // adds a problem, and the options carry an empty password.
    o.Password = Secret(s, &S::MqttPasswordFile, ChannelId::Mqtt, readable, problems);
    o.ClientId = s.MqttClientId;
    o.TopicPrefix = s.MqttTopicPrefix;
    o.DiscoveryPrefix = s.MqttDiscoveryPrefix;
    o.Site = s.MqttSite;
    o.TemperatureUnit = s.MqttTemperatureUnit == TemperatureUnit::F ? 'F' : 'C';
    o.SoftwareVersion = ProgramVersion;
    // The publisher's own value checks are appended after any secret problem, so callers see both
    // kinds in one list.
    for (const std::string& p : mqtt::CheckMqttOptions(o)) {
        problems.push_back(p);
    }
    return o;
}

namespace {

// Keeps the channel test alive for as long as the trial lives. Destroying the trial destroys Test
// along with it.
class OneChannelTrial : public ChannelTrial {
public:
    OneChannelTrial(const channels::ChannelOptions& o, ChannelId channel,
                    std::function<void(const std::string&)> result)
        : Test(o, channel, std::move(result)) {}

private:
    channels::ChannelTest Test;
};

// The same for MQTT: the trial owns the publishing test, and dropping the trial drops the test.
class MqttTrial : public ChannelTrial {
public:
    MqttTrial(mqtt::MqttOptions o, std::function<void(const std::string&)> result)
        : Test(std::move(o), std::move(result)) {}

private:
    mqtt::MqttTest Test;
};

// Joins with "; " and puts no separator in front: {"a", "b"} gives "a; b", and an empty list gives
// "".
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += (out.empty() ? "" : "; ") + l;
    }
    return out;
}

} // namespace

std::unique_ptr<ChannelTrial> TestOneChannel(const KelvaneSettings& settings, ChannelId channel,
                                             char decimalSeparator,
                                             std::function<void(const std::string& line)> result) {
    std::vector<std::string> problems;
    // MQTT is tested by publishing with its own options; every other channel goes through
    // ChannelOptions.
    if (About(channel).Test == ChannelTestBy::Publish) {
        mqtt::MqttOptions o = MqttOptionsFrom(settings, problems);
        // Any problem ends the test before it starts: result is called at once on the caller's
        // thread, and no trial is returned.
        if (!problems.empty()) {
            result("FAILED: " + Joined(problems));
            return nullptr;
        }
        return std::make_unique<MqttTrial>(std::move(o), std::move(result));
    }
    // This channel alone switched on: only its secret is read, only its problems are told.
    KelvaneSettings s = settings;
    for (const ChannelInfo& c : ChannelTable) {
        const KelvaneKey& on = ChannelSwitch(c.Id);
        if (on.KindOf() == KelvaneKey::Kind::YesNo) {
            // Only the copy s is changed, so the caller's settings keep their switches. A switch
            // key that is not YesNo is left as it was.
            s.*std::get<bool S::*>(on.Field) = c.Id == channel;
        }
    }
    const channels::ChannelOptions o = ChannelOptionsFrom(s, decimalSeparator, problems);
    if (!problems.empty()) {
        result("FAILED: " + Joined(problems));
        return nullptr;
    }
    return std::make_unique<OneChannelTrial>(o, channel, std::move(result));
}

} // namespace kel
