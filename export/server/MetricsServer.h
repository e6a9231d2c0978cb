#pragma once
// The metrics endpoint: answers GET and HEAD /metrics with the exposition text last published.
// It runs on a thread of its own, so that scrapes, slow scrapers and garbage requests never take
// time from the window thread or its checks; the window thread only hands over a new text after
// each check.
//
// What it answers, in this order:
//   a protocol upgrade (web socket, h2c)     400 (the HTTP server module's own answer)
//   bound to loopback, a Host other than
//   127.0.0.1, localhost or [::1] (or the
//   bound address), with no port or the
//   endpoint's own                           421 "Misdirected Request", no readings (a web page
//                                            the desk's user opens cannot read them through a
//                                            name it points at 127.0.0.1); an HTTP/1.0 request
//                                            may leave Host out
//   a login is required and the request has
//   none, or a wrong one                     401 with WWW-Authenticate: Basic
//   GET /metrics (any query)                 200 and the text
//   HEAD /metrics                            200 and the headers a GET gets, without the body
//   another method on /metrics               405 with Allow: GET, HEAD
//   any other path                           404
// A request with "Connection: close", and every HTTP/1.0 request, is answered with
// "Connection: close" and the connection closed once the answer is out.

#include "export/MetricsSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

struct MetricsServerLimits {
    int MaxConnections = 32;         // beyond it, the connection quiet for longest is closed
    int IdleMs = 90000;              // a connection quiet this long is closed (above the usual
                                     // scrape intervals, so kept-alive scrapers are not cut)
    int64_t MaxRequestBytes = 16384; // bytes a connection may send before it gets an answer
    int TlsHandshakeMs = 5000;       // a TLS handshake not done by then is given up
};

// The users of a users file: each line "user:bcrypt-hash"; blank lines and lines starting with
// "#" are skipped. Returns "" or the reason the file cannot be used (a line for the
// error-messages window). The file is read without blocking, only when it is a regular file of
// at most 64 KiB.
std::string ReadMetricsUsers(const std::string& path,
                             std::vector<std::pair<std::string, std::string>>& users);

// True when password matches the bcrypt hash (the system's crypt does the hashing; the result is
// compared in constant time).
bool BcryptMatches(const std::string& password, const std::string& hash);

class MetricsServer {
public:
    explicit MetricsServer(MetricsServerLimits limits = {});
    ~MetricsServer(); // stops listening and ends the thread

    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens as the options say. Returns "" on success, else the line for the error-messages
    // window ("Metrics endpoint not started: ...").
    std::string Start(const MetricsServerOptions& options);
    // The same with only an address: refuses a non-numeric address, and an address that is not
    // loopback unless the operator wrote it (addressWritten) and it may be served (above).
    std::string Start(const std::string& address, uint16_t port, bool addressWritten);
    void Stop();

    // The port listened on, 0 when not listening.
    uint16_t Port() const;

    // The text the following scrapes get. Cheap: the text is shared, not copied, by the scrapes.
    void Publish(const std::string& exposition);

    // Scrapes answered with the text so far (GET and HEAD).
    uint64_t Scrapes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

} // namespace kel
