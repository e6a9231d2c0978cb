/*
 * Sends one HTTP request or one mail per call on a fresh libcurl easy handle, blocking until the
 * transfer ends. SendHttp and SendMail each run GlobalInit and build their handle. They hand it to
 * Common for the timeouts, certificate checks, trust store and abort callback, add their own
 * protocol options, then turn the curl code and the reply code into a TransferResult. The trust
 * store comes from TrustInUse: a store set by SetSystemTrustForTests under TrustLock, else the one
 * BuiltInTrust reads once. ShownAddress trims HTTP addresses before they reach a result line.
 */
#include "Transfer.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace kel::channels {

namespace {

// curl_global_init must run once per process before the first easy handle; call_once lets
// transfers on several threads reach this point together without calling it twice.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl returns the list's head, which after the first item is the pointer already held.
// reset(next) alone would then free the very list it keeps, so ownership is released first. On a
// failed append the pointer still owns the unchanged list and false is returned.
bool Append(List& list, const std::string& item) {
    curl_slist* next = curl_slist_append(list.get(), item.c_str());
    if (next == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(next);
    return true;
}

// The receivers' answers are not needed: only their status.
size_t Discard(char*, size_t size, size_t n, void*) {
    // Reporting every byte as taken keeps libcurl from ending the transfer with a write error
    // while the answer is thrown away.
    return size * n;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which both senders report as
// Aborted; with no flag given it never stops a transfer.
int Progress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(flag);
    return abort != nullptr && abort->load() ? 1 : 0;
}

// Read position in a message being uploaded; Bytes points at the caller's message, which must
// outlive the transfer.
struct Upload {
    const std::string* Bytes = nullptr;
    size_t Pos = 0;
};

// Hands libcurl the next slice of the message, at most the room it offers, and returning 0 ends
// the upload. Example: a 10-byte message with room for 4 goes out as 4, 4, 2, then 0.
size_t ReadUpload(char* buf, size_t size, size_t n, void* data) {
    auto* u = static_cast<Upload*>(data);
    const size_t room = size * n;
    const size_t left = u->Bytes->size() - u->Pos;
    const size_t take = left < room ? left : room;
    std::memcpy(buf, u->Bytes->data() + u->Pos, take);
    u->Pos += take;
    return take;
}

std::mutex TrustLock;
std::optional<SystemTrust> TestTrust; // guarded by TrustLock

// The lock covers only the test store and is released before BuiltInTrust runs. The static is
// filled by the first call that finds no test store and kept for the rest of the process.
SystemTrust TrustInUse() {
    {
        std::lock_guard<std::mutex> guard(TrustLock);
        if (TestTrust) {
            return *TestTrust;
        }
    }
    static const SystemTrust BuiltIn = BuiltInTrust();
    return BuiltIn;
}

// errorBuf is the caller's buffer and must stay valid until curl_easy_perform returns, since
// libcurl writes its detail text there.
void Common(CURL* c, const NetOptions& net, const std::atomic<bool>* abort, char* errorBuf) {
    // Keeps libcurl from using signals for its timeouts, as needed when transfers run on several
    // threads at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(net.ConnectTimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(net.TimeoutSeconds));
    // Level 2 requires the certificate to name the host being reached, besides the chain check
    // above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities, bundle and folder ...
    const SystemTrust system = TrustInUse();
    curl_easy_setopt(c, CURLOPT_CAINFO, system.CaFile.empty() ? nullptr : system.CaFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, system.CaPath.empty() ? nullptr : system.CaPath.c_str());
    if (!net.CaFile.empty()) {
        // ... or, with a file of the settings, that file's alone: the folder goes as well, or an
        // authority of the system's would still be trusted beside it.
        curl_easy_setopt(c, CURLOPT_CAINFO, net.CaFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // Progress must be on, or libcurl never calls the callback and the abort flag has no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    // The option takes a non-const pointer; Progress only loads from it.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
}

// Codes a retry with the same settings would meet again: refused login, TLS required but not
// offered, a failed certificate check, an unusable CA file, or a bad or unsupported address. Any
// other code, such as a timeout or a failed connect, counts as passing.
bool PermanentCurlError(CURLcode rc) {
    switch (rc) {
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_AUTH_ERROR:
        return true;
    default:
        return false;
    }
}

// Prefers libcurl's detailed message in errorBuf, which the senders zero beforehand, over the
// generic text for the code. Trailing newlines, carriage returns and spaces are trimmed so the
// reason fits in one line.
std::string CurlText(CURLcode rc, const char* errorBuf) {
    std::string text = errorBuf[0] != '\0' ? errorBuf : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

// A fresh handle reports the CA bundle and folder libcurl was built with. Either stays empty when
// libcurl reports none, and both stay empty when no handle can be made.
SystemTrust BuiltInTrust() {
    GlobalInit();
    SystemTrust out;
    Easy c(curl_easy_init());
    if (!c) {
        return out;
    }
    char* file = nullptr;
    char* path = nullptr;
    if (curl_easy_getinfo(c.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
        out.CaFile = file;
    }
    if (curl_easy_getinfo(c.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr) {
        out.CaPath = path;
    }
    return out;
}

// The store is copied, so the caller's object need not outlive the call.
void SetSystemTrustForTests(const SystemTrust* trust) {
    std::lock_guard<std::mutex> guard(TrustLock);
    TestTrust = trust != nullptr ? std::optional<SystemTrust>(*trust) : std::nullopt;
}

std::string ShownAddress(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) {
        return "(address)";
    }
    std::string out = "(an address that cannot be read)";
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (scheme != nullptr && host != nullptr) {
            out = std::string(scheme) + "://" + host +
                  (port != nullptr ? std::string(":") + port : std::string());
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

TransferResult SendHttp(const HttpCall& call, const NetOptions& net, const std::atomic<bool>* abort) {
    GlobalInit();
    TransferResult r;
    // Computed first, so every result line, the setup failure included, shows only the trimmed
    // address.
    const std::string shown = ShownAddress(call.Url);
    Easy c(curl_easy_init());
    List headers;
    if (!c) {
        r.Line = "could not set up the request to " + shown;
        return r;
    }
    char errorBuf[CURL_ERROR_SIZE] = {0};
    Common(c.get(), net, abort, errorBuf);
    curl_easy_setopt(c.get(), CURLOPT_URL, call.Url.c_str());
    // Any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which PermanentCurlError counts as
    // permanent.
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: its 3xx comes back as the code and, not being 4xx, is reported
    // as a failure worth retrying.
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Only the proxy the settings give: an empty text turns off the environment's as well.
    curl_easy_setopt(c.get(), CURLOPT_PROXY, net.Proxy.c_str());
    for (const std::string& h : call.Headers) {
        Append(headers, h);
    }
    Append(headers, "Expect:"); // no 100-continue round trip
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    // Any method other than exactly "POST" is sent as a GET without a body.
    if (call.Method == "POST") {
        curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
        // libcurl reads the body from call's own buffer during perform; the explicit size sends
        // bytes past a NUL too.
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, call.Body.data());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.Body.size()));
    } else {
        curl_easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(c.get());
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        r.Aborted = true;
        r.Line = "stopped before " + shown + " answered";
        return r;
    }
    if (rc != CURLE_OK) {
        r.Permanent = PermanentCurlError(rc);
        r.Line = shown + ": " + CurlText(rc, errorBuf);
        return r;
    }
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.Code);
    if (r.Code >= 200 && r.Code < 300) {
        r.Ok = true;
        r.Line = shown + " answered " + std::to_string(r.Code);
        return r;
    }
    // A 4xx refuses the request itself, except 408 and 429, which ask to try later; 3xx and 5xx
    // stay transient. Examples: 404 is permanent, while 429 and 503 are not.
    r.Permanent = r.Code >= 400 && r.Code < 500 && r.Code != 408 && r.Code != 429;
    r.Line = shown + " answered " + std::to_string(r.Code) +
             (r.Code == 401 || r.Code == 403 ? " (the token or header was refused)" : std::string());
    return r;
}

TransferResult SendMail(const MailCall& call, const NetOptions& net, const std::atomic<bool>* abort) {
    GlobalInit();
    TransferResult r;
    const bool tls = call.Security == MailSecurity::Tls;
    const std::string host =
        call.Server.find(':') != std::string::npos ? "[" + call.Server + "]" : call.Server;
    // Tls uses smtps, TLS from the first byte; any other security uses plain smtp upgraded by
    // STARTTLS below.
    const std::string url =
        std::string(tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(call.Port);
    Easy c(curl_easy_init());
    List rcpt;
    if (!c) {
        r.Line = "could not set up the mail to " + url;
        return r;
    }
    char errorBuf[CURL_ERROR_SIZE] = {0};
    Common(c.get(), net, abort, errorBuf);
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // An empty proxy turns off every proxy for mail, including one from the environment.
    curl_easy_setopt(c.get(), CURLOPT_PROXY, "");
    // STARTTLS is required: a server that does not offer it gets no login and no message.
    curl_easy_setopt(c.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!call.User.empty()) {
        curl_easy_setopt(c.get(), CURLOPT_USERNAME, call.User.c_str());
        curl_easy_setopt(c.get(), CURLOPT_PASSWORD, call.Password.c_str());
    }
    const std::string from = "<" + call.From + ">";
    curl_easy_setopt(c.get(), CURLOPT_MAIL_FROM, from.c_str());
    for (const std::string& to : call.To) {
        Append(rcpt, "<" + to + ">");
    }
    curl_easy_setopt(c.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    // up lives on this stack frame until curl_easy_perform returns, which is as long as ReadUpload
    // needs it.
    Upload up{&call.Message, 0};
    curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c.get(), CURLOPT_READDATA, &up);
    curl_easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.Message.size()));
    const CURLcode rc = curl_easy_perform(c.get());
    // Read before the error checks, so a failure can also be judged by the server's last reply
    // code.
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.Code);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        r.Aborted = true;
        r.Line = "stopped before " + url + " answered";
        return r;
    }
    if (rc != CURLE_OK) {
        // Reply codes 530 to 535 count as permanent even when the curl code alone would not; 535
        // also replaces the reason with the login text below.
        r.Permanent = PermanentCurlError(rc) || (r.Code >= 530 && r.Code <= 535);
        std::string what = CurlText(rc, errorBuf);
        if (rc == CURLE_LOGIN_DENIED || r.Code == 535) {
            what = "login refused for user " + call.User + " (check the user and password)";
        } else if (rc == CURLE_USE_SSL_FAILED) {
            what = "the server offers no STARTTLS, and the login and message are never sent without TLS";
        }
        r.Line = url + ": " + what;
        return r;
    }
    r.Ok = true;
    r.Line = url + " accepted it for " + std::to_string(call.To.size()) +
             (call.To.size() == 1 ? " recipient" : " recipients");
    return r;
}

} // namespace kel::channels
