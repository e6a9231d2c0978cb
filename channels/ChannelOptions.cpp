/*
 * Judges ChannelOptions before any channel is made, and splits the webhook's header line.
 * CheckChannelOptions looks at each switched-on channel in turn and gives at most one line per
 * channel through an else-if chain, plus one line for an unusable proxy. MakeChannels and
 * AlertDelivery call it with one channel at a time to decide which channels run. The helpers test
 * address forms: an http or https prefix, no blank or control byte, and whether a secret sent over
 * plain http stays on this machine.
 */
#include "ChannelOptions.h"

#include "common/ChannelId.h"
#include "common/MailAddress.h"
#include "common/Text.h"

namespace kel::channels {

namespace {

bool StartsWith(const std::string& s, std::string_view p) {
    return s.size() > p.size() && LowerAscii(s.substr(0, p.size())) == p;
}

bool HasControlOrBlank(const std::string& s) {
    for (char c : s) {
        // The space and every control byte count, but bytes from 0x80 up do not, so UTF-8 text
        // passes.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool HttpAddress(const std::string& url) {
    return (StartsWith(url, "http://") || StartsWith(url, "https://")) && !HasControlOrBlank(url);
}

// The host of an http(s) address is this machine: a secret may go there without TLS.
bool LoopbackHttp(const std::string& url) {
    if (!StartsWith(url, "http://")) {
        return false;
    }
    std::string rest = url.substr(7);
    const size_t at = rest.find_first_of("/?#");
    rest = rest.substr(0, at);
    for (const char* host : {"127.0.0.1", "[::1]", "localhost"}) {
        const std::string h = host;
        if (rest == h || rest.rfind(h + ":", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool HeaderToken(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        // Letters, digits, hyphen and underscore pass; any other byte, a space or a colon among
        // them, fails the name.
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// "E-mail channel off: " and the reason.
std::string Off(ChannelId channel, std::string_view why) {
    return std::string(About(channel).OffLine) + ": " + std::string(why);
}

} // namespace

std::vector<std::string> CheckChannelOptions(const ChannelOptions& o) {
    std::vector<std::string> out;
    // The proxy is judged only when a channel that goes over HTTP is on; mail is not in this set.
    const bool anyHttp = o.Ntfy.Enabled || o.Gotify.Enabled || o.Webhook.Enabled || o.Heartbeat.Enabled;
    // MakeChannels checks each HTTP channel together with Net, so this line also keeps every HTTP
    // channel off.
    if (anyHttp && !o.Net.Proxy.empty() && !HttpAddress(o.Net.Proxy)) {
        out.push_back("Alert proxy not usable: give it as http://host:port; the push, webhook and heartbeat "
                      "channels stay off");
    }
    // A secret over plain HTTP is readable on the way; only this machine may be reached so.
    auto secretOverHttp = [](const std::string& url, bool secret) {
        // https never counts here; plain http counts only when a secret is sent and the host is
        // not this machine.
        return secret && StartsWith(url, "http://") && !LoopbackHttp(url);
    };
    if (o.Mail.Enabled) {
        const MailOptions& m = o.Mail;
        // The server must be a bare host, so a slash, as in a URL, rejects it.
        if (m.Server.empty() || HasControlOrBlank(m.Server) || m.Server.find('/') != std::string::npos) {
            out.push_back(Off(ChannelId::Mail, "no usable mail server given"));
        } else if (!PlainMailAddress(m.From)) {
            out.push_back(Off(ChannelId::Mail, "the sender address is not a plain address (name@domain)"));
        } else if (m.To.empty()) {
            out.push_back(Off(ChannelId::Mail, "no recipient given"));
        } else if (!m.User.empty() && m.Password.empty()) {
            out.push_back(Off(ChannelId::Mail, "a login user is given but no password"));
        } else {
            // Only the first bad recipient is named, escaped and cut to 80 bytes, so mail still
            // gives one line.
            for (const std::string& to : m.To) {
                if (!PlainMailAddress(to)) {
                    out.push_back(Off(ChannelId::Mail, "the recipient \"" + EscapeForLog(to, 80) +
                                                           "\" is not a plain address (name@domain)"));
                    break;
                }
            }
        }
    }
    if (o.Ntfy.Enabled) {
        if (!HttpAddress(o.Ntfy.TopicUrl)) {
            out.push_back(Off(ChannelId::Ntfy, "the topic address must begin with https:// (or http://)"));
        } else if (secretOverHttp(o.Ntfy.TopicUrl, !o.Ntfy.Token.empty())) {
            out.push_back(
                Off(ChannelId::Ntfy, "an access token is sent only over https:// (or to this machine)"));
        }
    }
    if (o.Gotify.Enabled) {
        if (!HttpAddress(o.Gotify.ServerUrl)) {
            out.push_back(Off(ChannelId::Gotify, "the server address must begin with https:// (or http://)"));
        } else if (o.Gotify.AppToken.empty() || HasControlOrBlank(o.Gotify.AppToken)) {
            out.push_back(Off(ChannelId::Gotify, "no application token given"));
        } else if (secretOverHttp(o.Gotify.ServerUrl, true)) {
            out.push_back(Off(ChannelId::Gotify,
                              "the application token is sent only over https:// (or to this machine)"));
        }
    }
    if (o.Webhook.Enabled) {
        if (!HttpAddress(o.Webhook.Url)) {
            out.push_back(Off(ChannelId::Webhook, "the address must begin with https:// (or http://)"));
        } else if (!o.Webhook.HeaderName.empty() &&
                   (!HeaderToken(o.Webhook.HeaderName) ||
                    o.Webhook.HeaderValue.find_first_of("\r\n") != std::string::npos)) {
            out.push_back(Off(ChannelId::Webhook,
                              "the extra header's name may hold only letters, digits and hyphens, and its "
                              "value no line break"));
        } else if (secretOverHttp(o.Webhook.Url, !o.Webhook.HeaderName.empty())) {
            out.push_back(
                Off(ChannelId::Webhook, "the extra header is sent only over https:// (or to this machine)"));
        }
    }
    if (o.Heartbeat.Enabled) {
        if (!HttpAddress(o.Heartbeat.Url)) {
            out.push_back(Off(ChannelId::Heartbeat, "the address must begin with https:// (or http://)"));
        } else if (!o.Heartbeat.FailUrl.empty() && !HttpAddress(o.Heartbeat.FailUrl)) {
            out.push_back(
                Off(ChannelId::Heartbeat, "the fail address must begin with https:// (or http://)"));
        }
    }
    return out;
}

bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value) {
    // Splits at the first colon, so "Authorization: Bearer a:b" gives "Authorization" and "Bearer
    // a:b"; name and value are set even when the name turns out empty.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    name = Trim(line.substr(0, colon));
    value = Trim(line.substr(colon + 1));
    return !name.empty();
}

} // namespace kel::channels
