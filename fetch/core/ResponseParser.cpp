/*
 * Parses one HTTP/1.x response from pieces of bytes, raising sink events as it goes. Feed loops
 * over the state St: FirstLineStep sorts the first bytes, and ReadLine collects each line within
 * the header, chunk or trailer limits. ParseStatus and HeaderLineDone fill H and Fields, then
 * FinishHeader has Interpret choose the body kind before the body states pass pieces on, counting
 * down Remaining. Line, the counters and Remaining persist across calls, so a line or a body may
 * span any number of pieces. Close then reads the state left behind as the response's outcome.
 */
#include "fetch/core/ResponseParser.h"

#include "common/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kel {

namespace {

std::string_view TrimSpTab(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// s is word's beginning (letter case ignored when ci).
bool PrefixOf(std::string_view s, std::string_view word, bool ci) {
    // Used while a line is still incomplete: "HTTP/" is a prefix of "HTTP/1.1 ", so more bytes may
    // still make a status line.
    if (s.size() > word.size()) {
        return false;
    }
    return ci ? SameAsciiNoCase(s, word.substr(0, s.size())) : s == word.substr(0, s.size());
}

bool StartsWith(std::string_view s, std::string_view word, bool ci) {
    return ci ? StartsWithAsciiNoCase(s, word) : s.substr(0, word.size()) == word;
}

constexpr std::string_view kHtml = "<html>";
constexpr std::string_view kDoctype = "<!doctype";
constexpr std::string_view kHttp10 = "HTTP/1.0 ";
constexpr std::string_view kHttp11 = "HTTP/1.1 ";

bool StatusPrefix(std::string_view s) {
    return PrefixOf(s, kHttp10, false) || PrefixOf(s, kHttp11, false);
}

// "HTTP/1.x ddd" then the end or a blank and the reason.
bool ParseStatus(std::string_view line, ResponseHead& h) {
    // A size of 12 or more puts the three digits at 9 to 11: "HTTP/1.1 200 OK" parses to 200 with
    // reason "OK", and "HTTP/1.1 200" to 200 with no reason, while "HTTP/1.1 2000" fails on the
    // byte after the code.
    if (line.size() < 12 || !(StartsWith(line, kHttp10, false) || StartsWith(line, kHttp11, false)) ||
        !IsAsciiDigit(line[9]) || !IsAsciiDigit(line[10]) || !IsAsciiDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
        return false;
    }
    h.Version = line[7] == '0' ? 10 : 11;
    h.StatusCode = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    h.Reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return true;
}

// Comma-separated tokens, trimmed and lower-cased.
std::vector<std::string> Tokens(std::string_view v) {
    std::vector<std::string> r;
    size_t i = 0;
    // Running up to i == size takes the part after the last comma; empty parts are dropped, so
    // "gzip, , Chunked" gives "gzip" and "chunked".
    while (i <= v.size()) {
        size_t j = v.find(',', i);
        if (j == std::string_view::npos) {
            j = v.size();
        }
        const std::string_view t = TrimSpTab(v.substr(i, j - i));
        if (!t.empty()) {
            r.push_back(LowerAscii(t));
        }
        i = j + 1;
    }
    return r;
}

// A chunk-size line: hex digits, optional blanks, optional ";" and extensions.
bool ChunkSize(std::string_view line, uint64_t& size) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < line.size()) {
        const char c = LowerAsciiChar(line[i]);
        int d;
        if (IsAsciiDigit(c)) {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            break;
        }
        // Fifteen hex digits are at most 60 bits, so v cannot overflow; a sixteenth digit, leading
        // zeros included, fails the line.
        if (i >= 15) {
            return false; // beyond any body we could take
        }
        v = v * 16 + static_cast<uint64_t>(d);
        ++i;
    }
    if (i == 0) {
        return false;
    }
    const std::string_view rest = TrimSpTab(line.substr(i));
    // "1a ; ext=v" gives 26, while "1a x" fails.
    if (!rest.empty() && rest.front() != ';') {
        return false;
    }
    size = v;
    return true;
}

} // namespace

std::string ResponseParser::ErrorText() const {
    switch (Err) {
    case Error::LineTooLong:
        return "Response header line too long (over " + std::to_string(Limits.MaxLine) + " bytes)";
    case Error::HeaderTooLarge:
        return "Response header too large (over " + std::to_string(Limits.MaxSection) + " bytes)";
    case Error::TooManyLines:
        return "Too many response header lines (over " + std::to_string(Limits.MaxLines) + ")";
    case Error::BadChunk:
        return "Bad chunked coding in response body";
    case Error::None:
        break;
    }
    return {};
}

// Feed returns at once in the Failed state; Err stays set for ErrorText.
void ResponseParser::Fail(Error e) {
    Err = e;
    St = State::Failed;
}

// Collects one line of the header (counted against the header's limits), of the chunk framing
// (a line of its own only) or of the trailer (counted against the trailer's limits). A line may
// hold its limit of bytes before its line end (a CR before the LF aside). The limits are checked
// as if byte by byte, so that the outcome and the error do not depend on how the bytes were
// split: a fast scan up to the nearest limit, then single bytes.
ResponseParser::LineResult ResponseParser::ReadLine(const char*& p, const char* end, LineKind kind) {
    const bool counted = kind != LineKind::Chunk;
    const bool trailer = kind == LineKind::Trailer;
    // The status line and the header lines share SectionBytes, the trailer has its own count, and
    // chunk lines count toward neither.
    size_t& sectionBytes = trailer ? TrailerBytes : SectionBytes;
    const size_t maxSection = trailer ? Limits.MaxTrailerSection : Limits.MaxSection;
    // With MaxLine 4, cap is 5: "abcd\r\n" passes, and "abcde" fails at the "e".
    const size_t cap = (trailer ? Limits.MaxTrailerLine : Limits.MaxLine) + 1; // before the LF, a CR included
    while (p < end) {
        const size_t avail = static_cast<size_t>(end - p);
        const size_t secLeft =
            counted ? maxSection - std::min(sectionBytes, maxSection) : std::numeric_limits<size_t>::max();
        // The bytes that can join Line before any line check is due: with MaxLine 65536 and 65530
        // bytes held, six.
        const size_t lineSafe = cap - 1 - std::min(Line.size(), cap - 1);
        const size_t safe = std::min({avail, secLeft, lineSafe});
        // The LF is looked for only within safe, so a line found here keeps every limit; its LF
        // counts toward the section.
        if (const char* lf = static_cast<const char*>(std::memchr(p, '\n', safe))) {
            const size_t n = static_cast<size_t>(lf - p);
            Line.append(p, n);
            p = lf + 1;
            sectionBytes += counted ? n + 1 : 0;
            return LineDone(kind);
        }
        Line.append(p, safe);
        p += safe;
        sectionBytes += counted ? safe : 0;
        if (p == end) {
            break;
        }
        // At a limit: one byte at a time.
        const char c = *p++;
        // The next byte decides: once the section is full, even an LF over it fails the section.
        if (counted && ++sectionBytes > maxSection) {
            return Over(kind, Error::HeaderTooLarge);
        }
        if (c == '\n') {
            return LineDone(kind);
        }
        Line += c;
        if (Line.size() > cap || (Line.size() == cap && c != '\r')) {
            return Over(kind, kind == LineKind::Chunk ? Error::BadChunk : Error::LineTooLong);
        }
    }
    return LineResult::More;
}

ResponseParser::LineResult ResponseParser::LineDone(LineKind kind) {
    if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
    }
    // The empty line that ends a section is not counted; with MaxLines 1000, the 1001st line
    // fails, the status line included.
    if (kind == LineKind::Header && !Line.empty() && ++SectionLines > Limits.MaxLines) {
        return Over(kind, Error::TooManyLines);
    }
    if (kind == LineKind::Trailer && !Line.empty() && ++TrailerLines > Limits.MaxTrailerLines) {
        return Over(kind, Error::TooManyLines);
    }
    return LineResult::Line;
}

// A limit was passed. The header and the chunk framing fail the response; the trailer is only
// noted, and the caller ends the response there.
ResponseParser::LineResult ResponseParser::Over(LineKind kind, Error e) {
    if (kind != LineKind::Trailer) {
        Fail(e);
        return LineResult::Failed;
    }
    // The trailer only records why; Feed takes the Failed result as the body's end.
    switch (e) {
    case Error::LineTooLong:
        TrailerNote =
            "Response trailer line too long (over " + std::to_string(Limits.MaxTrailerLine) + " bytes)";
        break;
    case Error::HeaderTooLarge:
        TrailerNote =
            "Response trailer too large (over " + std::to_string(Limits.MaxTrailerSection) + " bytes)";
        break;
    default:
        TrailerNote = "Too many response trailer lines (over " + std::to_string(Limits.MaxTrailerLines) + ")";
        break;
    }
    return LineResult::Failed;
}

// Decides from the first bytes, taken one at a time (at most nine), whether the response starts
// with a status line, with an HTML document, or with neither.
bool ResponseParser::FirstLineStep(const char*& p, const char* end, ResponseSink& sink) {
    while (p < end) {
        const char c = *p++;
        // These bytes count toward the header section, and Line keeps them for the status line.
        if (++SectionBytes > Limits.MaxSection) {
            Fail(Error::HeaderTooLarge);
            return false;
        }
        // An LF that comes before any decision, as in "HTTP/1.1\n" or a bare LF, ends the response
        // as no HTTP.
        if (c == '\n') {
            St = State::NotHttp; // a complete first line too short to be a status line
            return false;
        }
        Line += c;
        // Checked at each byte, so "<html>" is known at its sixth byte in any letter case; the
        // head gets no status, type text/html and a Close body.
        if (StartsWith(Line, kHtml, true) || StartsWith(Line, kDoctype, true)) {
            H = ResponseHead{};
            H.NoHeader = true;
            H.ContentType = "text/html";
            H.Body = BodyKind::Close;
            St = State::Body;
            // The bytes read so far are the body's start: they go to the sink after HeaderEnd, and
            // not at all when HeaderEnd says stop.
            const std::string first = std::move(Line);
            Line.clear();
            if (!sink.HeaderEnd(H)) {
                return false;
            }
            BodyCount += first.size();
            return sink.Body(first);
        }
        if (StartsWith(Line, kHttp10, false) || StartsWith(Line, kHttp11, false)) {
            // Line keeps "HTTP/1.x ", and ReadLine appends the rest of the status line to it.
            St = State::StatusLine;
            return true;
        }
        // Nothing longer than nine bytes needs telling apart, so one of these checks decides by
        // then: "HTTP/2 " fails at its "2".
        if (!(PrefixOf(Line, kHtml, true) || PrefixOf(Line, kDoctype, true) || StatusPrefix(Line))) {
            St = State::NotHttp;
            return false;
        }
    }
    return true;
}

bool ResponseParser::HeaderLineDone(ResponseSink& sink) {
    if (Interim) {
        return true;
    }
    // Line is never empty here, as Feed gives the empty line to FinishHeader. "X: a" followed by "
    // b" gives the value "a b".
    if (Line.front() == ' ' || Line.front() == '\t') {
        if (!Fields.empty()) { // a folded continuation of the previous field
            std::string& value = Fields.back().second;
            value += value.empty() ? "" : " ";
            value += std::string(TrimSpTab(Line));
        }
    } else if (const size_t colon = Line.find(':'); colon != std::string::npos) {
        // Repeated names stay separate entries, in order, so Interpret sees each; a later Location
        // or Content-Type replaces an earlier one.
        Fields.emplace_back(LowerAscii(TrimSpTab(std::string_view(Line).substr(0, colon))),
                            std::string(TrimSpTab(std::string_view(Line).substr(colon + 1))));
    }
    return sink.HeaderLine(Line);
}

void ResponseParser::Interpret() {
    bool lengthConflict = false;
    for (const auto& [name, value] : Fields) {
        if (name == "content-length") {
            // At most 18 digits keeps stoull below 10^18. "12a", "" or a second length of another
            // value marks a conflict, while repeats of one value do not.
            const bool digits =
                !value.empty() && value.size() <= 18 && std::all_of(value.begin(), value.end(), IsAsciiDigit);
            const uint64_t v = digits ? std::stoull(value) : 0;
            if (!digits || (H.HasLength && v != H.Length)) {
                lengthConflict = true;
            }
            H.HasLength = true;
            H.Length = v;
        } else if (name == "transfer-encoding") {
            const auto t = Tokens(value);
            // Only the last coding of the last such line decides: "gzip, chunked" is chunked, and
            // "chunked, gzip" is not.
            H.Chunked = !t.empty() && t.back() == "chunked";
        } else if (name == "content-type") {
            H.ContentType = LowerAscii(value);
        } else if (name == "location") {
            H.Location = value;
        } else if (name == "connection" || name == "proxy-connection") {
            for (const auto& t : Tokens(value)) {
                if (t == "close") {
                    H.ConnectionClose = true;
                } else if (t == "keep-alive") {
                    H.ConnectionKeepAlive = true;
                }
            }
        }
    }
    if (lengthConflict) { // an unusable or contradictory length counts as none
        H.HasLength = false;
        H.Length = 0;
    }
    const int s = H.StatusCode;
    // Checked in this order: a 200 with "Content-Length: 0" has no body, a 302 without a length
    // has none either, and a 200 without one runs until the close.
    if (s == 204 || s == 304) {
        H.Body = BodyKind::None; // never a body, whatever the header says
    } else if (H.Chunked) {
        H.Body = BodyKind::Chunked;
    } else if (H.HasLength) {
        H.Body = H.Length > 0 ? BodyKind::Length : BodyKind::None;
    } else if (s < 200 || s == 301 || s == 302 || s == 401 || s == 407) {
        H.Body = BodyKind::None;
    } else {
        H.Body = BodyKind::Close;
    }
}

bool ResponseParser::FinishHeader(ResponseSink& sink) {
    // SectionBytes and SectionLines are not reset, so a 1xx header counts toward the final
    // header's limits.
    if (Interim) { // skip the interim response: the real one follows
        Interim = false;
        H = ResponseHead{};
        Fields.clear();
        St = State::FirstLine;
        return true;
    }
    Interpret();
    switch (H.Body) {
    case BodyKind::None:
        St = State::Complete;
        break;
    case BodyKind::Length:
        Remaining = H.Length;
        St = State::Body;
        break;
    case BodyKind::Chunked:
        St = State::ChunkSize;
        break;
    case BodyKind::Close:
        St = State::Body;
        break;
    }
    // St is set before HeaderEnd, so a sink that stops here leaves the parser at the body's start;
    // a None body ends without a BodyEnd event.
    return sink.HeaderEnd(H);
}

size_t ResponseParser::Feed(std::string_view data, ResponseSink& sink) {
    const char* const begin = data.data();
    const char* p = begin;
    const char* const end = begin + data.size();
    // The bytes consumed so far in this call; those after the stop point stay with the caller.
    auto taken = [&] { return static_cast<size_t>(p - begin); };
    while (p < end) {
        switch (St) {
        case State::FirstLine:
            Started = true;
            if (!FirstLineStep(p, end, sink)) {
                return taken();
            }
            break;
        case State::StatusLine: {
            // Read as a header line, so the status line counts toward the header's limits.
            const LineResult r = ReadLine(p, end, LineKind::Header);
            if (r != LineResult::Line) {
                return taken();
            }
            if (!ParseStatus(Line, H)) {
                St = State::NotHttp;
                return taken();
            }
            Interim = H.StatusCode < 200;
            St = State::Header;
            const bool go = Interim || sink.HeaderLine(Line);
            Line.clear();
            if (!go) {
                return taken();
            }
            break;
        }
        case State::Header: {
            if (ReadLine(p, end, LineKind::Header) != LineResult::Line) {
                return taken();
            }
            const bool go = Line.empty() ? FinishHeader(sink) : HeaderLineDone(sink);
            Line.clear();
            if (!go) {
                return taken();
            }
            break;
        }
        case State::Body:
        case State::ChunkData: {
            // A Close body takes all the input, the others at most Remaining: with Remaining 10
            // and 25 bytes, 10 go to the body and 15 to the next state or back to the caller.
            size_t n = static_cast<size_t>(end - p);
            if (H.Body != BodyKind::Close) {
                n = static_cast<size_t>(std::min<uint64_t>(n, Remaining));
                Remaining -= n;
            }
            const std::string_view piece(p, n);
            p += n;
            BodyCount += n;
            // The state moves before the sink calls, so a sink that stops leaves the next state
            // set.
            const bool last = H.Body != BodyKind::Close && Remaining == 0;
            if (last) {
                St = St == State::Body ? State::Complete : State::ChunkEnd;
            }
            if (n > 0 && !sink.Body(piece)) {
                return taken();
            }
            // BodyEnd comes here only for a Length body; a chunked body gets it after its trailer,
            // and a Close body never does.
            if (last && St == State::Complete && !sink.BodyEnd()) {
                return taken();
            }
            break;
        }
        case State::ChunkSize: {
            if (ReadLine(p, end, LineKind::Chunk) != LineResult::Line) {
                return taken();
            }
            uint64_t size = 0;
            if (!ChunkSize(Line, size)) {
                Fail(Error::BadChunk);
                return taken();
            }
            Line.clear();
            Remaining = size;
            // Size 0 is the last chunk, and the trailer follows it.
            St = size == 0 ? State::Trailer : State::ChunkData;
            break;
        }
        case State::ChunkEnd: {
            if (ReadLine(p, end, LineKind::Chunk) != LineResult::Line) {
                return taken();
            }
            // The line after chunk data must be empty: "\r\n" passes, and "x\r\n" fails.
            if (!Line.empty()) {
                Fail(Error::BadChunk);
                return taken();
            }
            St = State::ChunkSize;
            break;
        }
        case State::Trailer: {
            const LineResult r = ReadLine(p, end, LineKind::Trailer);
            if (r == LineResult::More) {
                return taken();
            }
            // An empty line ends the trailer; trailer lines are counted but neither stored nor
            // passed to the sink.
            const bool done = r == LineResult::Failed || Line.empty();
            Line.clear();
            if (done) { // the body is whole; a trailer over its limits is dropped
                St = State::Complete;
                if (!sink.BodyEnd()) {
                    return taken();
                }
            }
            break;
        }
        case State::Complete:
        case State::NotHttp:
        case State::Failed:
            return taken();
        }
    }
    return taken();
}

ResponseParser::End ResponseParser::Close() {
    switch (St) {
    case State::FirstLine:
        if (!Started) {
            return End::Nothing;
        }
        // An empty Line follows an interim response. A cut "HTTP/1." counts as a cut header, while
        // a cut "<HT" counts as no HTTP.
        if (Line.empty() || StatusPrefix(Line)) {
            return End::InHeader; // after an interim response, or within a status line
        }
        St = State::NotHttp;
        return End::NotHttp;
    case State::StatusLine:
    case State::Header:
        return End::InHeader;
    case State::Body:
        // A Close body ends with the connection; a Length body short of its length is cut short.
        if (H.Body == BodyKind::Close) {
            St = State::Complete;
            return End::Complete;
        }
        return End::CutShort;
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
        return End::CutShort;
    case State::Trailer: // the last chunk is in: the body is whole, only its trailer was cut
        TrailerNote = "Response trailer cut short by the close";
        Line.clear();
        St = State::Complete;
        return End::Complete;
    case State::Complete:
        return End::Complete;
    case State::NotHttp:
        return End::NotHttp;
    case State::Failed:
        return End::Failed;
    }
    return End::Failed;
}

} // namespace kel
