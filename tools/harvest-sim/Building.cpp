/*
 * Keeps the simulated building's state and decides how its web server answers. Readings are not
 * stored; they are computed from the time elapsed since StartMs, FallStartMs and CountStartMs. A
 * request head goes through ParseRequestHead. A control query's pairs go through ParseQuery into
 * Apply, which validates every pair before changing anything. Other requests go to Answer, which
 * picks a reply by the current fault mode and builds the page from ReadingAt. Frozen holds the
 * last reading so a stalled building keeps showing it, and RequestLog keeps the most recent
 * LogSize entries written by Log.
 */
#include "Building.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kel::sim {

namespace {

// Pairs a fault with the name used for it in "mode=" settings and in Describe.
struct FaultInfo {
    Fault F;
    const char* Name;
};

// FaultName, Apply's check and Apply's assignment all scan this table, so a fault left out of it
// cannot be set by name and is shown as "?".
constexpr FaultInfo Faults[] = {
    {Fault::None, "ok"},           {Fault::ErrorStatus, "error"},
    {Fault::Close, "close"},       {Fault::Silent, "silent"},
    {Fault::Refuse, "refuse"},     {Fault::Trickle, "trickle"},
    {Fault::Short, "short"},       {Fault::Huge, "huge"},
    {Fault::Redirect, "redirect"}, {Fault::NotModified, "notmodified"},
};

// ASCII only; used to compare header names without regard to case.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Blanks and tabs go from both ends, but CR only from the end, so a CR LF line such as " Host \r"
// becomes "Host".
std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

// A whole text as a finite number, nothing before or after it.
bool ToNumber(const std::string& text, double& out) {
    // Empty text is rejected, and the 32-character cap bounds what strtod has to read.
    if (text.empty() || text.size() > 32) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    // end must reach the last character, so "12abc" fails; ERANGE rejects values such as "1e999".
    if (end != begin + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return false;
    }
    // strtod also takes "inf", "nan" and hexadecimal forms: only plain decimals here.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    out = v;
    return true;
}

// %g keeps six significant digits: 2 gives "2", 0.5 gives "0.5", 1234567 gives "1.23457e+06".
std::string NumberText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A status not listed gets a generic reason by its class: 418 gives "Client Error", 599 gives
// "Server Error".
std::string StatusLine(int status) {
    const char* reason = "Error";
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 302:
        reason = "Found";
        break;
    case 304:
        reason = "Not Modified";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 502:
        reason = "Bad Gateway";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    default:
        reason = status < 500 ? "Client Error" : "Server Error";
        break;
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// The format is "Sun, 06 Nov 1994 08:49:37 GMT", in UTC via gmtime_r. Milliseconds are dropped,
// and tm_wday and tm_mon index the name tables.
std::string HttpDate(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Status line and headers of a close-delimited answer with a declared length.
std::string Head(int status, const std::string& type, uint64_t length, const std::string& extra = {}) {
    // No Content-Type line is written when type is empty. extra must already end in CR LF, because
    // it sits just before the Connection line.
    std::string h = StatusLine(status);
    if (!type.empty()) {
        h += "Content-Type: " + type + "\r\n";
    }
    h += "Content-Length: " + std::to_string(length) + "\r\n";
    h += extra;
    h += "Connection: close\r\n\r\n";
    return h;
}

// The first n lines of a page, each still with its CR LF.
std::string FirstLines(const std::string& page, int n) {
    // A page with fewer than n lines comes back whole, including a last line that has no newline.
    size_t pos = 0;
    for (int i = 0; i < n && pos < page.size(); ++i) {
        const size_t nl = page.find('\n', pos);
        pos = nl == std::string::npos ? page.size() : nl + 1;
    }
    return page.substr(0, pos);
}

// Returns -1 for anything that is not a hex digit, which PercentDecode uses to leave bad escapes
// alone.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Returns "?" for a value that is not in Faults.
const char* FaultName(Fault f) {
    for (const FaultInfo& i : Faults) {
        if (i.F == f) {
            return i.Name;
        }
    }
    return "?";
}

// The first line is split at its first two spaces into method and target, and the version is
// ignored. It returns false when that line has no space or the target is empty, as in "GET
// HTTP/1.1".
bool ParseRequestHead(const std::string& head, Request& out) {
    // Clears out first, so no field from an earlier request survives, even on a false return.
    out = Request{};
    size_t eol = head.find('\n');
    const std::string first = Trim(head.substr(0, eol));
    const size_t sp1 = first.find(' ');
    if (sp1 == std::string::npos || sp1 == 0) {
        return false;
    }
    const size_t sp2 = first.find(' ', sp1 + 1);
    out.RequestLine = first;
    out.Method = first.substr(0, sp1);
    // Without a second space, as in "GET /x", the target runs to the end of the line.
    out.Target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    if (out.Target.empty()) {
        return false;
    }
    // A proxy-style absolute target: keep its path.
    std::string target = out.Target;
    if (target.rfind("http://", 0) == 0) {
        const size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    const size_t q = target.find('?');
    out.Path = target.substr(0, q);
    out.Query = q == std::string::npos ? std::string() : target.substr(q + 1);
    // Walks the remaining lines and skips those without a colon, such as the closing empty line. A
    // later Host line overrides an earlier one. Only the presence of If-Modified-Since matters,
    // not its value.
    while (eol != std::string::npos) {
        const size_t next = head.find('\n', eol + 1);
        const std::string line =
            head.substr(eol + 1, next == std::string::npos ? std::string::npos : next - eol - 1);
        eol = next;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "host") {
            out.Host = value;
        } else if (name == "if-modified-since") {
            out.Conditional = true;
        }
    }
    return true;
}

// Splits on "&" before decoding, so an encoded "%26" stays inside its value. Empty items are
// skipped, as in "a=1&&b", and an item without "=" gets an empty value: "a=1&b" gives
// (a,1),(b,""). Because the loop runs while pos <= size, the last item is read too.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) {
            amp = query.size();
        }
        const std::string item = query.substr(pos, amp - pos);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            pairs.emplace_back(PercentDecode(item.substr(0, eq)),
                               eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return pairs;
}

std::string Filler(uint64_t offset, size_t n) {
    constexpr uint64_t Width = 64;
    std::string out;
    out.reserve(n);
    uint64_t line = offset / Width;
    size_t skip = static_cast<size_t>(offset % Width);
    while (out.size() < n) {
        char buf[Width + 1];
        std::snprintf(buf, sizeof buf, "filler line %012llu %-37s\r\n", static_cast<unsigned long long>(line),
                      "....................................");
        const size_t take = std::min<size_t>(Width - skip, n - out.size());
        out.append(buf + skip, take);
        skip = 0;
        ++line;
    }
    return out;
}

// The fall and the count both start running at creation.
Building::Building(int64_t startMs) : StartMs(startMs), FallStartMs(startMs), CountStartMs(startMs) {}

// The temperature is the base, minus the linear fall since FallStartMs, plus a ±0.4 sine over
// minutes/3 counted from StartMs, then rounded to one decimal. At 0.5 per minute, ten minutes into
// a fall take 5 degrees off the base.
double Building::TtureAt(int64_t nowMs) const {
    const double minutes = static_cast<double>(nowMs - StartMs) / 60000.0;
    const double fallen = FallPerMinute * static_cast<double>(nowMs - FallStartMs) / 60000.0;
    // a gentle swing around the base value, as a room's temperature drifts
    const double t = BaseTture - fallen + 0.4 * std::sin(minutes / 3.0);
    return std::round(t * 10) / 10;
}

double Building::HumidityAt(int64_t nowMs) const {
    const double minutes = static_cast<double>(nowMs - StartMs) / 60000.0;
    const double h = BaseHumidity + 2 * std::sin(minutes / 5.0);
    return std::round(std::clamp(h, 0.0, 100.0) * 10) / 10;
}

// The count is linear from CountBase, truncated toward zero and capped at INT32_MAX. With base 100
// and 2 per minute, 90 seconds later gives 103.
int32_t Building::CountAt(int64_t nowMs) const {
    const double v = CountBase + CountPerMinute * static_cast<double>(nowMs - CountStartMs) / 60000.0;
    if (v >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// Every unstalled call refreshes Frozen. When stalled, the last reading is returned, timestamp
// included. If no reading was ever taken, one is computed once and then kept.
Reading Building::ReadingAt(int64_t nowMs) {
    if (Stalled && HaveFrozen) {
        return Frozen;
    }
    Reading r;
    r.Tture0 = TtureAt(nowMs);
    r.OnOff0 = CountAt(nowMs);
    r.Humidity = HumidityAt(nowMs);
    r.Stamp = LocalStamp(nowMs);
    Frozen = r;
    HaveFrozen = true;
    return r;
}

std::string Building::Apply(const std::vector<std::pair<std::string, std::string>>& settings, int64_t nowMs) {
    // Everything is checked first, so that a bad setting changes nothing.
    Building next = *this;
    bool reset = false;
    for (const auto& [name, value] : settings) {
        double v = 0;
        auto number = [&](double lo, double hi) { return ToNumber(value, v) && v >= lo && v <= hi; };
        auto bad = [&](const std::string& what) {
            return name + ": " + what + ", not '" + value.substr(0, 40) + "'";
        };
        // "back" is accepted and ignored; any name not listed below rejects the whole request.
        if (name == "back") {
            continue; // how to answer, not a setting
        } else if (name == "reset") {
            reset = true;
        } else if (name == "temp") {
            if (!number(-100, 200)) {
                return bad("a temperature from -100 to 200");
            }
        } else if (name == "fall") {
            if (!number(0, 100)) {
                return bad("degrees per minute from 0 to 100");
            }
        } else if (name == "rate") {
            if (!number(0, 1e6)) {
                return bad("counts per minute from 0 to 1000000");
            }
        } else if (name == "jump") {
            if (!number(1, 1e9) || v != std::floor(v)) {
                return bad("a whole number from 1 to 1000000000");
            }
        } else if (name == "stalled") {
            if (value != "0" && value != "1") {
                return bad("0 or 1");
            }
        } else if (name == "status") {
            if (!number(400, 599) || v != std::floor(v)) {
                return bad("an error status from 400 to 599");
            }
        } else if (name == "for") {
            if (!number(1, 3600) || v != std::floor(v)) {
                return bad("seconds from 1 to 3600");
            }
        } else if (name == "size") {
            if (!number(1, 1024) || v != std::floor(v)) {
                return bad("megabytes from 1 to 1024");
            }
        } else if (name == "rh") {
            if (!number(0, 100)) {
                return bad("a relative humidity from 0 to 100");
            }
        } else if (name == "layout") {
            Layout l;
            if (!LayoutFromName(value, l)) {
                return bad("nk60, tessary, html, json, xml or text");
            }
        } else if (name == "mode") {
            bool known = false;
            for (const FaultInfo& i : Faults) {
                known = known || value == i.Name;
            }
            if (!known) {
                return bad(
                    "one of ok, error, close, silent, refuse, trickle, short, huge, redirect, notmodified");
            }
        } else {
            return "unknown setting '" + name.substr(0, 40) +
                   "' (known: temp fall rate jump rh stalled mode status for size layout reset)";
        }
    }

    // A reset rebuilds the defaults but keeps StartMs, so the swings keep their phase, and keeps
    // the log. The count carries on from its current value instead of returning to 100. Because
    // the reset runs before the second pass, "reset&temp=30" ends at 30.
    if (reset) {
        const std::deque<LogEntry> log = RequestLog;
        next = Building(StartMs);
        next.RequestLog = log;
        next.BaseTture = 21.5;
        next.BaseHumidity = 48;
        next.FallStartMs = nowMs;
        next.CountBase = CountAt(nowMs);
        next.CountStartMs = nowMs;
    }
    for (const auto& [name, value] : settings) {
        double v = 0;
        // The result can be ignored because the first pass already accepted every numeric value;
        // non-numeric settings never read v.
        ToNumber(value, v);
        if (name == "temp") {
            // a temperature set by hand holds still
            next.BaseTture = v;
            next.FallStartMs = nowMs;
            next.FallPerMinute = 0;
        } else if (name == "fall") {
            // the fall starts from where the temperature stands now
            next.BaseTture -= next.FallPerMinute * static_cast<double>(nowMs - next.FallStartMs) / 60000.0;
            next.FallStartMs = nowMs;
            next.FallPerMinute = v;
        } else if (name == "rate") {
            // Re-bases the count so it keeps its current value. A count of 160 with a new rate of
            // 10 goes on 160, 170, and so on per minute.
            next.CountBase = next.CountAt(nowMs);
            next.CountStartMs = nowMs;
            next.CountPerMinute = v;
        } else if (name == "jump") {
            next.CountBase = std::min<double>(next.CountBase + v, INT32_MAX);
        } else if (name == "stalled") {
            next.Stalled = value == "1";
        } else if (name == "status") {
            next.ErrorStatus = static_cast<int>(v);
        } else if (name == "for") {
            next.RefuseSeconds = static_cast<int>(v);
        } else if (name == "size") {
            next.HugeMegabytes = static_cast<int>(v);
        } else if (name == "rh") {
            next.BaseHumidity = v;
        } else if (name == "layout") {
            // The name was already checked in the first pass, so the result is not needed.
            LayoutFromName(value, next.PageLayout);
        } else if (name == "mode") {
            for (const FaultInfo& i : Faults) {
                if (value == i.Name) {
                    next.Mode = i.F;
                }
            }
        }
    }
    *this = next;
    return {};
}

// Clears only a refusal that is still in force; a mode set during the refusal is kept.
void Building::RefusalOver() {
    if (Mode == Fault::Refuse) {
        Mode = Fault::None;
    }
}

// The order of the checks sets their precedence. Close, Silent, ErrorStatus and Redirect answer
// before any reading is taken, so they never refresh Frozen. Here Refuse, like None, ends in the
// plain page.
Reply Building::Answer(const Request& request, int64_t nowMs) {
    Reply r;
    // The target of a followed redirection is served as the page, whatever the fault.
    const bool moved = request.Path.rfind("/moved/", 0) == 0;
    const Fault mode = moved ? Fault::None : Mode;
    if (mode == Fault::Close) {
        r.Kind = ReplyKind::Close;
        r.Summary = "closed at once";
        return r;
    }
    if (mode == Fault::Silent) {
        r.Kind = ReplyKind::Silent;
        r.Summary = "left unanswered";
        return r;
    }
    if (mode == Fault::ErrorStatus) {
        r.Status = ErrorStatus;
        r.Body = "<HTML><BODY>Logger busy (" + std::to_string(ErrorStatus) + ")</BODY></HTML>\r\n";
        r.Head = Head(r.Status, "text/html", r.Body.size());
        r.Summary = std::to_string(r.Status) + " error page";
        return r;
    }
    if (mode == Fault::Redirect) {
        r.Status = 302;
        const std::string host = request.Host.empty() ? "127.0.0.1" : request.Host;
        const std::string location =
            "http://" + host + "/moved" + (request.Path.empty() ? "/" : request.Path);
        // The location is escaped because its host and path come from the request.
        r.Body = "<HTML><BODY>Moved to " + HtmlEscape(location) + "</BODY></HTML>\r\n";
        r.Head = Head(r.Status, "text/html", r.Body.size(), "Location: " + location + "\r\n");
        r.Summary = "302 to " + location;
        return r;
    }
    if (mode == Fault::NotModified && request.Conditional) {
        r.Status = 304;
        // A 304 carries no body and no Content-Length.
        r.Head = StatusLine(304) + "Date: " + HttpDate(nowMs) + "\r\nConnection: close\r\n\r\n";
        r.Summary = "304 Not Modified";
        return r;
    }
    // The page and its reading are built once, so the short, huge and normal answers all show the
    // same reading.
    const std::string page = MakePage(PageLayout, ReadingAt(nowMs));
    const std::string type = ContentTypeOf(PageLayout);
    const std::string lastModified = "Last-Modified: " + HttpDate(nowMs) + "\r\n";
    if (mode == Fault::Short) {
        r.Body = FirstLines(page, 10);
        r.Head = Head(200, type, r.Body.size());
        r.Summary = "200 page of 10 lines";
        return r;
    }
    if (mode == Fault::Huge) {
        r.Kind = ReplyKind::Stream;
        r.Body = page;
        // Megabytes are decimal, so 50 gives 50,000,000 bytes, and the declared length never drops
        // below the real page.
        r.StreamLength = std::max<uint64_t>(page.size(), static_cast<uint64_t>(HugeMegabytes) * 1000000);
        r.Head = Head(200, type, r.StreamLength, lastModified);
        r.Summary = "200 page of " + std::to_string(HugeMegabytes) + " MB";
        return r;
    }
    r.Body = page;
    r.Head = Head(200, type, page.size(), lastModified);
    if (mode == Fault::Trickle) {
        r.Kind = ReplyKind::Trickle;
        r.Summary = "200 page, trickled " + std::to_string(TrickleBytes) + " bytes at a time";
    } else {
        // NotModified without If-Modified-Since gets the normal page, marked in the log summary.
        r.Summary = "200 page, " + std::to_string(page.size()) + " bytes" +
                    (mode == Fault::NotModified ? " (no If-Modified-Since)" : "");
    }
    return r;
}

// The extra parameter of a fault is shown only while that fault is the mode.
std::string Building::Describe(int64_t nowMs) const {
    std::string s = std::string("layout=") + LayoutName(PageLayout);
    s += " temp=" + FormatTture(TtureAt(nowMs));
    s += " fall=" + NumberText(FallPerMinute);
    s += " count=" + std::to_string(CountAt(nowMs));
    s += " rate=" + NumberText(CountPerMinute);
    s += std::string(" stalled=") + (Stalled ? "1" : "0");
    s += std::string(" mode=") + FaultName(Mode);
    if (Mode == Fault::ErrorStatus) {
        s += " status=" + std::to_string(ErrorStatus);
    } else if (Mode == Fault::Refuse) {
        s += " for=" + std::to_string(RefuseSeconds);
    } else if (Mode == Fault::Huge) {
        s += " size=" + std::to_string(HugeMegabytes);
    }
    s += " rh=" + FormatHumidity(HumidityAt(nowMs));
    return s + "\r\n";
}

// The request line is cut to 200 characters, and the oldest entries are dropped beyond LogSize.
void Building::Log(int64_t nowMs, const std::string& from, const std::string& requestLine,
                   const std::string& answer) {
    RequestLog.push_back(LogEntry{LocalClock(nowMs), from, requestLine.substr(0, 200), answer});
    while (RequestLog.size() > LogSize) {
        RequestLog.pop_front();
    }
}

// substr(11) skips "yyyy-MM-dd " to leave hh:mm:ss.
std::string LocalClock(int64_t ms) {
    return LocalStamp(ms).substr(11);
}

// Uses the process's local time zone through localtime_r.
std::string LocalStamp(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Bytes of 128 and above pass through unchanged, so UTF-8 text survives; control characters, tab
// included, become "?".
std::string HtmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 32) {
                out += '?'; // control characters of a request line are not shown
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace kel::sim
