#pragma once
// The ways an alert leaves the desk. Each channel turns an outbox message into one exchange with
// its receiver; the courier decides when (retries, back-off, giving up).

#include "ChannelOptions.h"
#include "OutboxMessage.h"
#include "Transfer.h"
#include "common/ChannelId.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kel::channels {

class Channel {
public:
    virtual ~Channel() = default;
    virtual ChannelId Id() const = 0;
    // "mail", "ntfy", "gotify", "webhook": the name in the outbox journal.
    std::string Key() const { return About(Id()).Journal; }
    // "e-mail", "ntfy", "Gotify", "webhook": the name in the operator's lines.
    std::string Label() const { return About(Id()).Name; }
    // Blocking; on the channel's own thread.
    virtual TransferResult Send(const OutboxMessage& message, const std::atomic<bool>& abort) = 0;
};

std::unique_ptr<Channel> MakeMailChannel(const MailOptions& mail, const NetOptions& net);
std::unique_ptr<Channel> MakeNtfyChannel(const NtfyOptions& ntfy, const NetOptions& net);
std::unique_ptr<Channel> MakeGotifyChannel(const GotifyOptions& gotify, const NetOptions& net);
std::unique_ptr<Channel> MakeWebhookChannel(const WebhookOptions& webhook, const NetOptions& net);

// The channels the options switch on and that can run (CheckChannelOptions' lines name the rest).
std::vector<std::unique_ptr<Channel>> MakeChannels(const ChannelOptions& options);

// The request each HTTP channel makes, for the tests of their shapes.
HttpCall NtfyCall(const OutboxMessage& m, const NtfyOptions& ntfy);
HttpCall GotifyCall(const OutboxMessage& m, const GotifyOptions& gotify);
HttpCall WebhookCall(const OutboxMessage& m, const WebhookOptions& webhook);

} // namespace kel::channels
