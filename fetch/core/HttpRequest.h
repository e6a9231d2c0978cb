#pragma once
// What one GET asks for (HttpRequest) and how it came out (HttpResult): plain values handed to
// and returned by the client (fetch/HttpCli.h).

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kel {

// Trust for https: the system's certificate authorities, and optionally the authorities of an
// extra file beside them; or pins. Nothing turns the check off.
//
// PinSha256 holds one or more pins separated by ";" or "," (fetch/core/Fingerprint.h): a key pin
// "sha256//<base64>" (curl's --pinnedpubkey form: the SHA-256 of the SubjectPublicKeyInfo) or the
// SHA-256 fingerprint of a whole certificate in hexadecimal. A pin matching the server's own
// certificate is the trust: that certificate is accepted whatever its issuer, expiry or names. A
// pin matching another certificate of the chain the server sends (an intermediate or its root)
// stands in for the authorities: each certificate up to it must be issued and signed by the
// next, and the server's certificate must still be valid and name the host. With several pins
// any one will do (the current key and the next, ahead of a renewal).
struct TlsSettings {
    std::string CaFile;    // PEM file of extra certificate authorities; "" for none
    std::string PinSha256; // pins, as above; "" for none
};

// A login: user and password for HTTP Basic authentication. An empty user means none.
struct HttpLogin {
    std::string User;
    std::string Password;
    bool operator==(const HttpLogin&) const = default;
};

// The defaults of the check's deadline and of the page-size cap: far above what a status page
// needs, and above the largest pages the benchmarks fetch (2 GiB).
inline constexpr int DefaultDeadlineSeconds = 300;
inline constexpr uint64_t DefaultMaxDocBytes = uint64_t{4} << 30;

// The settings of one GET. The client copies them as the GET starts: the GET and the
// redirections it follows keep those values whatever the caller changes meanwhile. Proxy is a
// host name or address, optionally with ":port" (which then wins over ProxyPort); blank means
// no proxy.
struct HttpRequest {
    std::string URL;
    std::string Proxy;
    std::string ProxyPort = "80";
    std::string AcceptLanguage;
    std::string Connection;
    std::string Agent = "Mozilla/3.0 (compatible)";
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    double ModifiedSince = 0; // date-time; 0 means none
    bool FollowRelocation = true;
    int LocationChangeMaxCount = 5;
    int Timeout = 30; // seconds without traffic; 0 or less: no time-out
    // Seconds the whole GET may take, redirections included, however steadily data comes; 0 or
    // less: no deadline. A check must end even against a server that never stops sending.
    int Deadline = DefaultDeadlineSeconds;
    // Bytes of one document's body that are stored; over it the GET ends as failed, with what
    // was stored kept. 0: no cap.
    uint64_t MaxDocBytes = DefaultMaxDocBytes;
    TlsSettings Tls; // for https addresses
    // Basic authentication (RFC 7617). The page's login is the user and password written in the
    // address (user:password@host, percent-decoded), else PageLogin; it goes with every request
    // to the page's own scheme, host and port, and never to another host a redirection leads to.
    // ProxyLogin goes to the proxy with each request through it (and with the tunnel's CONNECT).
    // Both are sent only inside TLS or through a tunnel, unless LoginOverPlainHttp allows a
    // plain http request (or plain proxy request) to carry them; the display log shows "***".
    HttpLogin PageLogin;
    HttpLogin ProxyLogin;
    bool LoginOverPlainHttp = false;
    // Receives each document's body, unless the OnDocBegin handler hands a stream of its own for
    // that document; null: the body is dropped.
    std::ostream* RcvdStream = nullptr;

    // "1.0" or "1.1"; anything else throws PlatformError("Insupported HTTP version") and keeps
    // the previous value.
    void SetRequestVer(const std::string& ver);
    const std::string& RequestVer() const { return Ver; }

private:
    std::string Ver = "1.0";
};

// How a GET came out (fetch/HttpCli.h lists the outcomes), or where the request under way
// stands. The values describe the final response: after redirections, the last one.
struct HttpResult {
    int StatusCode = 0;
    std::string ReasonPhrase;
    uint16_t ErrCode = 0;                // as OnRequestDone gets it; 0 for none
    std::string ContentType;             // lower case, parameters included
    std::vector<std::string> RcvdHeader; // status line first, no line ends
    std::string DocName;
    std::string Location;
    int LocationChangeCurCount = 0;
};

// The ErrCode values of the client's own (socket errors carry their errno code).
inline constexpr uint16_t HttpErrCutShort = 2;    // body cut short, or bad chunk framing
inline constexpr uint16_t HttpErrAborted = 3;     // program closing, or a handler threw
inline constexpr uint16_t HttpErrHeaderLimit = 4; // response header over its limits
inline constexpr uint16_t HttpErrTimeout = 8;     // no traffic for Timeout seconds
inline constexpr uint16_t HttpErrTls = 10;        // TLS settings, certificate or handshake refused
inline constexpr uint16_t HttpErrTunnel = 11;     // the proxy set up no tunnel and gave no status
inline constexpr uint16_t HttpErrStore = 12;      // the body could not be stored (disk full, ...)
inline constexpr uint16_t HttpErrDeadline = 13;   // not ended within Deadline seconds
inline constexpr uint16_t HttpErrTooLarge = 14;   // the body went over MaxDocBytes

} // namespace kel
