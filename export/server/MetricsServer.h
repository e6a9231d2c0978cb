#pragma once
// The metrics endpoint: answers GET /metrics with the exposition text last published, and 404
// to everything else. It runs on a thread of its own, so that scrapes, slow scrapers and
// garbage requests never take time from the window thread or its checks; the window thread
// only hands over a new text after each check.

#include <cstdint>
#include <memory>
#include <string>

namespace kel {

struct MetricsServerLimits {
    int MaxConnections = 32;         // beyond it, the connection quiet for longest is closed
    int IdleMs = 90000;              // a connection quiet this long is closed (above the usual
                                     // scrape intervals, so kept-alive scrapers are not cut)
    int64_t MaxRequestBytes = 16384; // bytes a connection may send before it gets an answer
};

class MetricsServer {
public:
    explicit MetricsServer(MetricsServerLimits limits = {});
    ~MetricsServer(); // stops listening and ends the thread

    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on the numeric address and port (0: any free port). Refuses a non-numeric address,
    // and an address that is not loopback unless the operator wrote it (addressWritten).
    // Returns "" on success, else the line for the error-messages window.
    std::string Start(const std::string& address, uint16_t port, bool addressWritten);
    void Stop();

    // The port listened on, 0 when not listening.
    uint16_t Port() const;

    // The text the following scrapes get. Cheap: the text is shared, not copied, by the scrapes.
    void Publish(const std::string& exposition);

    // Scrapes answered with the text so far.
    uint64_t Scrapes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

} // namespace kel
