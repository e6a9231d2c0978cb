#pragma once
// One outbound exchange through libcurl: an HTTP request (the push services, the webhook, the
// heartbeat) or one mail handed to an SMTP server. Blocking: call it on a thread of its own. The
// abort flag, when set, ends a transfer under way (libcurl looks at it about once a second at
// the latest).
//
// libcurl rather than Qt's network access manager: it needs no event loop (each channel blocks
// on a plain thread of its own), it speaks SMTP as well as HTTP with one set of TLS and proxy
// options, and it keeps this library free of Qt, so that it can be linked into a module loaded on
// demand. Certificates are checked against the system's trust store (libcurl's own: Debian's CA
// bundle and folder), or, when the settings name a file of authorities (AlertCaFile), against the
// authorities in that file alone.

#include "ChannelOptions.h"

#include <atomic>
#include <string>
#include <vector>

namespace kel::channels {

struct TransferResult {
    bool Ok = false;
    // The receiver refused for a reason retrying soon will not cure (login refused, 4xx other
    // than 408 and 429, no TLS where it is required, an untrusted certificate).
    bool Permanent = false;
    bool Aborted = false; // ended by the abort flag: neither delivered nor failed
    long Code = 0;        // HTTP status or the SMTP server's last reply code
    std::string Line;     // what happened, for the operator; never holds a secret
};

struct HttpCall {
    std::string Method = "POST";      // "GET" or "POST"
    std::string Url;                  // http or https only
    std::vector<std::string> Headers; // "Name: value"
    std::string Body;
};

TransferResult SendHttp(const HttpCall& call, const NetOptions& net,
                        const std::atomic<bool>* abort = nullptr);

struct MailCall {
    std::string Server;
    int Port = 587;
    MailSecurity Security = MailSecurity::StartTls;
    std::string User, Password;
    std::string From;
    std::vector<std::string> To;
    std::string Message; // the whole message, headers and body, lines ended by CRLF
};

TransferResult SendMail(const MailCall& call, const NetOptions& net,
                        const std::atomic<bool>* abort = nullptr);

// The system's trust store as libcurl has it built in: a bundle file and a folder of hashed
// certificates ("" where there is none).
struct SystemTrust {
    std::string CaFile;
    std::string CaPath;
};
SystemTrust BuiltInTrust();
// For tests: every transfer from now on takes this store for the system's (a store of the test's
// own making, so that the real one is never needed); nullptr goes back to the built-in one.
void SetSystemTrustForTests(const SystemTrust* trust);

// "scheme://host:port" of an address: what a line may show of it (paths and queries of webhook
// addresses often carry secrets, and user information always does).
std::string ShownAddress(const std::string& url);

} // namespace kel::channels
