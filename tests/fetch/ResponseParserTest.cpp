#include "fetch/core/ResponseParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

// Writes every event as a line of text; consecutive body pieces are joined, so that the
// transcript is the same however the input was split.
class Transcript : public ResponseSink {
public:
    std::string Text;
    int StopAfterEvents = -1; // answer false from that event on

    bool HeaderLine(std::string_view line) override { return Add("H:" + std::string(line) + "\n"); }
    bool HeaderEnd(const ResponseHead& h) override {
        static const char* kinds[] = {"none", "length", "chunked", "close"};
        return Add("E:" + std::to_string(h.StatusCode) + " " + kinds[static_cast<int>(h.Body)] + " [" +
                   h.ContentType + "] len=" + (h.HasLength ? std::to_string(h.Length) : "-") +
                   (h.ConnectionClose ? " close" : "") + (h.ConnectionKeepAlive ? " keep-alive" : "") +
                   (h.Location.empty() ? "" : " loc=" + h.Location) + (h.NoHeader ? " noheader" : "") + "\n");
    }
    bool Body(std::string_view piece) override {
        if (LastWasBody) {
            Text.pop_back(); // reopen the body line
            Text.append(piece);
            Text += "\n";
            return Go();
        }
        LastWasBody = true;
        Text += "B:" + std::string(piece) + "\n";
        ++Events;
        return Go();
    }
    bool BodyEnd() override { return Add("D\n"); }

private:
    bool LastWasBody = false;
    int Events = 0;
    bool Add(const std::string& s) {
        LastWasBody = false;
        Text += s;
        ++Events;
        return Go();
    }
    bool Go() const { return StopAfterEvents < 0 || Events < StopAfterEvents; }
};

const char* StateName(ResponseParser::State s) {
    switch (s) {
    case ResponseParser::State::Complete:
        return "complete";
    case ResponseParser::State::NotHttp:
        return "nothttp";
    case ResponseParser::State::Failed:
        return "failed";
    default:
        return "partial";
    }
}

const char* EndName(ResponseParser::End e) {
    static const char* names[] = {"nothing", "nothttp", "inheader", "complete", "cutshort", "failed"};
    return names[static_cast<int>(e)];
}

// Feeds the input in pieces of the given sizes (the last one takes the rest), then closes when
// asked. Returns the transcript, the state, the bytes taken and the close result.
std::string ParseInPieces(const std::string& input, const std::vector<size_t>& pieces, bool close,
                          ParserLimits limits = {}) {
    ResponseParser p(limits);
    Transcript t;
    size_t pos = 0, taken = 0;
    for (size_t i = 0; pos < input.size(); ++i) {
        const size_t n = i < pieces.size() ? std::min(pieces[i], input.size() - pos) : input.size() - pos;
        const size_t got = p.Feed(std::string_view(input).substr(pos, n), t);
        taken += got;
        pos += n;
        if (got < n) {
            break; // the parser took no more: the rest is not part of this response
        }
    }
    std::string r = t.Text + "state=" + StateName(p.GetState()) + " taken=" + std::to_string(taken);
    if (p.GetError() != ResponseParser::Error::None) {
        r += " error=" + p.ErrorText();
    }
    if (close) {
        r += std::string(" end=") + EndName(p.Close());
    }
    if (!p.TrailerProblem().empty()) {
        r += " trailer=" + p.TrailerProblem();
    }
    return r + " body=" + std::to_string(p.BodyBytes());
}

// Every way of splitting that the table is run with: whole, byte by byte, every cut in two,
// and random cuts from fixed seeds.
std::vector<std::vector<size_t>> Splits(size_t size) {
    std::vector<std::vector<size_t>> r;
    r.push_back({});
    r.push_back(std::vector<size_t>(size, 1));
    for (size_t cut = 1; cut < size && size < 4096; ++cut) {
        r.push_back({cut});
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        std::vector<size_t> v;
        for (size_t left = size; left > 0;) {
            const size_t n = std::min<size_t>(left, 1 + rng() % 17);
            v.push_back(n);
            left -= n;
        }
        r.push_back(v);
    }
    return r;
}

struct ParseCase {
    const char* Name;
    std::string Input;
    bool Close;
    std::string Want;
};

// Parses the case's input under every split; each must give the case's transcript. Reports the
// first split that does not, and no more of that case.
void ExpectUnderEverySplit(const ParseCase& c, const ParserLimits& limits = {}) {
    SCOPED_TRACE(c.Name);
    for (const auto& split : Splits(c.Input.size())) {
        const std::string got = ParseInPieces(c.Input, split, c.Close, limits);
        EXPECT_EQ(c.Want, got) << "first piece " << (split.empty() ? 0 : split[0]) << " of " << split.size();
        if (got != c.Want) {
            return;
        }
    }
}

// Catches any framing fault (length, chunked, close-delimited, interim, body without header,
// status 0) and any result that changes with the way the bytes arrive.
TEST(ResponseParser, SameResultUnderEverySplit) {
    const ParseCase cases[] = {
        {"content length",
         "HTTP/1.1 200 OK\r\nContent-Type: Text/HTML\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false,
         "H:HTTP/1.1 200 OK\nH:Content-Type: Text/HTML\nH:Content-Length: 5\n"
         "E:200 length [text/html] len=5\nB:hello\nD\nstate=complete taken=68 body=5"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\n"
         "0\r\nExpires: never\r\n\r\n",
         true,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:Wikipedia\nD\n"
         "state=complete taken=91 end=complete body=9"},
        {"chunked upper-case hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", false,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:0123456789\nD\n"
         "state=complete taken=67 body=10"},
        {"interim responses skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false,
         "H:HTTP/1.1 200 OK\nH:Content-Length: 2\nE:200 length [] len=2\nB:ok\nD\nstate=complete taken=98 "
         "body=2"},
        {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true,
         "H:HTTP/1.0 200 OK\nE:200 close [] len=-\nB:until the end\nstate=partial taken=32 end=complete "
         "body=13"},
        {"LF line ends, no reason", "HTTP/1.1 404\nContent-Length: 1\n\nx", false,
         "H:HTTP/1.1 404\nH:Content-Length: 1\nE:404 length [] len=1\nB:x\nD\nstate=complete taken=33 "
         "body=1"},
        {"html first line", "<HTML><BODY>hi</BODY></HTML>\r\nmore", true,
         "E:0 close [text/html] len=- noheader\nB:<HTML><BODY>hi</BODY></HTML>\r\nmore\n"
         "state=partial taken=34 end=complete body=34"},
        {"doctype first line, lower case", "<!doctype html>\n<p>", true,
         "E:0 close [text/html] len=- noheader\nB:<!doctype html>\n<p>\nstate=partial taken=19 end=complete "
         "body=19"},
        {"html tag with attributes is no status line", "<html lang=en>", true,
         "state=nothttp taken=6 end=nothttp body=0"},
        {"garbage first line", "garbage\r\n", true, "state=nothttp taken=1 end=nothttp body=0"},
        {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n", true, "state=nothttp taken=6 end=nothttp body=0"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", true, "state=nothttp taken=18 end=nothttp body=0"},
        {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", true, "state=nothttp taken=1 end=nothttp body=0"},
        {"closed before anything", "", true, "state=partial taken=0 end=nothing body=0"},
        {"closed within the status line", "HTTP/1.1 20", true, "state=partial taken=11 end=inheader body=0"},
        {"closed within the header", "HTTP/1.1 200 OK\r\nContent-Le", true,
         "H:HTTP/1.1 200 OK\nstate=partial taken=27 end=inheader body=0"},
        {"closed after an interim response", "HTTP/1.1 100 Continue\r\n\r\n", true,
         "state=partial taken=25 end=inheader body=0"},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         "H:HTTP/1.1 200 OK\nH:Content-Length: 10\nE:200 length [] len=10\nB:abc\n"
         "state=partial taken=42 end=cutshort body=3"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:ab\n"
         "state=partial taken=52 end=cutshort body=2"},
        {"redirection without length has no body",
         "HTTP/1.0 302 Found\r\nLocation: /next\r\nConnection: close\r\n\r\nignored", true,
         "H:HTTP/1.0 302 Found\nH:Location: /next\nH:Connection: close\nE:302 none [] len=- close loc=/next\n"
         "state=complete taken=58 end=complete body=0"},
        {"304 with a length has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false,
         "H:HTTP/1.1 304 Not Modified\nH:Content-Length: 5\nE:304 none [] len=5\nstate=complete taken=48 "
         "body=0"},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false,
         "H:HTTP/1.1 200 OK\nH:Content-Length: 0\nE:200 none [] len=0\nstate=complete taken=38 body=0"},
        {"404 without length reads to close", "HTTP/1.1 404 Not Found\r\n\r\ngone", true,
         "H:HTTP/1.1 404 Not Found\nE:404 close [] len=-\nB:gone\nstate=partial taken=30 end=complete "
         "body=4"},
        {"conflicting lengths count as none",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", true,
         "H:HTTP/1.1 200 OK\nH:Content-Length: 3\nH:Content-Length: 4\nE:200 close [] len=-\nB:abcd\n"
         "state=partial taken=61 end=complete body=4"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, "
         "Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         false,
         "H:HTTP/1.1 200 OK\nH:Content-Length: 99\nH:Transfer-Encoding: gzip, Chunked\nE:200 chunked [] "
         "len=99\n"
         "B:z\nD\nstate=complete taken=84 body=1"},
        {"folded line and connection tokens",
         "HTTP/1.1 301 Moved\r\nLocation:\r\n  http://h.test/x\r\nProxy-Connection: Keep-Alive\r\n"
         "Set-Cookie:  a=b; path=/\r\nContent-Length: 0\r\n\r\n",
         false,
         "H:HTTP/1.1 301 Moved\nH:Location:\nH:  http://h.test/x\nH:Proxy-Connection: Keep-Alive\n"
         "H:Set-Cookie:  a=b; path=/\nH:Content-Length: 0\nE:301 none [] len=0 keep-alive "
         "loc=http://h.test/x\n"
         "state=complete taken=127 body=0"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\n"
         "state=failed taken=51 error=Bad chunked coding in response body body=0"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         false,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:a\n"
         "state=failed taken=54 error=Bad chunked coding in response body body=1"},
    };
    for (const auto& c : cases) {
        ExpectUnderEverySplit(c);
    }
}

// Catches a parser that goes on after its sink has asked it to stop.
TEST(ResponseParser, StopsWhenTheSinkSaysSo) {
    ResponseParser p;
    Transcript t;
    t.StopAfterEvents = 1;
    const std::string in = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(17u, p.Feed(in, t));
    EXPECT_EQ("H:HTTP/1.1 200 OK\n", t.Text);
}

std::string Repeat(int n, const std::string& s) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

std::string Lines(int n, const std::string& line) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += line + "\r\n";
    }
    return r;
}

// Catches a hostile header that grows memory without bound: each limit holds at its exact
// boundary and fails one byte or one line past it, under every split.
TEST(ResponseParser, HeaderLimits) {
    const ParserLimits small{16, 80, 10};
    const std::string status = "HTTP/1.1 200 OK\r\n"; // 17 bytes, one line
    const ParseCase cases[] = {
        {"line at the limit", status + std::string(16, 'a') + "\r\n\r\n", false,
         "H:HTTP/1.1 200 OK\nH:aaaaaaaaaaaaaaaa\nE:200 close [] len=-\nstate=partial taken=37 body=0"},
        {"line one past the limit", status + std::string(17, 'a') + "\r\n\r\n", false,
         "H:HTTP/1.1 200 OK\nstate=failed taken=34 error=Response header line too long (over 16 bytes) "
         "body=0"},
        {"line with a bare LF one past the limit", status + std::string(17, 'a') + "\n\n", false,
         "H:HTTP/1.1 200 OK\nstate=failed taken=34 error=Response header line too long (over 16 bytes) "
         "body=0"},
        {"line without end", status + std::string(40, 'a'), false,
         "H:HTTP/1.1 200 OK\nstate=failed taken=34 error=Response header line too long (over 16 bytes) "
         "body=0"},
        {"lines at the limit", status + Lines(9, "x: y") + "\r\n", false,
         "H:HTTP/1.1 200 OK\n" + Repeat(9, "H:x: y\n") +
             "E:200 close [] len=-\nstate=partial taken=73 body=0"},
        {"one line too many", status + Lines(10, "x: y") + "\r\n", false,
         "H:HTTP/1.1 200 OK\n" + Repeat(9, "H:x: y\n") +
             "state=failed taken=77 error=Too many response header lines (over 10) body=0"},
        {"section at the limit", status + Lines(3, std::string(14, 'b')) + std::string(13, 'c') + "\r\n",
         true,
         "H:HTTP/1.1 200 OK\n" + Repeat(3, "H:bbbbbbbbbbbbbb\n") +
             "H:ccccccccccccc\nstate=partial taken=80 end=inheader body=0"},
        {"section one past the limit",
         status + Lines(3, std::string(14, 'b')) + std::string(14, 'c') + "\r\n", true,
         "H:HTTP/1.1 200 OK\n" + Repeat(3, "H:bbbbbbbbbbbbbb\n") +
             "state=failed taken=81 error=Response header too large (over 80 bytes) end=failed body=0"},
        {"interim responses count", Lines(5, "HTTP/1.1 100 Go\r\n"), false,
         "state=failed taken=81 error=Response header too large (over 80 bytes) body=0"},
    };
    for (const auto& c : cases) {
        ExpectUnderEverySplit(c, small);
    }
}

// Catches a trailer counted against the header's limits, or a complete body failed because of
// its trailer: the trailer has limits of its own, and over them (or cut by the close) the body
// stays whole and the response complete, under every split.
TEST(ResponseParser, TrailerLimitsOfTheirOwn) {
    ParserLimits small{32, 80, 10};
    small.MaxTrailerLine = 8;
    small.MaxTrailerSection = 24;
    small.MaxTrailerLines = 3;
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
    const std::string chunkedOut =
        "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:abc\nD\n";
    const ParseCase cases[] = {
        {"header near its limit, trailer within its own",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + Lines(2, std::string(14, 'b')) +
             "\r\n1\r\nz\r\n0\r\nX: 1234\r\nY: 1234\r\n\r\n",
         false,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\n" + Repeat(2, "H:bbbbbbbbbbbbbb\n") +
             "E:200 chunked [] len=-\nB:z\nD\nstate=complete taken=108 body=1"},
        {"trailer line at its limit", chunked + "X: 12345\r\n\r\n", false,
         chunkedOut + "state=complete taken=70 body=3"},
        {"trailer line over its limit", chunked + "X: 123456\r\n\r\n", false,
         chunkedOut + "state=complete taken=67 trailer=Response trailer line too long (over 8 bytes) body=3"},
        {"too many trailer lines", chunked + Lines(4, "X: 1") + "\r\n", false,
         chunkedOut + "state=complete taken=82 trailer=Too many response trailer lines (over 3) body=3"},
        {"trailer over its size", chunked + Lines(3, "X: 1234") + "\r\n", false,
         chunkedOut + "state=complete taken=83 trailer=Response trailer too large (over 24 bytes) body=3"},
        {"close within the trailer", chunked + "X: 1", true,
         "H:HTTP/1.1 200 OK\nH:Transfer-Encoding: chunked\nE:200 chunked [] len=-\nB:abc\n"
         "state=partial taken=62 end=complete trailer=Response trailer cut short by the close body=3"},
    };
    for (const auto& c : cases) {
        ExpectUnderEverySplit(c, small);
    }
}

// Catches limits that differ from the stated sizes: 64 KiB lines, 1 MiB header, 1000 lines.
TEST(ResponseParser, DefaultLimits) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    auto state = [](const std::string& in) {
        ResponseParser p;
        Transcript t;
        p.Feed(in, t);
        return p.ErrorText();
    };
    EXPECT_EQ("", state(status + "X: " + std::string(65533, 'a') + "\r\n\r\n"));
    EXPECT_EQ("Response header line too long (over 65536 bytes)",
              state(status + "X: " + std::string(65534, 'a') + "\r\n\r\n"));
    EXPECT_EQ("", state(status + Lines(999, "X: y") + "\r\n"));
    EXPECT_EQ("Too many response header lines (over 1000)", state(status + Lines(1000, "X: y") + "\r\n"));
    EXPECT_EQ("Response header too large (over 1048576 bytes)",
              state(status + Lines(17, "X: " + std::string(65000, 'a'))));
}

} // namespace
} // namespace kel
