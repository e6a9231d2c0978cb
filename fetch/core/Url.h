#pragma once
// Splitting a page address into the parts the client needs, and the texts built from them.
// Plain C++ over 8-bit strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct UrlParts {
    std::string Scheme; // lower case; "http" when the address names none
    std::string User;   // user information is split off so that it is never sent
    std::string Password;
    std::string Host;     // without brackets for an IPv6 literal
    std::string PortText; // as given, digits only; empty when the address gives no port
    uint16_t Port = 80;   // the port to connect to: the scheme's own when the address gives none
    std::string Path;     // from the first "/" or "?" after the host up to a "#"; may be empty
    std::string Error;    // not empty when the address cannot be used; the reason phrase
};

// Blanks around the address are ignored. An address holding a control character (below 32, or
// 127), a blank or a control character inside the host, or a port that is not 1 to 65535 gives
// an Error. The scheme is recognised only before "://". The user information runs to the last
// "@" before the first "/" or "?" (a password may hold "#"); a fragment ("#" and what follows
// the host and path) is dropped: it is never looked up, sent or part of the document name.
UrlParts SplitUrl(std::string_view url);

// The address with the password of its user information replaced by "***" (user:***@host), so
// that the display log never shows it; an address without a password comes back unchanged. The
// user information is found by the same split as in SplitUrl, so whatever SplitUrl takes for a
// password is masked. Also used for the proxy text.
std::string MaskUrlPassword(std::string_view url);

// The text with each "%" and two hexadecimal digits replaced by the byte they give; a "%" not
// followed by two such digits stays as it is. For the user information of an address.
std::string PercentDecode(std::string_view text);

// True when the host is an IP address literal (IPv4 dotted quad, or IPv6 as SplitUrl gives it,
// without brackets): such a host is matched only against the IP names of a certificate.
bool IsIpLiteral(std::string_view host);

// The request target: the path, "/" when empty, with blanks sent as %20.
std::string RequestTarget(const UrlParts& u);

// The absolute address for a proxy: scheme "://" host [":" port when the address gave one] and
// the target. User information is never part of it.
std::string AbsoluteUrl(const UrlParts& u);

// The port a scheme uses when the address gives none: 443 for https, 80 otherwise.
uint16_t DefaultPort(std::string_view scheme);

// The Host line's value: the host, and ":" with the port when it is not the scheme's own (80,
// or 443 for https).
std::string HostHeaderValue(const UrlParts& u);

// "host:port", an IPv6 address in brackets: a server as a CONNECT request and the messages name it.
std::string HostAndPort(const std::string& host, uint16_t port);

// The proxy text: a host name or address, optionally followed by ":" and a port that then
// overrides proxyPort ("[v6]" and "[v6]:port" for IPv6). Blanks around it are ignored.
struct ProxyParts {
    std::string Host;
    uint16_t Port = 80;
    std::string Error; // not empty when the text or the port cannot be used
};
ProxyParts SplitProxy(std::string_view proxy, std::string_view proxyPort);

// True when the text holds a byte below 32 or the byte 127.
bool HasControlChar(std::string_view s);

// A redirection target resolved against the address it came from (absolute, scheme-relative,
// host-relative, query-only or relative to the base's folder, with "." and ".." segments
// removed). User information of the base is not carried over.
std::string ResolveLocation(const UrlParts& base, std::string_view location);

} // namespace kel
