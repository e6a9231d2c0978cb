/*
 * Parses page addresses and proxy texts into parts, and builds request targets, Host values,
 * absolute addresses and resolved redirection targets from those parts. LayOut finds the offsets
 * of the scheme, user information, host and fragment once. SplitUrl and MaskUrlPassword both read
 * that layout, so the password SplitUrl extracts is exactly the one that gets masked. SplitUrl
 * passes the host-and-port text to SplitHostPort and PortNumber. The builders read only the
 * resulting UrlParts, and no state is kept between calls.
 */
#include "fetch/core/Url.h"

#include "common/Text.h"

#include <algorithm>

#include <arpa/inet.h>
#include <vector>

namespace kel {

namespace {

// Strips only the space character, not tabs or other white space, from both ends; an all-blank
// text becomes empty.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// Length of a leading "scheme://", 0 when there is none.
size_t SchemeLength(std::string_view s) {
    const size_t p = s.find("://");
    if (p == std::string_view::npos || p == 0 || !IsAsciiLetter(s[0])) {
        return 0;
    }
    for (size_t i = 1; i < p; ++i) {
        const char c = s[i];
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return p;
}

// Port text to a number; 0 when it is not 1 to 65535 in decimal digits.
uint16_t PortNumber(std::string_view text) {
    // At most five digits keeps v no larger than 99999, so the unsigned arithmetic cannot
    // overflow. Leading zeros are accepted ("08080" gives 8080); "0", "65536" and "8a" give 0,
    // which callers treat as invalid.
    if (text.empty() || text.size() > 5) {
        return 0;
    }
    unsigned v = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) {
            return 0;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

// Result of SplitHostPort. HasColon tells "host:" (a colon with empty PortText) apart from "host",
// and SplitProxy relies on that. Ok is false only for an unclosed "[" or for text other than
// ":port" after "]".
struct HostPort {
    std::string Host;
    std::string PortText;
    bool HasColon = false;
    bool Ok = true;
};

// "host", "host:port", "[v6]" or "[v6]:port".
HostPort SplitHostPort(std::string_view s) {
    HostPort r;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos) {
            r.Ok = false;
            return r;
        }
        // Brackets are dropped: "[::1]:8080" gives Host "::1" and PortText "8080", while "[::1]x"
        // is rejected.
        r.Host = std::string(s.substr(1, close - 1));
        std::string_view rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                r.Ok = false;
                return r;
            }
            r.HasColon = true;
            r.PortText = std::string(rest.substr(1));
        }
        return r;
    }
    // Without brackets the first colon ends the host, so "a:b:c" gives host "a" and port text
    // "b:c", which PortNumber later rejects.
    const size_t colon = s.find(':');
    r.Host = std::string(s.substr(0, colon));
    if (colon != std::string_view::npos) {
        r.HasColon = true;
        r.PortText = std::string(s.substr(colon + 1));
    }
    return r;
}

// Any host holding ":" is taken as IPv6 and bracketed, undoing the stripping done in
// SplitHostPort: "::1" becomes "[::1]".
std::string Bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Removes "." and ".." segments of a path (its query left alone).
std::string RemoveDotSegments(const std::string& pathAndQuery) {
    // The query is cut off first so that "/" and ".." inside it are left untouched; it is appended
    // unchanged at the end.
    const size_t q = pathAndQuery.find('?');
    const std::string path = pathAndQuery.substr(0, q);
    const std::string query = q == std::string::npos ? "" : pathAndQuery.substr(q);
    std::vector<std::string> out;
    size_t i = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) {
        i = 1;
    }
    bool trailingSlash = false;
    // Using <= visits one segment past a trailing "/", so "/a/" keeps its final empty segment and
    // its slash. Tracing "/a/b/../c/./": the segments a, b, "..", c, "." and "" leave [a, c, ""]
    // and give "/a/c/".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        const std::string seg = path.substr(i, j - i);
        // A "." or ".." as the last segment means the result names a folder and must end with "/":
        // "/a/b/.." gives "/a/".
        trailingSlash = false;
        if (seg == ".") {
            trailingSlash = true;
        } else if (seg == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/.." gives "/".
            if (!out.empty()) {
                out.pop_back();
            }
            trailingSlash = true;
        } else {
            // Empty segments from "//" are kept as they are.
            out.push_back(seg);
        }
        i = j + 1;
    }
    std::string r = absolute ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k > 0) {
            r += '/';
        }
        r += out[k];
    }
    if (trailingSlash && (r.empty() || r.back() != '/')) {
        r += '/';
    }
    return r + query;
}

std::string Authority(const UrlParts& u) {
    std::string r = u.Scheme + "://" + Bracketed(u.Host);
    if (!u.PortText.empty()) {
        r += ":" + u.PortText;
    }
    return r;
}

} // namespace

// The byte is taken as unsigned so that bytes 128 to 255 are not counted as below 32.
bool HasControlChar(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 32 || b == 127;
    });
}

namespace {

// Where the parts of an address lie, as offsets into the text as given. The user information
// runs to the last "@" before the first "/" or "?", so that a password may hold "#"; the host
// and port then end at the first "/", "?" or "#"; a "#" after them begins the fragment, which is
// never part of the host, the request or the document name.
struct UrlLayout {
    // All offsets index the text as passed to LayOut, blanks included, so callers can use them on
    // the original string directly.
    size_t Begin = 0; // the address without the blanks around it
    size_t End = 0;
    size_t SchemeLen = 0;               // 0 when the address names no scheme
    size_t Authority = 0;               // after "://"
    size_t At = std::string_view::npos; // the "@" that ends the user information
    size_t HostEnd = 0;                 // after host and port; the path starts here
    size_t PathEnd = 0;                 // the fragment's "#", or End
};

UrlLayout LayOut(std::string_view url) {
    UrlLayout l;
    l.Begin = 0;
    l.End = url.size();
    // Trimming moves offsets rather than calling TrimBlanks, so every later position still indexes
    // the untrimmed text.
    while (l.Begin < l.End && url[l.Begin] == ' ') {
        ++l.Begin;
    }
    while (l.End > l.Begin && url[l.End - 1] == ' ') {
        --l.End;
    }
    const std::string_view s = url.substr(l.Begin, l.End - l.Begin);
    l.SchemeLen = SchemeLength(s);
    // Without a scheme the authority starts at offset 0, so "h:8080/x" is read as host "h" with
    // port "8080".
    const size_t auth = l.SchemeLen > 0 ? l.SchemeLen + 3 : 0;
    l.Authority = l.Begin + auth;
    size_t pathOrQuery = s.find_first_of("/?", auth);
    if (pathOrQuery == std::string_view::npos) {
        pathOrQuery = s.size();
    }
    size_t hostStart = auth;
    if (const size_t at = s.substr(auth, pathOrQuery - auth).rfind('@'); at != std::string_view::npos) {
        l.At = l.Begin + auth + at;
        hostStart = auth + at + 1;
    }
    size_t hostEnd = s.find_first_of("/?#", hostStart);
    if (hostEnd == std::string_view::npos) {
        hostEnd = s.size();
    }
    l.HostEnd = l.Begin + hostEnd;
    const size_t hash = s.find('#', hostEnd);
    l.PathEnd = l.Begin + (hash == std::string_view::npos ? s.size() : hash);
    return l;
}

} // namespace

UrlParts SplitUrl(std::string_view url) {
    UrlParts u;
    const UrlLayout l = LayOut(url);
    // The control-character check covers the whole trimmed address, user information and path
    // included. The parts below are still filled in when it fails, and that Error is returned only
    // after the host has been split.
    if (HasControlChar(url.substr(l.Begin, l.End - l.Begin))) {
        u.Error = "Invalid character in URL";
    }
    u.Scheme = l.SchemeLen > 0 ? LowerAscii(url.substr(l.Begin, l.SchemeLen)) : std::string("http");
    u.Port = DefaultPort(u.Scheme);
    // Path takes everything from the host's end to the fragment, query included, and keeps its
    // blanks; RequestTarget encodes them.
    u.Path = std::string(url.substr(l.HostEnd, l.PathEnd - l.HostEnd));
    size_t hostStart = l.Authority;
    if (l.At != std::string_view::npos) {
        const std::string_view info = url.substr(l.Authority, l.At - l.Authority);
        // The first colon splits user from password, so "u:p:q" gives user "u" and password "p:q".
        // Neither is percent-decoded here.
        const size_t colon = info.find(':');
        u.User = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            u.Password = std::string(info.substr(colon + 1));
        }
        hostStart = l.At + 1;
    }
    const HostPort hp = SplitHostPort(url.substr(hostStart, l.HostEnd - hostStart));
    u.Host = hp.Host;
    if (!u.Error.empty()) {
        return u;
    }
    // Only the space character inside the host is rejected here; control characters were caught
    // above.
    if (!hp.Ok || u.Host.find(' ') != std::string::npos) {
        u.Error = "Invalid character in URL";
        return u;
    }
    // An empty port text, as in "h:", keeps the scheme's default port.
    if (!hp.PortText.empty()) {
        const uint16_t port = PortNumber(hp.PortText);
        if (port == 0) {
            u.Error = "Invalid port in URL";
            return u;
        }
        u.Port = port;
        // PortText is rewritten from the number, so "h:08080" keeps "8080" for Authority.
        u.PortText = std::to_string(port);
    }
    return u;
}

std::string MaskUrlPassword(std::string_view url) {
    const UrlLayout l = LayOut(url);
    // Only the user information is searched for the colon; with no "@", or a user without a colon,
    // the text comes back unchanged.
    if (l.At == std::string_view::npos) {
        return std::string(url);
    }
    const size_t colon = url.substr(l.Authority, l.At - l.Authority).find(':');
    if (colon == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, l.Authority + colon + 1)) + "***" + std::string(url.substr(l.At));
}

std::string RequestTarget(const UrlParts& u) {
    std::string r;
    // A path starting with "?" also gets the "/" first: "?a=1" becomes "/?a=1". Only blanks are
    // encoded; every other byte is copied as it is.
    if (u.Path.empty() || u.Path[0] != '/') {
        r = "/"; // also before a bare query: a target must begin with "/"
    }
    for (char c : u.Path) {
        if (c == ' ') {
            r += "%20";
        } else {
            r += c;
        }
    }
    return r;
}

std::string AbsoluteUrl(const UrlParts& u) {
    return Authority(u) + RequestTarget(u);
}

uint16_t DefaultPort(std::string_view scheme) {
    // Any scheme other than "https", including unknown ones, gets 80.
    return scheme == "https" ? 443 : 80;
}

std::string HostHeaderValue(const UrlParts& u) {
    std::string r = Bracketed(u.Host);
    if (u.Port != DefaultPort(u.Scheme)) {
        r += ":" + std::to_string(u.Port);
    }
    return r;
}

std::string HostAndPort(const std::string& host, uint16_t port) {
    // An IPv6 literal gets brackets: ("::1", 443) gives "[::1]:443".
    return Bracketed(host) + ":" + std::to_string(port);
}

ProxyParts SplitProxy(std::string_view proxy, std::string_view proxyPort) {
    ProxyParts r;
    // The proxy text is checked after its blanks are trimmed. An empty host, as from ":8080" or an
    // all-blank text, is an error.
    const std::string_view s = TrimBlanks(proxy);
    if (HasControlChar(s)) {
        r.Error = "Invalid character in proxy";
        return r;
    }
    const HostPort hp = SplitHostPort(s);
    if (!hp.Ok || hp.Host.empty() || hp.Host.find(' ') != std::string::npos) {
        r.Error = "Invalid proxy host";
        return r;
    }
    r.Host = hp.Host;
    // A colon in the proxy text decides where the port comes from even when nothing follows it:
    // "h:" gives an empty port text and an error, and proxyPort is not read. Host stays in the
    // result even when the port is rejected.
    const std::string_view portText = hp.HasColon ? std::string_view(hp.PortText) : TrimBlanks(proxyPort);
    r.Port = PortNumber(portText);
    if (r.Port == 0) {
        r.Error = "Invalid proxy port";
    }
    return r;
}

std::string ResolveLocation(const UrlParts& base, std::string_view location) {
    const std::string loc(TrimBlanks(location));
    // The checks run from most to least absolute: a scheme, then "//", then an empty target, "/",
    // "?" or "#", and otherwise a path relative to the base's folder.
    if (SchemeLength(loc) > 0) {
        return loc;
    }
    if (loc.rfind("//", 0) == 0) {
        return base.Scheme + ":" + loc;
    }
    const std::string auth = Authority(base);
    const std::string basePath = base.Path.substr(0, base.Path.find_first_of("?#"));
    if (loc.empty()) {
        // An empty target gives the base address again, query included.
        return auth + base.Path;
    }
    if (loc[0] == '/') {
        return auth + RemoveDotSegments(loc);
    }
    if (loc[0] == '?' || loc[0] == '#') {
        // A "?" or "#" target replaces the base's query: base path "/a/b?x" with "?y" ends in
        // "/a/b?y".
        return auth + (basePath.empty() ? "/" : basePath) + loc;
    }
    const size_t slash = basePath.rfind('/');
    // The folder is the base path up to its last "/". A base "/a/b?x" with "../c" gives the folder
    // "/a/", and "/a/../c" is then reduced to "/c". A base path with no "/" uses "/".
    const std::string dir = slash == std::string::npos ? "/" : basePath.substr(0, slash + 1);
    return auth + RemoveDotSegments(dir + loc);
}

std::string PercentDecode(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two more characters after it, and HexDigitValue is negative for a
        // non-hexadecimal one. A decoded byte is not decoded again, so "%2541" becomes "%41",
        // while "%4" and "%zz" stay as they are.
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            r += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skipping two here and one in the loop step moves past all three characters of the
            // escape.
            i += 2;
        } else {
            r += text[i];
        }
    }
    return r;
}

bool IsIpLiteral(std::string_view host) {
    // The copy gives inet_pton the NUL-terminated string it needs. The 16-byte buffer holds either
    // address form, and a return of 1 means the text parsed; "[::1]" with brackets fails both.
    const std::string h(host);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, h.c_str(), buf) == 1 || ::inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

} // namespace kel
