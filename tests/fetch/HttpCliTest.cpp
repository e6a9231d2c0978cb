// The client against scripted servers on 127.0.0.1: request bytes, event order, outcomes.
#include "fetch/HttpCli.h"

#include "common/DateTime.h"
#include "common/PlatformError.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/TableResolver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::HttpResponse;

class HttpCliTest : public ::testing::Test {
protected:
    test::TableResolver Res;
    test::FunctionEvents Ev;
    std::optional<int64_t> FakeNow; // the time-out's clock: the steady clock until a test sets it
    HttpCli Cli{Res, [this] { return FakeNow ? *FakeNow : HttpCli::SteadyClockMs(); }};
    HttpRequest Req;
    HttpResult Last; // the outcome of the latest RunGet, returned or carried by the exception
    std::vector<std::string> Events;
    std::ostringstream Stored;
    std::ostream* Open = nullptr; // the stream handed at OnDocBegin, until OnDocEnd

    void SetUp() override {
        Req.AcceptLanguage = "en, fr";
        Req.Connection = "Keep-Alive";
        Cli.SetEvents(&Ev);
        Ev.Command = [this](std::string& l) { Events.push_back("cmd:" + l); };
        Ev.HeaderData = [this] { Events.push_back("hdr:" + Cli.Current().RcvdHeader.back()); };
        Ev.Cookie = [this](const std::string& d) { Events.push_back("cookie:" + d); };
        Ev.DocBegin = [this] {
            Events.push_back("docbegin:" + Cli.Current().DocName + " " + Cli.Current().ContentType);
            Open = &Stored;
            return Open;
        };
        Ev.DocEnd = [this] {
            Events.push_back("docend");
            Open = nullptr;
        };
        Ev.LocationChange = [this] { Events.push_back("location:" + Cli.Current().Location); };
        Ev.RequestDone = [this](int rq, uint16_t err) {
            EXPECT_EQ(httpGET, rq);
            EXPECT_FALSE(Cli.Busy());
            Events.push_back("done:" + std::to_string(err) + " " + std::to_string(Cli.Current().StatusCode));
        };
    }

    // Runs one GET and notes how it ended among the events; Last is its outcome.
    std::string RunGet() {
        try {
            Last = Cli.Get(Req);
            Events.push_back("returned");
            return "returned";
        } catch (const HttpGetError& e) {
            Last = e.Result();
            Events.push_back(std::string("failed:") + e.what());
            return std::string("failed:") + e.what();
        }
    }

    // Lets queued events run, such as an OnRequestDone delivered after Get.
    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The events without the request lines, which most tests check once elsewhere.
    std::vector<std::string> Outline() const {
        std::vector<std::string> r;
        for (const auto& e : Events) {
            if (e.rfind("cmd:", 0) != 0) {
                r.push_back(e);
            }
        }
        return r;
    }

    int Commands() const {
        return static_cast<int>(std::count_if(Events.begin(), Events.end(),
                                              [](const std::string& e) { return e.rfind("cmd:", 0) == 0; }));
    }
};

using Strings = std::vector<std::string>;

// Catches a request that differs on the wire in any byte: line order, line ends, the Host port,
// an If-Modified-Since line, the user information or an unencoded blank in the path.
TEST_F(HttpCliTest, RequestBytesDirect) {
    CannedServer server;
    server.Add(HttpResponse("200 OK", "x"));
    Req.URL = "http://ann:secret@127.0.0.1:" + std::to_string(server.Port()) + "/dir/my status?x=1";
    Req.SetRequestVer("1.1");
    Req.ModifiedSince = EncodeDateTime(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ("returned", RunGet());
    ASSERT_EQ(1, server.Connections());
    EXPECT_EQ("GET /dir/my%20status?x=1 HTTP/1.1\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "Connection: Keep-Alive\r\n"
              "Accept-Language: en, fr\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: " +
                  server.HostPort() +
                  "\r\n"
                  "If-Modified-Since: Tue, 05 Mar 2024 07:08:09 GMT\r\n"
                  "\r\n",
              server.Requests()[0]);
    const Strings wantCommands = {"cmd:GET /dir/my%20status?x=1 HTTP/1.1",
                                  "cmd:Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                                  "cmd:Connection: Keep-Alive",
                                  "cmd:Accept-Language: en, fr",
                                  "cmd:User-Agent: Mozilla/3.0 (compatible)",
                                  "cmd:Host: " + server.HostPort(),
                                  "cmd:If-Modified-Since: Tue, 05 Mar 2024 07:08:09 GMT",
                                  "cmd:"};
    EXPECT_EQ(wantCommands, Strings(Events.begin(), Events.begin() + 8));
}

// Catches a proxy request with a relative target, a Host line naming the proxy, a port 80 in
// the Host line, user information in the absolute address, or a lookup of the page's host.
TEST_F(HttpCliTest, RequestBytesViaProxy) {
    CannedServer proxy;
    proxy.Add(HttpResponse("200 OK", "a"));
    proxy.Add(HttpResponse("200 OK", "b"));
    Req.Proxy = "127.0.0.1";
    Req.ProxyPort = std::to_string(proxy.Port());
    Req.URL = "http://me:pw@page.test/status.htm";
    EXPECT_EQ("returned", RunGet());
    Req.URL = "page.test:8080";
    Req.Proxy = "localhost:" + std::to_string(proxy.Port()); // the port in the text wins
    Req.ProxyPort = "1";
    Res.Add("localhost", "127.0.0.1");
    EXPECT_EQ("returned", RunGet());
    ASSERT_EQ(2, proxy.Connections());
    const std::string tail = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                             "Connection: Keep-Alive\r\n"
                             "Accept-Language: en, fr\r\n"
                             "User-Agent: Mozilla/3.0 (compatible)\r\n";
    EXPECT_EQ("GET http://page.test/status.htm HTTP/1.0\r\n" + tail + "Host: page.test\r\n\r\n",
              proxy.Requests()[0]);
    EXPECT_EQ("GET http://page.test:8080/ HTTP/1.0\r\n" + tail + "Host: page.test:8080\r\n\r\n",
              proxy.Requests()[1]);
    EXPECT_EQ((Strings{"127.0.0.1", "localhost"}), Res.Asked);
}

// Catches events out of order, a cookie not raised before its header event, a missing second
// OnDocEnd when the connection closes, a body not streamed, or the document name rule.
TEST_F(HttpCliTest, EventOrderForAPageOnAClosingConnection) {
    CannedServer server;
    CannedReply r =
        CannedReply::Raw("HTTP/1.0 200 OK\r\nSet-Cookie:  id=7; path=/\r\nContent-Type: Text/HTML\r\n"
                         "Content-Length: 11\r\n\r\nhello world");
    r.Split = 5;
    server.Add(r);
    Req.URL = server.Url("/dir/status?x=1");
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ(7, Commands());
    EXPECT_EQ((Strings{"hdr:HTTP/1.0 200 OK", "cookie:id=7; path=/", "hdr:Set-Cookie:  id=7; path=/",
                       "hdr:Content-Type: Text/HTML", "hdr:Content-Length: 11",
                       "docbegin:status.htm text/html", "docend", "docend", "done:0 200", "returned"}),
              Outline());
    EXPECT_EQ("hello world", Stored.str());
    EXPECT_EQ(200, Last.StatusCode);
    EXPECT_EQ("OK", Last.ReasonPhrase);
    EXPECT_EQ("text/html", Last.ContentType);
    EXPECT_EQ((Strings{"HTTP/1.0 200 OK", "Set-Cookie:  id=7; path=/", "Content-Type: Text/HTML",
                       "Content-Length: 11"}),
              Last.RcvdHeader);
    EXPECT_EQ(server.Url("/dir/status?x=1"), Last.Location);
    EXPECT_FALSE(Cli.Busy());
}

struct BodyCase {
    const char* Name;
    std::string Response;
    size_t Split;
    Strings Want;
    std::string Body;
};

// Catches framing faults on a live socket, whole and split to single bytes: keep-alive length,
// chunked, close-delimited, interim responses, a page without header, no body, status 0. The
// requests are HTTP/1.1, so a response without "Connection: close" keeps its connection.
TEST_F(HttpCliTest, BodiesAndEndings) {
    Req.SetRequestVer("1.1");
    const BodyCase cases[] = {
        {"keep-alive length: one OnDocEnd",
         HttpResponse("200 OK", "abc", {}, "text/plain"),
         0,
         {"hdr:HTTP/1.1 200 OK", "hdr:Content-Type: text/plain", "hdr:Content-Length: 3",
          "docbegin:page text/plain", "docend", "done:0 200", "returned"},
         "abc"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\n",
         1,
         {"hdr:HTTP/1.1 200 OK", "hdr:Transfer-Encoding: chunked", "docbegin:page ", "docend", "done:0 200",
          "returned"},
         "abcde"},
        {"close-delimited",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nto the end",
         1,
         {"hdr:HTTP/1.1 200 OK", "hdr:Content-Type: text/html", "docbegin:page.htm text/html", "docend",
          "done:0 200", "returned"},
         "to the end"},
        {"interim response skipped",
         "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\n" + HttpResponse("200 OK", "z", {}, ""),
         1,
         {"hdr:HTTP/1.1 200 OK", "hdr:Content-Length: 1", "docbegin:page ", "docend", "done:0 200",
          "returned"},
         "z"},
        {"page without header",
         "<html><body>bare</body></html>",
         1,
         {"docbegin:page.htm text/html", "docend", "done:0 0", "returned"},
         "<html><body>bare</body></html>"},
        {"no status line", "Hello there\r\n", 0, {"done:0 0", "returned"}, ""},
        {"closed without answer", "", 0, {"done:0 0", "returned"}, ""},
        {"length 0",
         HttpResponse("200 OK", ""),
         0,
         {"hdr:HTTP/1.1 200 OK", "hdr:Content-Type: text/html", "hdr:Content-Length: 0", "done:0 200",
          "returned"},
         ""},
        {"304",
         "HTTP/1.1 304 Not Modified\r\n\r\n",
         0,
         {"hdr:HTTP/1.1 304 Not Modified", "done:0 304", "returned"},
         ""},
        {"401 without length has no body",
         "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\nignored",
         0,
         {"hdr:HTTP/1.1 401 Unauthorized", "hdr:Connection: close", "done:0 401", "returned"},
         ""},
        {"trailer over its limits: the whole body kept, the connection dropped",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: " +
             std::string(70000, 's') + "\r\n\r\n",
         0,
         {"hdr:HTTP/1.1 200 OK", "hdr:Transfer-Encoding: chunked", "docbegin:page ", "docend", "docend",
          "done:0 200", "returned"},
         "abc"},
        {"close within the trailer: the whole body kept",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1",
         0,
         {"hdr:HTTP/1.1 200 OK", "hdr:Transfer-Encoding: chunked", "docbegin:page ", "docend", "done:0 200",
          "returned"},
         "abc"},
        {"close before the first body byte",
         "HTTP/1.1 200 OK\r\n\r\n",
         0,
         {"hdr:HTTP/1.1 200 OK", "done:0 200", "returned"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        CannedReply r = CannedReply::Raw(c.Response);
        r.Split = c.Split;
        server.Add(r);
        Events.clear();
        Stored.str("");
        Req.URL = server.Url("/page");
        RunGet();
        EXPECT_EQ(c.Want, Outline());
        EXPECT_EQ(c.Body, Stored.str());
    }
}

// Catches a redirection not followed, the first response's lines kept, a wrong relative
// resolution, or a wrong location count. The requests are HTTP/1.0: every connection closes
// after its response, so each body ends with two OnDocEnd.
TEST_F(HttpCliTest, RedirectionsFollowed) {
    CannedServer first, second;
    first.Add(HttpResponse("302 Found", "moved", {"Location: next/page.htm", "Connection: close"}));
    first.Add(HttpResponse("301 Moved", "", {"Location: " + second.Url("/final.htm")}, ""));
    second.Add(HttpResponse("200 OK", "final", {"Set-Cookie: s=1"}));
    Req.URL = first.Url("/dir/start");
    EXPECT_EQ("returned", RunGet());
    const std::string mid = first.Url("/dir/next/page.htm");
    EXPECT_EQ((Strings{"hdr:HTTP/1.1 302 Found",
                       "hdr:Content-Type: text/html",
                       "hdr:Content-Length: 5",
                       "hdr:Location: next/page.htm",
                       "hdr:Connection: close",
                       "docbegin:start.htm text/html",
                       "docend",
                       "docend",
                       "location:" + mid,
                       "hdr:HTTP/1.1 301 Moved",
                       "hdr:Content-Length: 0",
                       "hdr:Location: " + second.Url("/final.htm"),
                       "location:" + second.Url("/final.htm"),
                       "hdr:HTTP/1.1 200 OK",
                       "hdr:Content-Type: text/html",
                       "hdr:Content-Length: 5",
                       "cookie:s=1",
                       "hdr:Set-Cookie: s=1",
                       "docbegin:final.htm text/html",
                       "docend",
                       "docend",
                       "done:0 200",
                       "returned"}),
              Outline());
    EXPECT_EQ((Strings{"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 5", "Set-Cookie: s=1"}),
              Last.RcvdHeader);
    EXPECT_EQ(second.Url("/final.htm"), Last.Location);
    EXPECT_EQ(first.Url("/dir/start"), Req.URL);
    EXPECT_EQ(3, Last.LocationChangeCurCount); // the body-less 301 on a closing connection counts twice
    EXPECT_EQ("movedfinal", Stored.str());
    ASSERT_EQ(2, first.Connections());
    EXPECT_EQ(0u, first.Requests()[1].find("GET /dir/next/page.htm HTTP/1.0\r\n"));
}

// Catches a redirection whose response ends with the connection's close (no declared length)
// that is not followed: the GET then ended with status 0 and its body was taken as the page.
TEST_F(HttpCliTest, RedirectionEndedByTheCloseIsFollowed) {
    const std::pair<std::string, Strings> cases[] = {
        {"HTTP/1.0 303 See Other\r\nLocation: /next.htm\r\n\r\nsee there",
         {"hdr:HTTP/1.0 303 See Other", "hdr:Location: /next.htm", "docbegin:start ", "docend"}},
        {"HTTP/1.0 307 Temporary Redirect\r\nLocation: /next.htm\r\n\r\n",
         {"hdr:HTTP/1.0 307 Temporary Redirect", "hdr:Location: /next.htm"}},
    };
    for (const auto& [response, head] : cases) {
        SCOPED_TRACE(head[0]);
        CannedServer server;
        server.Add(response);
        server.Add(HttpResponse("200 OK", "final"));
        Events.clear();
        Req.URL = server.Url("/start");
        EXPECT_EQ("returned", RunGet());
        Strings want = head;
        const Strings rest = {"location:" + server.Url("/next.htm"),
                              "hdr:HTTP/1.1 200 OK",
                              "hdr:Content-Type: text/html",
                              "hdr:Content-Length: 5",
                              "docbegin:next.htm text/html",
                              "docend",
                              "docend",
                              "done:0 200",
                              "returned"};
        want.insert(want.end(), rest.begin(), rest.end());
        EXPECT_EQ(want, Outline());
        EXPECT_EQ(200, Last.StatusCode);
        EXPECT_EQ(2, server.Connections());
    }
}

// Catches a redirection limit off by one: with bodies, the sixth redirection is not followed;
// body-less ones on closing connections count twice, so the third is not.
TEST_F(HttpCliTest, RedirectionLimit) {
    {
        CannedServer server;
        for (int i = 1; i <= 7; ++i) {
            server.Add(HttpResponse("302 Found", "r", {"Location: /r" + std::to_string(i)}));
        }
        Req.URL = server.Url("/r0");
        EXPECT_EQ("returned", RunGet());
        EXPECT_EQ(6, server.Connections());
        EXPECT_EQ(302, Last.StatusCode);
        EXPECT_EQ(6, Last.LocationChangeCurCount);
        EXPECT_EQ(server.Url("/r5"), Last.Location);
    }
    {
        CannedServer server;
        for (int i = 1; i <= 4; ++i) {
            server.Add("HTTP/1.0 301 Moved\r\nLocation: /b" + std::to_string(i) + "\r\n\r\n");
        }
        Events.clear();
        Req.URL = server.Url("/b0");
        EXPECT_EQ("returned", RunGet());
        EXPECT_EQ(3, server.Connections());
        EXPECT_EQ(301, Last.StatusCode);
        EXPECT_EQ(6, Last.LocationChangeCurCount);
        EXPECT_EQ((Strings{"hdr:HTTP/1.0 301 Moved", "hdr:Location: /b1", "location:" + server.Url("/b1"),
                           "hdr:HTTP/1.0 301 Moved", "hdr:Location: /b2", "location:" + server.Url("/b2"),
                           "hdr:HTTP/1.0 301 Moved", "hdr:Location: /b3", "done:0 301", "returned"}),
                  Outline());
    }
    {
        CannedServer server;
        server.Add(HttpResponse("302 Found", "", {"Location: /x"}));
        Req.FollowRelocation = false;
        Req.URL = server.Url("/");
        EXPECT_EQ("returned", RunGet());
        EXPECT_EQ(1, server.Connections());
        EXPECT_EQ(0, Last.LocationChangeCurCount);
        Req.FollowRelocation = true;
    }
}

// Catches a redirection target that is not checked like an address typed in: another scheme,
// or a CR inside the Location value that would split the next request line. Also catches a
// kept-open redirection counted twice.
TEST_F(HttpCliTest, RedirectionTargetsChecked) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Location: ftp://127.0.0.1/secure", "Protocol \"ftp\" not implemented", "done:0 501"},
        {"Location: /a\rX-Injected: 1", "Invalid character in URL", "done:0 404"},
    };
    for (const auto& [location, reason, done] : cases) {
        SCOPED_TRACE(reason);
        CannedServer server;
        server.Add(HttpResponse("302 Found", "", {location}));
        Events.clear();
        Req.URL = server.Url("/");
        EXPECT_EQ("failed:" + reason, RunGet());
        EXPECT_EQ(1, server.Connections());
        EXPECT_EQ(done, Outline()[Outline().size() - 2]); // delivered before Get ended
    }
    CannedServer server;
    CannedReply moved = CannedReply::Raw(HttpResponse("302 Found", "", {"Location: /next"}));
    moved.CloseAfter = false; // HTTP/1.1 keep-alive: the client drops the connection itself
    server.Add(moved);
    server.Add(HttpResponse("200 OK", "x"));
    Req.SetRequestVer("1.1");
    Req.URL = server.Url("/");
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ(1, Last.LocationChangeCurCount);
    EXPECT_EQ(2, server.Connections());
}

struct FailCase {
    const char* Name;
    std::string Url;
    std::string Result;
    int Status;
    std::string Reason;
    std::string DoneBeforeFail; // the OnRequestDone event, or "" when it comes after Get
    std::string DoneAfter;
};

// Catches a wrong status, reason phrase or ErrCode for the failures found before or while
// connecting, and an OnRequestDone delivered on the wrong side of Get's end.
TEST_F(HttpCliTest, FailuresBeforeAnyResponse) {
    CannedServer closed;
    closed.StopListening();
    Res.AddFailure("nowhere.test", 1, "Host not found");
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    const FailCase cases[] = {
        {"empty address", "", "failed:DNS lookup: invalid host name.", 404, "DNS lookup: invalid host name.",
         "", "done:0 404"},
        {"address without host", "http:///page.htm", "failed:DNS lookup: invalid host name.", 404,
         "DNS lookup: invalid host name.", "", "done:0 404"},
        {"https, refused", "https" + refused.substr(4), "failed:Connection refused (Error #111)", 404,
         "Connection refused (Error #111)", "done:111 404", ""},
        {"ftp", "FTP://127.0.0.1/", "failed:Protocol \"ftp\" not implemented", 501,
         "Protocol \"ftp\" not implemented", "done:0 501", ""},
        {"not resolved", "http://nowhere.test/", "failed:can't resolve hostname to IP address", 404,
         "can't resolve hostname to IP address", "done:1 404", ""},
        {"refused", refused, "failed:Connection refused (Error #111)", 404, "Connection refused (Error #111)",
         "done:111 404", ""},
        {"CR LF in the address", "http://127.0.0.1/a\r\nX-Injected: 1", "failed:Invalid character in URL",
         404, "Invalid character in URL", "", "done:0 404"},
        {"bad port", "http://127.0.0.1:99999/", "failed:Invalid port in URL", 404, "Invalid port in URL", "",
         "done:0 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + (": " + c.Url));
        Events.clear();
        Req.URL = c.Url;
        EXPECT_EQ(c.Result, RunGet());
        EXPECT_EQ(c.Status, Last.StatusCode);
        EXPECT_EQ(c.Reason, Last.ReasonPhrase);
        EXPECT_FALSE(Cli.Busy());
        Strings want;
        if (!c.DoneBeforeFail.empty()) {
            want.push_back(c.DoneBeforeFail);
        }
        want.push_back(c.Result);
        EXPECT_EQ(want, Events); // no request line went out
        Settle();
        if (!c.DoneAfter.empty()) {
            want.push_back(c.DoneAfter);
        }
        EXPECT_EQ(want, Events);
    }
    EXPECT_EQ(0, closed.Connections());
}

// Catches a bad proxy text that still connects somewhere, or a control character let through.
TEST_F(HttpCliTest, BadProxyText) {
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1\r\nX: 1", "Invalid character in proxy"},
        {"127.0.0.1:http", "Invalid proxy port"},
    };
    for (const auto& [proxy, reason] : cases) {
        SCOPED_TRACE(proxy);
        Req.URL = "http://page.test/";
        Req.Proxy = proxy;
        EXPECT_EQ("failed:" + reason, RunGet());
        EXPECT_EQ(404, Last.StatusCode);
    }
    EXPECT_TRUE(Res.Asked.empty());
}

// Catches an error page not stored, or a status >= 400 that does not fail the GET, and a 401
// that does.
TEST_F(HttpCliTest, ErrorStatus) {
    CannedServer server;
    server.Add(HttpResponse("404 Not Here", "no such page"));
    server.Add(HttpResponse("401 Unauthorized", "who are you"));
    Req.URL = server.Url("/missing.htm");
    EXPECT_EQ("failed:Not Here", RunGet());
    EXPECT_EQ(
        (Strings{"hdr:HTTP/1.1 404 Not Here", "hdr:Content-Type: text/html", "hdr:Content-Length: 12",
                 "docbegin:missing.htm text/html", "docend", "docend", "done:0 404", "failed:Not Here"}),
        Outline());
    EXPECT_EQ("no such page", Stored.str());
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ(401, Last.StatusCode);
}

// Catches a cut-short body taken as good: the GET fails, what arrived stays in the stream, and
// OnDocEnd still closes it. A close-delimited body stays good (see BodiesAndEndings).
TEST_F(HttpCliTest, BodyCutShort) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
         "Document cut short: connection closed after 10 of 100 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789",
         "Document cut short: connection closed after 10 bytes of a chunked body"},
    };
    for (const auto& [response, reason] : cases) {
        SCOPED_TRACE(reason);
        CannedServer server;
        server.Add(response);
        Events.clear();
        Stored.str("");
        Req.URL = server.Url("/p");
        EXPECT_EQ("failed:" + reason, RunGet());
        EXPECT_EQ(200, Last.StatusCode);
        EXPECT_EQ(reason, Last.ReasonPhrase);
        EXPECT_EQ("0123456789", Stored.str());
        EXPECT_EQ(nullptr, Open);
        EXPECT_EQ(1, std::count(Events.begin(), Events.end(), "docend"));
        EXPECT_EQ("done:2 200", Events[Events.size() - 2]);
        EXPECT_EQ(HttpErrCutShort, Last.ErrCode);
    }
}

// Catches a hostile header that is taken in whole: each limit ends the GET with a clear phrase.
TEST_F(HttpCliTest, HostileHeaders) {
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1000; ++i) {
        manyLines += "X: y\r\n";
    }
    std::string bigSection = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 17; ++i) {
        bigSection += "X: " + std::string(65000, 'a') + "\r\n";
    }
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
         "Response header line too long (over 65536 bytes)"},
        {manyLines + "\r\n", "Too many response header lines (over 1000)"},
        {bigSection + "\r\n", "Response header too large (over 1048576 bytes)"},
    };
    for (const auto& [response, reason] : cases) {
        SCOPED_TRACE(reason);
        CannedServer server;
        server.Add(response);
        Events.clear();
        Req.URL = server.Url("/");
        EXPECT_EQ("failed:" + reason, RunGet());
        EXPECT_EQ(404, Last.StatusCode);
        EXPECT_EQ("done:4 404", Events[Events.size() - 2]);
        EXPECT_EQ(HttpErrHeaderLimit, Last.ErrCode);
    }
}

// Catches values left over from the previous request: status, content type and header lines
// reset, the document name and location derived afresh; the reason phrase is kept.
TEST_F(HttpCliTest, NewRequestResetsValues) {
    CannedServer server;
    server.Add(HttpResponse("200 Fine", "x"));
    server.Add(CannedReply::CloseWithoutAnswer());
    Req.URL = server.Url("/a.htm");
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ("text/html", Last.ContentType);
    Req.URL = server.Url("/b/");
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ(0, Last.StatusCode);
    EXPECT_EQ("Fine", Last.ReasonPhrase);
    EXPECT_EQ("", Last.ContentType);
    EXPECT_TRUE(Last.RcvdHeader.empty());
    EXPECT_EQ("document.htm", Last.DocName);
    EXPECT_EQ(server.Url("/b/"), Last.Location);
}

// Catches an HTTP version other than 1.0 and 1.1 taken, or the old value lost on refusal.
TEST_F(HttpCliTest, RequestVersion) {
    EXPECT_EQ("1.0", Req.RequestVer());
    Req.SetRequestVer("1.1");
    for (const char* bad : {"1.-1", "2.0", "", "1.1 "}) {
        SCOPED_TRACE(bad);
        try {
            Req.SetRequestVer(bad);
            ADD_FAILURE() << "accepted";
        } catch (const PlatformError& e) {
            EXPECT_STREQ("Insupported HTTP version", e.what());
        }
        EXPECT_EQ("1.1", Req.RequestVer());
    }
}

// Catches a second GET that disturbs the first: refused at once from a request-line handler and
// from a timer during the wait, with no OnRequestDone of its own.
TEST_F(HttpCliTest, BusyRefusal) {
    CannedServer server;
    CannedReply r = CannedReply::Raw(HttpResponse("200 OK", "whole page"));
    r.DelayMs = 60;
    server.Add(r);
    Req.URL = server.Url("/p.htm");
    Strings refusals;
    Ev.Command = [&](std::string& l) {
        Events.push_back("cmd:" + l);
        if (l.rfind("GET", 0) == 0) {
            try {
                Cli.Get(Req);
            } catch (const HttpGetError& e) {
                refusals.push_back(std::string("in command: ") + e.what());
            }
        }
    };
    QTimer::singleShot(20, [&] {
        try {
            Cli.Get(Req);
        } catch (const HttpGetError& e) {
            refusals.push_back(std::string("in timer: ") + e.what() + " status " +
                               std::to_string(e.Result().StatusCode));
        }
    });
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ((Strings{"in command: HTTP client is busy with another request",
                       "in timer: HTTP client is busy with another request status 0"}),
              refusals);
    EXPECT_EQ("whole page", Stored.str());
    Settle();
    EXPECT_EQ(1,
              std::count_if(Events.begin(), Events.end(), [](auto& e) { return e.rfind("done:", 0) == 0; }));
    EXPECT_EQ(1, server.Connections());
}

// Catches a wait that does not end when the program closes, or an OnRequestDone after it.
TEST_F(HttpCliTest, ProgramClosing) {
    CannedServer server;
    server.Add(CannedReply::Hang());
    Req.URL = server.Url("/");
    QTimer::singleShot(20, [&] { Cli.ProgramClosing(); });
    EXPECT_EQ("failed:Request aborted", RunGet());
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("Request aborted", Last.ReasonPhrase);
    Settle();
    EXPECT_EQ(Strings{"failed:Request aborted"}, Outline());
    EXPECT_FALSE(Cli.Busy());
}

// Catches a time-out not taken, taken too early, or its OnRequestDone delivered before Get
// ends: a silent server, and one that closes within the header.
TEST_F(HttpCliTest, TimeoutOnTheTestClock) {
    int64_t& now = FakeNow.emplace(0);
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "closed within the header" : "silent");
        CannedServer server;
        server.Add(partial ? CannedReply::Raw("HTTP/1.1 200 OK\r\nContent-Le") : CannedReply::Hang());
        Events.clear();
        Req.URL = server.Url("/");
        QTimer::singleShot(30, [&] { now += 29000; }); // not yet
        QTimer::singleShot(60, [&] {
            EXPECT_TRUE(Cli.Busy());
            now += 1000;
        });
        EXPECT_EQ("failed:Request aborted on timeout", RunGet());
        EXPECT_EQ(404, Last.StatusCode);
        EXPECT_EQ(HttpErrTimeout, Last.ErrCode); // carried by the failure, before OnRequestDone
        EXPECT_EQ("failed:Request aborted on timeout", Outline().back()); // no OnRequestDone yet
        Settle();
        EXPECT_EQ("done:8 404", Outline().back());
    }
}

// Catches a time-out that stops while a loop opened above the GET runs (a message box shown by
// a handler): the silent connection must be given up inside that loop, the GET must end once the
// loop returns, and its OnRequestDone still come after the GET.
TEST_F(HttpCliTest, TimeoutFiresUnderANestedLoop) {
    int64_t& now = FakeNow.emplace(0);
    CannedServer server;
    server.Add(CannedReply::Hang());
    Req.URL = server.Url("/");
    bool busyWhenBoxClosed = true;
    QTimer::singleShot(20, [&] {
        QEventLoop box; // stands for a modal notice
        QTimer::singleShot(10, [&] { now += 30000; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!Cli.Busy()) {
                box.quit();
            }
        });
        poll.start(10);
        QTimer::singleShot(5000, &box, &QEventLoop::quit); // a fault fails instead of hanging
        box.exec();
        busyWhenBoxClosed = Cli.Busy();
        Events.push_back("box closed");
    });
    EXPECT_EQ("failed:Request aborted on timeout", RunGet());
    EXPECT_FALSE(busyWhenBoxClosed);
    EXPECT_EQ((Strings{"box closed", "failed:Request aborted on timeout"}), Outline());
    Settle();
    EXPECT_EQ("done:8 404", Outline().back());
    EXPECT_EQ(0, server.OpenConnections());
}

// Catches a client left busy for good when starting a request throws (here the name lookup):
// the exception reaches the caller, and the next GET goes out as usual.
TEST_F(HttpCliTest, BusyNeverOutlivesAnException) {
    struct FailingOnce : Resolver {
        test::TableResolver& Inner;
        bool Failed = false;
        explicit FailingOnce(test::TableResolver& inner) : Inner(inner) {}
        int Lookup(const std::string& host, std::function<void(const LookupResult&)> done) override {
            if (!Failed) {
                Failed = true;
                throw std::runtime_error("resolver out of order");
            }
            return Inner.Lookup(host, std::move(done));
        }
        void Cancel(int id) override { Inner.Cancel(id); }
    } failing(Res);
    HttpCli cli(failing);
    int dones = 0;
    test::FunctionEvents ev(cli);
    ev.RequestDone = [&](int, uint16_t) { ++dones; };
    CannedServer server;
    server.Add(HttpResponse("200 OK", "x"));
    HttpRequest req;
    req.URL = server.Url("/");
    try {
        cli.Get(req);
        ADD_FAILURE() << "returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("resolver out of order", e.what());
    }
    EXPECT_FALSE(cli.Busy());
    Settle();
    EXPECT_EQ(0, dones);
    HttpResult result;
    EXPECT_NO_THROW(result = cli.Get(req));
    EXPECT_EQ(200, result.StatusCode);
    EXPECT_EQ(1, dones);
    EXPECT_EQ(1, server.Connections());
}

// Catches an exception from OnRequestDone unwinding through the event queue: while the GET
// waits for it, the GET fails with its text like any handler's; after the GET it goes to
// OnHandlerError.
TEST_F(HttpCliTest, RequestDoneThrows) {
    CannedServer server;
    server.Add(HttpResponse("200 OK", "x"));
    Req.URL = server.Url("/");
    Ev.RequestDone = [](int, uint16_t) { throw std::runtime_error("log full"); };
    Strings handed;
    Ev.HandlerError = [&](const std::exception& e) { handed.push_back(e.what()); };
    EXPECT_EQ("failed:log full", RunGet());
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("log full", Last.ReasonPhrase);
    EXPECT_FALSE(Cli.Busy());
    EXPECT_TRUE(handed.empty());

    Req.URL = ""; // fails at once; its OnRequestDone comes after the GET
    EXPECT_EQ("failed:DNS lookup: invalid host name.", RunGet());
    Settle();
    EXPECT_EQ(Strings{"log full"}, handed);
    EXPECT_EQ("DNS lookup: invalid host name.", Last.ReasonPhrase);
    EXPECT_EQ("DNS lookup: invalid host name.", Cli.Current().ReasonPhrase); // not the late exception's
}

// Catches a fragment that is sent in the request target, becomes part of the document name or
// of the host looked up, also when it comes with a redirection.
TEST_F(HttpCliTest, FragmentsNeverSent) {
    CannedServer server;
    server.Add(HttpResponse("302 Found", "", {"Location: /next.htm#frag"}));
    server.Add(HttpResponse("200 OK", "x"));
    server.Add(HttpResponse("200 OK", "y"));
    Res.Add("name.test", "127.0.0.1");
    const std::string host = "name.test:" + std::to_string(server.Port());
    Req.URL = "http://" + host + "/a.htm#part";
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ("next.htm", Last.DocName);
    Req.URL = "http://" + host + "#top";
    EXPECT_EQ("returned", RunGet());
    EXPECT_EQ("document.htm", Last.DocName);
    ASSERT_EQ(3, server.Connections());
    EXPECT_EQ(0u, server.Requests()[0].find("GET /a.htm HTTP/1.0\r\n"));
    EXPECT_EQ(0u, server.Requests()[1].find("GET /next.htm HTTP/1.0\r\n"));
    EXPECT_EQ(0u, server.Requests()[2].find("GET / HTTP/1.0\r\n"));
    EXPECT_NE(std::string::npos, server.Requests()[2].find("\r\nHost: " + host + "\r\n"));
    EXPECT_EQ((Strings{"name.test", "name.test", "name.test"}), Res.Asked);
}

// Catches a lookup that never answers holding the GET beyond its time-out on the real clock.
TEST_F(HttpCliTest, TimeoutDuringLookup) {
    Res.Never = true;
    Req.Timeout = 1;
    Req.URL = "http://slow.test/";
    EXPECT_EQ("failed:Request aborted on timeout", RunGet());
    EXPECT_EQ(1, Res.Cancelled);
}

// Catches an exception from a handler unwinding through the event loop instead of ending the
// request with its message.
TEST_F(HttpCliTest, HandlerThrows) {
    CannedServer server;
    server.Add(HttpResponse("200 OK", "x"));
    Req.URL = server.Url("/");
    Ev.DocBegin = []() -> std::ostream* { throw std::runtime_error("disk full"); };
    EXPECT_EQ("failed:disk full", RunGet());
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("done:3 404", Outline()[Outline().size() - 2]);
}

// Catches a connection that cannot be started (no socket to be had) reported like a refusal:
// the reason phrase starts "can't connect: ". The process runs out of descriptors for a moment.
TEST_F(HttpCliTest, ConnectionCannotStart) {
    CannedServer server;
    server.Add(HttpResponse("200 OK", "x"));
    Req.URL = server.Url("/");
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    std::vector<int> spare;
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) { // use up every descriptor below the limit
        spare.push_back(fd);
    }
    ASSERT_FALSE(spare.empty());
    const std::string result = RunGet();
    for (int fd : spare) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ("failed:can't connect: Too many open files (Error #24)", result);
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("done:24 404", Outline()[0]);
    EXPECT_EQ(EMFILE, Last.ErrCode);
}

// Catches a result whose values are not the final response's, or an ErrCode other than the one
// OnRequestDone gets, for a page that comes back and for a refusal while busy (the values of the
// request under way).
TEST_F(HttpCliTest, ResultOfTheGet) {
    CannedServer server;
    CannedReply r = CannedReply::Raw(HttpResponse("200 Fine", "page", {"X-Note: 1"}));
    r.DelayMs = 40;
    server.Add(r);
    Req.URL = server.Url("/dir/page");
    HttpResult refused;
    QTimer::singleShot(10, [&] {
        try {
            Cli.Get(Req);
        } catch (const HttpGetError& e) {
            refused = e.Result();
        }
    });
    const HttpResult got = Cli.Get(Req);
    EXPECT_EQ(200, got.StatusCode);
    EXPECT_EQ("Fine", got.ReasonPhrase);
    EXPECT_EQ(0, got.ErrCode);
    EXPECT_EQ("text/html", got.ContentType);
    EXPECT_EQ((Strings{"HTTP/1.1 200 Fine", "Content-Type: text/html", "Content-Length: 4", "X-Note: 1"}),
              got.RcvdHeader);
    EXPECT_EQ("page.htm", got.DocName);
    EXPECT_EQ(server.Url("/dir/page"), got.Location);
    EXPECT_EQ(0, got.LocationChangeCurCount);
    EXPECT_EQ(got.RcvdHeader, Cli.Current().RcvdHeader);
    EXPECT_EQ(0, refused.StatusCode); // no answer yet when the second GET was refused
    EXPECT_EQ(server.Url("/dir/page"), refused.Location);
    Settle();
    EXPECT_EQ("done:0 200", Outline().back());
}

// Catches a body lost when the handler hands no stream of its own (it goes to the request's
// RcvdStream), or written on into a stream whose handlers have been replaced mid-document (the
// stream may have gone with them).
TEST_F(HttpCliTest, WhereTheBodyGoes) {
    std::ostringstream requests;
    Req.RcvdStream = &requests;
    {
        CannedServer server;
        server.Add(HttpResponse("200 OK", "to the request's stream"));
        Ev.DocBegin = []() -> std::ostream* { return nullptr; };
        Req.URL = server.Url("/");
        EXPECT_EQ("returned", RunGet());
        EXPECT_EQ("to the request's stream", requests.str());
        EXPECT_EQ("", Stored.str());
    }
    requests.str("");
    const std::string body(4 << 20, 'b'); // read over several turns of the event loop
    CannedServer server;
    server.Add(HttpResponse("200 OK", body, {}, "text/plain"));
    test::FunctionEvents later; // handlers with no stream of their own
    Ev.DocBegin = [&] {
        QTimer::singleShot(0, [&] { Cli.SetEvents(&later); });
        return &Stored;
    };
    Req.URL = server.Url("/big.txt");
    EXPECT_EQ("returned", RunGet());
    EXPECT_FALSE(Stored.str().empty());
    EXPECT_LT(Stored.str().size(), body.size());
    EXPECT_EQ("", requests.str()); // the rest of the document is not the request's stream's
    Cli.SetEvents(&Ev);
}

} // namespace
} // namespace kel
