#pragma once
// A test alert through one channel alone, with options that need not be in effect yet (the
// settings dialog's values as typed): the channel is judged as at Start, made, and sent one test
// message on a thread of its own; nothing is journalled or retried, and the deliveries running
// meanwhile are not touched.

#include "ChannelOptions.h"
#include "common/ChannelId.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kel::channels {

class ChannelTest {
public:
    using ResultFn = std::function<void(const std::string& line)>;

    // channel: one of the channels (the heartbeat among them), whose options are taken as
    // switched on; how it is tried is its row's Test (a test alert, or a ping of its own). result
    // is called once, on the test's thread (or at once, on the caller's, when the options cannot
    // be used or the channel is not one of these), with "sent (...)" or "FAILED: ...".
    ChannelTest(const ChannelOptions& options, ChannelId channel, ResultFn result);
    // Ends a transfer under way (no result then) and waits for the thread.
    ~ChannelTest();
    ChannelTest(const ChannelTest&) = delete;
    ChannelTest& operator=(const ChannelTest&) = delete;

private:
    std::atomic<bool> Abort{false};
    std::thread Thread;
};

} // namespace kel::channels
