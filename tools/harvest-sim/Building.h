#pragma once
// The simulated building's state and how its web server answers, in plain C++: the socket side
// (SimServer) only carries out the answers decided here, so every fault can be tried without a
// network.

#include "HarvestPage.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kel::sim {

// How the server answers a request for the page.
enum class Fault {
    None,        // the page
    ErrorStatus, // an error status (503 unless chosen) with a short error page
    Close,       // the connection is closed at once, unanswered
    Silent,      // the connection stays open and nothing is ever sent
    Refuse,      // the server stops listening for a while: connections are refused
    Trickle,     // the page, a few bytes at a time
    Short,       // a page with too few lines for either layout
    Huge,        // a very large page: the real page followed by generated filler
    Redirect,    // a redirection to the same page under another path
    NotModified, // "304 Not Modified" to a request that carries If-Modified-Since
};

const char* FaultName(Fault f);

// What a request says, as far as the building cares.
struct Request {
    std::string Method;
    std::string Target;       // as sent: path and query
    std::string Path;         // the target without its query
    std::string Query;        // the text after "?", still percent-encoded
    std::string Host;         // the Host line's value, empty when absent
    bool Conditional = false; // carried If-Modified-Since
    std::string RequestLine;
};

// Reads the request's head (everything up to the empty line). False when it is no request line.
bool ParseRequestHead(const std::string& head, Request& out);

// The name=value pairs of a query, percent-decoded ("+" is a blank), in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query);

// What the socket side does with a connection.
enum class ReplyKind {
    Send,    // write Head + Body, then close
    Trickle, // write Head + Body a few bytes at a time, then close
    Stream,  // write Head + Body, then generated filler up to StreamLength body bytes, then close
    Close,   // abort the connection at once
    Silent,  // keep the connection open and send nothing
};

struct Reply {
    ReplyKind Kind = ReplyKind::Send;
    int Status = 200;
    std::string Head; // status line and header lines, ending with the empty line
    std::string Body;
    uint64_t StreamLength = 0; // Stream: the body's whole length, Body being its start
    std::string Summary;       // one line for the request log
    int RefuseSeconds = 0;     // > 0: stop listening for this long once this reply is out
};

// Generated filler for the very large page: n bytes from offset of a never-ending run of
// 64-byte lines ending CR LF. The same offset always gives the same bytes.
std::string Filler(uint64_t offset, size_t n);

// Trickle pace: this many bytes at a time, one batch every TrickleIntervalMs.
constexpr size_t TrickleBytes = 10;
constexpr int TrickleIntervalMs = 200;

class Building {
public:
    explicit Building(int64_t startMs);

    // A control request's pairs, applied all or nothing. Returns an empty text when applied,
    // otherwise a one-line message naming the bad setting, and nothing has changed.
    std::string Apply(const std::vector<std::pair<std::string, std::string>>& settings, int64_t nowMs);

    // The reading the building shows at nowMs (a frozen one while the freshness line is frozen).
    Reading ReadingAt(int64_t nowMs);

    // The answer to a request for anything but the control page.
    Reply Answer(const Request& request, int64_t nowMs);

    // One line, "layout=nk60 temp=21.5 ... rh=48", for scripts.
    std::string Describe(int64_t nowMs) const;

    // After a refusal has run its time the building answers normally again.
    void RefusalOver();

    // The last requests served, oldest first, at most LogSize.
    struct LogEntry {
        std::string Time; // hh:mm:ss
        std::string From;
        std::string RequestLine;
        std::string Answer;
    };
    static constexpr size_t LogSize = 20;
    void Log(int64_t nowMs, const std::string& from, const std::string& requestLine,
             const std::string& answer);
    const std::deque<LogEntry>& Requests() const { return RequestLog; }

    Layout PageLayout = Layout::NK60;
    Fault Mode = Fault::None;
    bool Stalled = false;
    int ErrorStatus = 503;
    int RefuseSeconds = 60;
    int HugeMegabytes = 50;
    double CountPerMinute = 2;
    double FallPerMinute = 0;

    double TtureAt(int64_t nowMs) const;
    int32_t CountAt(int64_t nowMs) const;
    // Per cent, one decimal: a slow swing around the set value, within 0 to 100.
    double HumidityAt(int64_t nowMs) const;

private:
    int64_t StartMs;
    double BaseTture = 21.5;
    double BaseHumidity = 48;
    int64_t FallStartMs = 0; // the fall runs from here, starting at BaseTture
    double CountBase = 100;  // the count at CountStartMs
    int64_t CountStartMs;
    Reading Frozen;
    bool HaveFrozen = false;
    std::deque<LogEntry> RequestLog;
};

// "hh:mm:ss" and "yyyy-MM-dd hh:mm:ss" of local time.
std::string LocalClock(int64_t ms);
std::string LocalStamp(int64_t ms);

// Text made safe to stand inside HTML.
std::string HtmlEscape(const std::string& s);

// The control page: the building's state, a button for every state and fault, and the last
// requests. baseUrl is "http://host:port" as the browser reached it.
std::string ControlPage(const Building& b, int64_t nowMs, const std::string& baseUrl);

// The page shown while the server refuses connections, reloading when it listens again.
std::string RefusingPage(int seconds);

} // namespace kel::sim
