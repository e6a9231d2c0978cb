#pragma once
// The tunnel through an HTTP proxy to an https page's server: the CONNECT request, and the
// reading of the proxy's answer to it. Plain values: the client (and the certificate probe)
// carry the bytes and say what each outcome means to them.

#include "fetch/core/ResponseParser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// The CONNECT request's lines, without line ends: the request line (HTTP/version) and Host
// naming the server as HostAndPort does (fetch/core/Url.h), then
// User-Agent when agent is set and Proxy-Authorization when proxyAuthorization (the line's
// value) is set.
std::vector<std::string> TunnelRequestLines(const std::string& host, uint16_t port,
                                            const std::string& version, const std::string& agent,
                                            const std::string& proxyAuthorization);

// The proxy's answer to CONNECT, read as its bytes come, up to the end of its header: what
// follows belongs to the tunnel. The response parser's limits apply; interim 1xx answers are
// skipped.
class TunnelAnswer {
public:
    enum class State {
        Waiting, // the answer's header is not complete yet
        Open,    // a 2xx answer: the tunnel is set up
        Refused, // another answer: Head() holds its status and reason phrase
        NotHttp, // the answer begins with no HTTP/1.x status line (also with a page: "<HTML>...")
        Failed   // the answer's header went over its limits: ErrorText() says which
    };

    // Takes bytes of the answer; once it is no longer Waiting, no more are looked at.
    State Feed(std::string_view bytes);

    State GetState() const { return St; }
    const ResponseHead& Head() const { return Parser.Head(); }
    std::string ErrorText() const { return Parser.ErrorText(); }

private:
    ResponseParser Parser;
    State St = State::Waiting;
};

// How a GET through a tunnel that was not set up ends: status, reason phrase and ErrCode.
struct TunnelFailure {
    int Status = 404;
    std::string Reason;
    uint16_t ErrCode = 0;
};

// For an answer that is no longer Waiting nor Open: a refusal gives the proxy's status and
// reason phrase (ErrCode 0); an answer without a status line "Proxy answered the tunnel request
// without a status line" (HttpErrTunnel); one over the header limits the parser's phrase
// (HttpErrHeaderLimit).
TunnelFailure TunnelAnswerFailure(const TunnelAnswer& answer);

// The proxy closed the connection before the tunnel was set up.
TunnelFailure TunnelClosedFailure();

} // namespace kel
