/*
 * Builds the Basic login values of one GET and decides, request by request, which of them each
 * request carries. The constructor fixes the values from the address or the settings. For then
 * gates each value on origin, TLS or proxying, and PageNoted and ProxyNoted keep each held-back
 * note to one per GET.
 */
#include "fetch/core/Logins.h"

#include "fetch/core/Request.h"

namespace kel {

bool SameOrigin(const UrlParts& a, const UrlParts& b) {
    // Only ASCII letters are folded, so "Example.COM" matches "example.com".
    if (a.Scheme != b.Scheme || a.Port != b.Port || a.Host.size() != b.Host.size()) {
        return false;
    }
    for (size_t i = 0; i < a.Host.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a.Host[i]) != lower(b.Host[i])) {
            return false;
        }
    }
    return true;
}

GetLogins::GetLogins(const HttpRequest& request)
    : Origin(SplitUrl(request.URL)), OverPlain(request.LoginOverPlainHttp) {
    // The address's own user wins over PageLogin; it is percent-decoded, so "a%40b" gives the user
    // "a@b".
    if (!Origin.User.empty()) {
        Page = BasicAuthorization(PercentDecode(Origin.User), PercentDecode(Origin.Password));
    } else if (!request.PageLogin.User.empty()) {
        Page = BasicAuthorization(request.PageLogin.User, request.PageLogin.Password);
    }
    if (!request.ProxyLogin.User.empty()) {
        Proxy = BasicAuthorization(request.ProxyLogin.User, request.ProxyLogin.Password);
    }
}

RequestLogins GetLogins::For(const UrlParts& url, bool inTls, bool plainProxied, bool noting) {
    RequestLogins r;
    if (!Page.empty() && SameOrigin(url, Origin)) {
        if (inTls || OverPlain) {
            r.Authorization = Page;
        } else if (!PageNoted && noting) {
            PageNoted = true;
            r.Notes.emplace_back(PageLoginHeldBackNote);
        }
    }
    if (plainProxied && !Proxy.empty()) {
        if (OverPlain) {
            r.ProxyAuthorization = Proxy;
        } else if (!ProxyNoted && noting) {
            ProxyNoted = true;
            r.Notes.emplace_back(ProxyLoginHeldBackNote);
        }
    }
    return r;
}

} // namespace kel
