#pragma once
// Our HTTP/1.0 and 1.1 client: one GET at a time, event-driven on the window thread, with a
// synchronous Get(request) that waits in a nested event loop and returns the outcome
// (HttpResult). It follows redirections (also between http and https), speaks through an HTTP
// proxy (https through a CONNECT tunnel), times out after a spell without traffic and streams the
// body to a receive stream, holding nothing proportional to it. https uses Qt's TLS: TLS 1.2 or
// newer, the server's certificate checked against the trust of TlsSettings and the host name, the
// name sent (SNI), port 443 by default.
//
// How a GET ends (StatusCode, ReasonPhrase, ErrCode of the HttpResult; OnRequestDone before or
// after Get returns):
//   final status < 400, 401 or 407           the response's; returns normally; ErrCode 0
//   closed before a status line, or a first
//   line that is no HTTP/1.x status line     0, unchanged; returns normally; ErrCode 0
//   status >= 400 (not 401, 407)             the response's; throws; ErrCode 0; before
//   empty host                               404 "DNS lookup: invalid host name."; 0; after
//   control character in URL or proxy,
//   bad port, blank in a host                404 "Invalid character in URL" and the like; 0; after
//   scheme other than http and https         501 "Protocol \"x\" not implemented"; 0; before
//   https: TLS settings unusable             404 "TLS pinned fingerprint is not a SHA-256
//                                            fingerprint (64 hexadecimal digits)", "Cannot read
//                                            TLS certificate authority file \"<path>\": <why>"
//                                            (the small-file reader's why: "cannot be opened
//                                            (No such file or directory)", "not a regular
//                                            file", "larger than 1 MiB", ...), "No certificate
//                                            in TLS certificate authority file \"<path>\"",
//                                            "TLS pinned key \"<pin>\" is not sha256// followed
//                                            by a base64 SHA-256 hash (44 characters)", "TLS is
//                                            not available on this system"; 10; after
//   https: certificate refused               404 "TLS certificate is self-signed", "TLS
//                                            certificate from an unknown issuer", "TLS
//                                            certificate has expired", "TLS certificate is not
//                                            yet valid", "TLS certificate was issued for another
//                                            host", "TLS certificate does not match the pinned
//                                            fingerprint", "TLS certificate chain holds none of
//                                            the pinned keys", "TLS certificate refused: <text>";
//                                            10; before (an address given as an IP needs an IP
//                                            name in the certificate)
//   https redirected to plain http while a
//   pin or authority file is set             404 "Redirection to plain http refused: a TLS pin
//                                            or certificate authority file is set (<location>)";
//                                            10; before
//   https: handshake refused                 404 "TLS handshake refused: <text>" (also "...: the
//                                            server closed the connection"); 10; before
//   https through a proxy: tunnel refused    the proxy's status and reason phrase; 0; before
//   https through a proxy: no answer to the
//   tunnel request                           404 "Proxy closed the connection before the tunnel
//                                            was set up", "Proxy answered the tunnel request
//                                            without a status line"; 11; before (an answer
//                                            over the header limits: as below, 4)
//   name not resolved                        404 "can't resolve hostname to IP address"; the
//                                            lookup's code (1 not found, 2 failed, 4 no address)
//   refused or not established               404 "<text> (Error #<code>)"; code; before
//   connection that cannot be started        404 "can't connect: <text> (Error #<code>)"; code
//   no traffic for Timeout seconds, also
//   after a close within the header          404 "Request aborted on timeout"; 8; after
//   not ended within Deadline seconds        404 "Request aborted: not done within N seconds";
//                                            13; after
//   the body's stream refused a write (the
//   stored page's disk full, ...)            404 what OnDocStoreProblem says ("Disk full while
//                                            storing the page"), else "Cannot store the page";
//                                            12; before (the document is ended first)
//   body over MaxDocBytes                    404 "Page too large (over N bytes)"; 14; before:
//                                            the first N bytes went to the stream, then the
//                                            document is ended
//   ProgramClosing                           404 "Request aborted"; 3; never delivered
//   header line over 64 KiB, header over
//   1 MiB, more than 1000 header lines       404 "Response header line too long (over 65536
//                                            bytes)", "Response header too large (over 1048576
//                                            bytes)", "Too many response header lines (over
//                                            1000)"; 4; before
//   body cut short by the close              the response's, "Document cut short: connection
//                                            closed after N of M bytes" (or "after N bytes of a
//                                            chunked body"); 2 or the socket error; before
//   bad chunk framing                        the response's, "Bad chunked coding in response
//                                            body"; 2; before
//   complete chunked body whose trailer is
//   over its limits (line over 8 KiB, over
//   64 KiB, more than 100 lines) or cut by
//   the close                                the response's; returns normally; ErrCode 0: the
//                                            body is whole, the trailer is dropped (noted in the
//                                            trace) and the connection closed
//   a handler threw                          404, the exception's text; 3; before
//   OnRequestDone threw while Get waits      404, the exception's text; Get throws (the event
//                                            had already been given its ErrCode)
// Get returns the HttpResult when the GET ends normally; every failure throws HttpGetError with
// the reason phrase, carrying the HttpResult (Result()).
// Socket error codes are those of errno (the numbers are Linux's): ECONNREFUSED (111)
// "Connection refused", ECONNRESET (104), EHOSTUNREACH (113), ENETUNREACH (101) "Network is
// unreachable", ETIMEDOUT (110) "Connection timed out", EACCES (13) "Permission denied", EMFILE
// (24) "Too many open files", EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL (97, 98, 99) for a local
// address the system refuses, EIO (5) "Input/output error" otherwise; the local causes EACCES,
// EMFILE, EAFNOSUPPORT, EADDRINUSE and EADDRNOTAVAIL are the ones reported as "can't connect".
//
// Handlers run inside the client's socket handling; an exception that leaves one ends the
// request as failed (404, the exception's text, ErrCode 3) rather than unwinding through the
// event loop. OnRequestDone comes through the event queue: an exception from it fails the GET
// while Get still waits for it, and goes to OnHandlerError once Get has ended.
//
// Where it departs from the RFCs on purpose (the response parser lists its own departures):
// - Every 3xx but 304 that carries a Location is followed with a GET, 300 and the deprecated
//   305 included, which RFC 9110 sections 15.4.1 and 15.4.6 leave to the client or advise
//   against; a Location is resolved against the request's address by RFC 3986 section 5, and a
//   redirection may cross between http and https both ways, as browsers allow.
// - Over TLS, a body that runs until the close is complete when the connection closes, also
//   without a closure alert: RFC 9112 section 9.8 counts such a body complete only after the
//   alert, but many embedded servers send none, and a page they serve must not fail.
//   A body with a length or chunked coding is checked for completeness as over plain HTTP.
// - Received cookies are shown to the handlers only: nothing is stored or sent back (RFC 6265
//   section 5.3's storage is not applied).
// - The time-out counts silence (no byte sent or received), not the length of the whole
//   exchange: a server that trickles keeps the request alive (RFC 9112 section 9.5 leaves
//   time-outs to the client).
//
// Get waits in a QEventLoop that the outcome quits; the time-out is a timer, so it fires in
// whatever loop runs (also a message box's opened above the wait), and the wait ends as soon as
// the loops above it have returned.

#include "fetch/Resolver.h"
#include "fetch/core/HttpRequest.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kel {

// Get() did not end normally: a failed request, a refusal while busy, a time-out or closing.
// Result() is the outcome: for a refusal while busy, the values of the request under way.
class HttpGetError : public std::runtime_error {
public:
    HttpGetError(const std::string& reason, HttpResult result)
        : std::runtime_error(reason), Outcome(std::move(result)) {}
    const HttpResult& Result() const { return Outcome; }

private:
    HttpResult Outcome;
};

// The handlers of the client's events, set on a client with HttpCli::SetEvents. Each one does
// nothing unless overridden. Listed in the order the client raises them within one GET.
class HttpCliEvents {
public:
    virtual ~HttpCliEvents() = default;
    // Each request line, then ""; a change made by the handler is not sent.
    virtual void OnCommand(std::string& line) { (void)line; }
    // Once per GET, as its first TLS connection starts (before the handshake; through a proxy,
    // after the tunnel's lines): a line saying which trust it uses. With pins, once more after
    // each handshake: "TLS pin matched: <pin> on <which certificate> (<its common name>)".
    virtual void OnTlsTrust(const std::string& line) { (void)line; }
    // A login was held back (plain http without leave to send it there): a line saying so, once
    // per GET for the page's login and once for the proxy's.
    virtual void OnLoginNote(const std::string& line) { (void)line; }
    // Each received header line.
    virtual void OnHeaderData() {}
    // Each Set-Cookie header's value (the client keeps no cookies).
    virtual void OnCookie(const std::string& data) { (void)data; }
    // The first body byte of a response has arrived. Returns the stream for this document's
    // body, or null to leave it to the request's RcvdStream. A stream handed here is used until
    // the document ends, or until other handlers are set.
    virtual std::ostream* OnDocBegin() { return nullptr; }
    virtual void OnDocEnd() {}
    // Asked when the body's stream has gone bad after a write or a flush, and after OnDocEnd:
    // why the document could not be stored whole ("" when it could). A text ends the GET as
    // failed with it as the reason.
    virtual std::string OnDocStoreProblem() { return ""; }
    virtual void OnLocationChange() {}
    // Through the event queue.
    virtual void OnRequestDone(int rqType, uint16_t errCode) {
        (void)rqType;
        (void)errCode;
    }
    // An exception from OnRequestDone delivered after Get has ended: no GET is left to fail, so
    // it comes here (the application's error handling). Not overridden: only the trace notes it.
    virtual void OnHandlerError(const std::exception& error) { (void)error; }
};

class HttpCli : public QObject {
    Q_OBJECT
public:
    // msClock measures the time-out, in milliseconds (a test hands a clock it moves itself).
    explicit HttpCli(Resolver& resolver, std::function<int64_t()> msClock = SteadyClockMs,
                     QObject* parent = nullptr);
    ~HttpCli() override;

    // Starts a GET for request.URL and returns its outcome when it has ended, dispatching the
    // window's events meanwhile (waking at least once a second). Throws HttpGetError when the GET
    // fails; while another request is under way it throws at once and leaves that request
    // undisturbed. The request is copied: changes made to it meanwhile take effect at the next.
    HttpResult Get(const HttpRequest& request);

    // The program is closing: a waiting Get ends at once ("Request aborted", code 3) and its
    // OnRequestDone is never delivered.
    void ProgramClosing();

    bool Busy() const;

    // The values of the request under way, for the handlers of its events (OnHeaderData sees
    // the header lines as they come); after a GET, those of its final response.
    const HttpResult& Current() const;

    // The handlers of the client's events (see HttpCliEvents); null for none. Each event goes to
    // the handlers set when it is raised; they must stay alive for as long as they are set.
    void SetEvents(HttpCliEvents* events);

    // Banner lines for the display log.
    static std::string VersionBanner();
    static std::string SocketBanner();

    // A monotonic clock in milliseconds: the default clock of the time-out.
    static int64_t SteadyClockMs();

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

inline constexpr int httpGET = 1;

// The ErrCode values of the client's own (HttpErrTimeout, HttpErrTls, ...) are beside HttpResult,
// in fetch/core/HttpRequest.h.

} // namespace kel
