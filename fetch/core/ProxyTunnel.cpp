/*
 * Builds the CONNECT request of a tunnel and reads the proxy's answer into a state. TunnelAnswer
 * feeds each piece to its ResponseParser through a sink that stops at the header's end, then maps
 * the status to Open or Refused. The failure helpers turn a tunnel that did not open into a
 * status, reason and error code.
 */
#include "fetch/core/ProxyTunnel.h"

#include "fetch/core/HttpRequest.h"
#include "fetch/core/Url.h"

namespace kel {

std::vector<std::string> TunnelRequestLines(const std::string& host, uint16_t port,
                                            const std::string& version, const std::string& agent,
                                            const std::string& proxyAuthorization) {
    // The same host-and-port form names the target in the request line and in Host.
    const std::string authority = HostAndPort(host, port);
    std::vector<std::string> lines = {"CONNECT " + authority + " HTTP/" + version, "Host: " + authority};
    if (!agent.empty()) {
        lines.push_back("User-Agent: " + agent);
    }
    if (!proxyAuthorization.empty()) {
        lines.push_back("Proxy-Authorization: " + proxyAuthorization);
    }
    return lines;
}

TunnelAnswer::State TunnelAnswer::Feed(std::string_view bytes) {
    if (St != State::Waiting) {
        return St;
    }
    ConnectReplySink sink;
    Parser.Feed(bytes, sink);
    // Checked first: an HTML start also raises HeaderEnd, with status 0, which the next branch
    // would read as Refused.
    if (sink.Ended && Parser.Head().NoHeader) {
        St = State::NotHttp; // a page where the answer should be ("<HTML>..."): no status line
    } else if (sink.Ended) {
        const int status = Parser.Head().StatusCode;
        // A 200 gives Open and a 407 gives Refused; interim 1xx answers never reach here.
        St = status >= 200 && status < 300 ? State::Open : State::Refused;
    } else if (Parser.GetState() == ResponseParser::State::NotHttp) {
        St = State::NotHttp;
    } else if (Parser.GetState() == ResponseParser::State::Failed) {
        St = State::Failed;
    }
    return St;
}

TunnelFailure TunnelAnswerFailure(const TunnelAnswer& answer) {
    switch (answer.GetState()) {
    case TunnelAnswer::State::NotHttp:
        return {404, "Proxy answered the tunnel request without a status line", HttpErrTunnel};
    case TunnelAnswer::State::Failed:
        return {404, answer.ErrorText(), HttpErrHeaderLimit};
    default:
        return {answer.Head().StatusCode, answer.Head().Reason, 0};
    }
}

TunnelFailure TunnelClosedFailure() {
    return {404, "Proxy closed the connection before the tunnel was set up", HttpErrTunnel};
}

} // namespace kel
