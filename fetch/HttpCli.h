#pragma once
// Our HTTP/1.0 and 1.1 client: one GET at a time, event-driven on the window thread, with a
// synchronous Get() that waits in a nested event loop. It follows redirections, speaks through
// an HTTP proxy, times out after a spell without traffic and streams the body to a receive
// stream, holding nothing proportional to it.

#include "fetch/Resolver.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel {

// Get() did not end normally: a failed request, a refusal while busy, a time-out or closing.
class HttpGetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpCli : public QObject {
    Q_OBJECT
public:
    explicit HttpCli(Resolver& resolver, QObject* parent = nullptr);
    ~HttpCli() override;

    // Settings; they take effect at the next request.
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
    int Timeout = 30; // seconds without traffic
    std::ostream* RcvdStream = nullptr;

    // "1.0" or "1.1"; anything else throws PlatformError("Insupported HTTP version") and keeps
    // the previous value.
    void SetRequestVer(const std::string& ver);
    const std::string& RequestVer() const;

    // Starts a GET for URL and returns when it has ended, dispatching the window's events
    // meanwhile (waking at least once a second). Throws HttpGetError when the GET fails; while
    // another request is under way it throws at once and leaves that request undisturbed.
    void Get();

    // The program is closing: a waiting Get ends at once ("Request aborted", code 3) and its
    // OnRequestDone is never delivered.
    void ProgramClosing();

    bool Busy() const;

    // Values of the current request, describing the final response after Get().
    int StatusCode() const;
    const std::string& ReasonPhrase() const;
    const std::string& ContentType() const;          // lower case, parameters included
    const std::vector<std::string>& RcvdHeader() const; // status line first, no line ends
    const std::string& DocName() const;
    const std::string& Location() const;
    int LocationChangeCurCount() const;

    // Events, in the order the client raises them within one GET.
    std::function<void(std::string& line)> OnCommand;      // each request line, then ""
    std::function<void()> OnHeaderData;                    // each received header line
    std::function<void(const std::string& data, bool& accept)> OnCookie;
    std::function<void()> OnDocBegin;
    std::function<void()> OnDocEnd;
    std::function<void()> OnLocationChange;
    std::function<void(int rqType, uint16_t errCode)> OnRequestDone; // through the event queue

    // Banner lines for the display log.
    static std::string VersionBanner();
    static std::string SocketBanner();

    // For tests: the clock that measures the time-out, in milliseconds.
    void SetClockForTests(std::function<int64_t()> msClock);

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

inline constexpr int httpGET = 1;

} // namespace kel
