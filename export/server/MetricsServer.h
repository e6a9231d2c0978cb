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
//   a login from a client address that has
//   used up its failed logins, or while the
//   bcrypt checks are all taken              429 with Retry-After, a second after the request,
//                                            and no bcrypt work
//   GET /metrics (any query)                 200 and the text
//   HEAD /metrics                            200 and the headers a GET gets, without the body
//   another method on /metrics               405 with Allow: GET, HEAD
//   any other path                           404
// A request with "Connection: close", and every HTTP/1.0 request, is answered with
// "Connection: close" and the connection closed once the answer is out. Answers on one
// connection go out in the order of its requests, also when a login's bcrypt check (on a
// thread of its own) holds one back.
//
// With TLS, the endpoint accepts connections itself and starts each one's handshake once its
// client has sent something: a client that goes before that, or during the handshake, frees its
// place at once, and every connection, in its handshake or not, counts against MaxConnections.

#include "export/MetricsSettings.h"
#include "export/server/Logins.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

struct MetricsServerLimits {
    // Connections, counted from their accept: beyond the cap one is closed to make room, the
    // first of these that there is (the oldest or quietest first within each): one silent for
    // half a second since its accept; one from an address with failed logins outstanding, or
    // whose last answer refused a login; an open one never served; one in its TLS handshake; one
    // silent since its accept, less than half a second ago; and only then one that has been
    // served. At the cap, an address with failed logins outstanding gets no new connection.
    int MaxConnections = 32;
    int IdleMs = 90000;              // a connection quiet this long is closed (above the usual
                                     // scrape intervals, so kept-alive scrapers are not cut)
    int64_t MaxRequestBytes = 16384; // bytes a connection may send before it gets an answer
    int TlsHandshakeMs = 5000;       // a TLS connection not through its handshake by then (counted
                                     // from its accept) is closed
    // Failed logins per client address (an IPv6 client by its /64): see LoginLimitRules.
    LoginLimitRules Logins;
    int MaxLoginChecks = 4;    // bcrypt checks queued or under way; beyond, a login is asked to wait
    int RefusalDelayMs = 1000; // a 429 goes out this long after its request (a guesser's
                               // connection carries at most one guess in that time)
    // The monotonic clock of the login limit, in milliseconds; empty: the steady clock.
    std::function<int64_t()> ClockMs;
};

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
    // bcrypt checks of logins done so far.
    uint64_t LoginChecks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

} // namespace kel
