// The client over TLS, all on 127.0.0.1: nginx serving certificates that the test makes with
// openssl, and a scripted TLS server for the framing cases nginx cannot show: the page, the name
// sent in the handshake, the framing, a server that speaks no TLS, and a refusal as the display
// log shows it. The trust and its pins, the logins and the proxy's tunnel have test files of
// their own (TlsTrustTest, LoginsTest, ProxyTunnelTest). Test host names resolve through the
// table resolver only.
#include "check/PageFetch.h"
#include "fetch/HttpCli.h"

#include "tests/fetch/HttpsFixture.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/RealServers.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::CaTrust;
using test::HttpResponse;
using test::Https;
using test::Page;
using test::Strings;

// Catches a TLS page framed, named or redirected differently from plain HTTP, a trust line given
// more or less than once per GET, or the system's authorities dropped when a file adds one.
TEST_F(Https, NginxServesThePageOverTls) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->Valid.CertFile, C->Valid.KeyFile)) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    ASSERT_TRUE(nginx.Put("www/dir/index.html", "index"));
    Req.Tls.CaFile = C->Pki.CaFile();
    for (const char* ver : {"1.0", "1.1"}) {
        SCOPED_TRACE(ver);
        Req.SetRequestVer(ver);
        Events.clear();
        EXPECT_EQ("returned", RunGet(nginx.HttpsUrl("status.test", "/status.htm")));
        EXPECT_EQ(200, Last.StatusCode);
        EXPECT_EQ("text/html", Last.ContentType);
        EXPECT_EQ(Page(), Body.str());
        EXPECT_EQ("status.htm", Last.DocName);
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ("GET /status.htm HTTP/" + std::string(ver), Commands()[0]);
        EXPECT_EQ("Host: status.test:" + std::to_string(nginx.Port), Commands()[5]);
        EXPECT_EQ(CaTrust + C->Pki.CaFile() + "\"", Events[0]);

        Events.clear();
        EXPECT_EQ("returned", RunGet(nginx.HttpsUrl("status.test", "/dir")));
        EXPECT_EQ("index", Body.str());
        EXPECT_EQ(nginx.HttpsUrl("status.test", "/dir/"), Last.Location);
        EXPECT_EQ(1, std::count_if(Events.begin(), Events.end(),
                                   [](const std::string& e) { return e.rfind("TLS trust: ", 0) == 0; }));

        EXPECT_EQ("failed:Not Found", RunGet(nginx.HttpsUrl("status.test", "/missing.htm")));
        EXPECT_EQ(404, Last.StatusCode);
    }
}

// Catches a handshake that does not send the page's host name (SNI): a server holding several
// certificates then answers with the one for other names, issued for another host.
TEST_F(Https, HostNameSentInTheHandshake) {
    test::Nginx nginx;
    nginx.Named.push_back({"status.test", C->Valid.CertFile, C->Valid.KeyFile});
    ASSERT_TRUE(nginx.StartTls(C->OtherHost.CertFile, C->OtherHost.KeyFile)) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    Req.Tls.CaFile = C->Pki.CaFile();
    EXPECT_EQ("returned", RunGet(nginx.HttpsUrl("status.test", "/status.htm")));
    EXPECT_EQ(Page(), Body.str());
    Res.Add("elsewhere.test", "127.0.0.1");
    EXPECT_EQ("failed:TLS certificate was issued for another host",
              RunGet(nginx.HttpsUrl("elsewhere.test", "/status.htm")));
}

struct FramingCase {
    const char* Name;
    std::string Response;
    size_t Split;
    Strings Want;
    std::string Body;
};

// Catches framing that differs over TLS from plain HTTP: bytes split into single TLS records,
// the close after a close-delimited body, a body cut short, a trailer over its limits. The
// request bytes are those of a plain request.
TEST_F(Https, FramingOverTlsAsOverPlainHttp) {
    Req.Tls.CaFile = C->Pki.CaFile();
    Req.SetRequestVer("1.1");
    const FramingCase cases[] = {
        {"keep-alive length",
         HttpResponse("200 OK", "abc", {}, "text/plain"),
         0,
         {"docbegin:page", "docend", "done:0 200", "returned"},
         "abc"},
        {"chunked, one byte per record",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\n",
         1,
         {"docbegin:page", "docend", "done:0 200", "returned"},
         "abcde"},
        {"close-delimited, one byte per record",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nto the end",
         1,
         {"docbegin:page.htm", "docend", "done:0 200", "returned"},
         "to the end"},
        {"cut short",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
         0,
         {"docbegin:page", "docend", "done:2 200",
          "failed:Document cut short: connection closed after 10 of 100 bytes"},
         "0123456789"},
        {"trailer over its limits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: " +
             std::string(70000, 't') + "\r\n\r\n",
         0,
         {"docbegin:page", "docend", "docend", "done:0 200", "returned"},
         "abc"},
        {"no status line", "Hello there\r\n", 0, {"done:0 0", "returned"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        ASSERT_TRUE(server.UseTls(C->Valid.CertFile, C->Valid.KeyFile));
        CannedReply r = CannedReply::Raw(c.Response);
        r.Split = c.Split;
        server.Add(r);
        Events.clear();
        Body.str("");
        const std::string host = "status.test:" + std::to_string(server.Port());
        RunGet("https://" + host + "/page");
        Strings want = {CaTrust + C->Pki.CaFile() + "\""};
        want.insert(want.end(), c.Want.begin(), c.Want.end());
        EXPECT_EQ(want, Outline());
        EXPECT_EQ(c.Body, Body.str());
        ASSERT_EQ(1, server.Connections());
        EXPECT_EQ("GET /page HTTP/1.1\r\n"
                  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                  "Connection: Keep-Alive\r\n"
                  "Accept-Language: en, fr\r\n"
                  "User-Agent: Mozilla/3.0 (compatible)\r\n"
                  "Host: " +
                      host + "\r\n\r\n",
                  server.Requests()[0]);
    }
}

// Catches a handshake that hangs past the time-out when the server never speaks TLS, or a
// plain-HTTP answer to the handshake taken as a page.
TEST_F(Https, ServerThatDoesNotSpeakTls) {
    int64_t& now = FakeNow.emplace(0);
    {
        CannedServer silent;
        silent.Add(CannedReply::Hang());
        QTimer::singleShot(50, [&] { now += 30000; });
        EXPECT_EQ("failed:Request aborted on timeout",
                  RunGet("https://status.test:" + std::to_string(silent.Port())));
        Settle();
        EXPECT_EQ("done:8 404", Events.back());
    }
    CannedServer plain;
    CannedReply answer = CannedReply::Raw(HttpResponse("400 Bad Request", "plain http"));
    answer.WaitForRequest = false;
    plain.Add(answer);
    Events.clear();
    const std::string result = RunGet("https://status.test:" + std::to_string(plain.Port()) + "/");
    EXPECT_EQ(0u, result.find("failed:TLS handshake refused: ")) << result;
    EXPECT_EQ(404, Last.StatusCode);
    EXPECT_EQ("done:10 404", Outline()[Outline().size() - 2]);
    EXPECT_TRUE(Body.str().empty());
}

// Catches a refused certificate that reaches the display log otherwise than as a failed request
// (request-done line first, then the three failure lines), or that stores or evaluates anything.
TEST_F(Https, RefusedCertificateInTheDisplayLog) {
    QTemporaryDir work;
    test::FakeFormView view;
    HttpCli client(Res);
    PageFetch fetch(view, client);
    fetch.WorkDir = work.path().toStdString();
    int evaluated = 0, failed = 0;
    fetch.QaxProcessSuccessfulRequest = [&] { ++evaluated; };
    fetch.QaxProcessFailedRequest = [&] { ++failed; };
    CannedServer server;
    ASSERT_TRUE(server.UseTls(C->Self.CertFile, C->Self.KeyFile));
    server.Add(HttpResponse("200 OK", "<html>never shown</html>"));
    view.SetText(Ctl::URLEdit, "https://status.test:" + std::to_string(server.Port()) + "/harvest.htm");
    view.SetText(Ctl::ProxyHostEdit, "");
    view.SetText(Ctl::ProxyPortEdit, "80");
    view.SetText(Ctl::DateTimeEdit, "");
    view.SetItemIndex(Ctl::HttpVersionComboBox, 0);
    fetch.GetHTML();
    EXPECT_EQ((Strings{"Not using proxy", "TLS trust: the system's certificate authorities",
                       "RequestDone Error = 10. Status = 404", "GET Failed !", "StatusCode   = 404",
                       "ReasonPhrase = TLS certificate is self-signed"}),
              view.DisplayLines);
    EXPECT_EQ(0, evaluated);
    EXPECT_EQ(1, failed);
    EXPECT_TRUE(fetch.DocFileName.empty());
    EXPECT_TRUE(std::filesystem::is_empty(work.path().toStdString()));
}

} // namespace
} // namespace kel
