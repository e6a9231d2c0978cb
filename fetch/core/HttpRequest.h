#pragma once
// What one GET asks for (HttpRequest) and how it came out (HttpResult): plain values handed to
// and returned by the client (fetch/HttpCli.h).

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kel {

// Trust for https: the system's certificate authorities, and optionally the authorities of an
// extra file beside them; or one pinned certificate, accepted whatever its issuer or expiry
// (nothing else is then). Nothing turns the check off.
struct TlsSettings {
    std::string CaFile;    // PEM file of extra certificate authorities; "" for none
    std::string PinSha256; // SHA-256 fingerprint of the server's certificate, hex, colons allowed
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
    TlsSettings Tls;  // for https addresses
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

} // namespace kel
