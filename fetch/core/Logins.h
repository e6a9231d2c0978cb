#pragma once
// The logins of one GET (HTTP Basic, RFC 7617): the page's and the proxy's, which request
// carries which, and the hold-back of a login from a plain http request. Plain values: the
// client puts the lines into its requests and gives the notes to its handlers.
//
// The page's login is the one written in the address (percent-decoded), else the settings'
// PageLogin; it goes only to the page's own scheme, host and port (never to another host a
// redirection leads to). The proxy's login goes with the tunnel's CONNECT, and with a plain
// proxied request. A request that is not inside TLS carries neither, unless LoginOverPlainHttp
// allows it: a note says so instead, once per GET for each login.

#include "fetch/core/HttpRequest.h"
#include "fetch/core/Url.h"

#include <string>
#include <vector>

namespace kel {

inline constexpr const char* PageLoginHeldBackNote =
    "Login for the page not sent: the address is plain http (the login goes only over https unless "
    "plain http is allowed for it)";
inline constexpr const char* ProxyLoginHeldBackNote =
    "Login for the proxy not sent: the request to it is plain http (the proxy's login goes only with "
    "a tunnel for an https page unless plain http is allowed for it)";

// Same scheme, host (in any letter case) and port: where the page's login may go.
bool SameOrigin(const UrlParts& a, const UrlParts& b);

// The login lines of one request, and the notes of the logins it holds back.
struct RequestLogins {
    std::string Authorization;      // the Authorization line's value; "" for none
    std::string ProxyAuthorization; // the Proxy-Authorization line's value; "" for none
    std::vector<std::string> Notes; // to be given now, in this order
};

class GetLogins {
public:
    GetLogins() = default;
    // The logins of a GET of request.URL with request's settings.
    explicit GetLogins(const HttpRequest& request);

    // The Proxy-Authorization value of the tunnel's CONNECT; "" for none. It goes whatever the
    // page's scheme: the tunnel is only ever asked for an https page.
    const std::string& Tunnel() const { return Proxy; }

    // The lines of a request to url. inTls: the request goes inside TLS (directly or through a
    // tunnel); plainProxied: it is a plain http request to the proxy. noting: notes can be
    // given (a handler takes them); a note is given once per GET, and not counted as given
    // while none can be.
    RequestLogins For(const UrlParts& url, bool inTls, bool plainProxied, bool noting);

private:
    std::string Page;  // the Authorization value of the page's login; "" for none
    std::string Proxy; // the Proxy-Authorization value of the proxy's login; "" for none
    UrlParts Origin;   // the address the GET started with: where the page's login goes
    bool OverPlain = false;
    bool PageNoted = false;
    bool ProxyNoted = false;
};

} // namespace kel
