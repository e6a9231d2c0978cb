// The tunnel through an HTTP proxy to an https page: the CONNECT request's lines and the reading
// of the proxy's answer as plain values, then the client through a scripted proxy (each way the
// tunnel can fail) and through tinyproxy to nginx, all on 127.0.0.1. Test host names resolve
// through the table resolver only.
#include "fetch/core/ProxyTunnel.h"
#include "fetch/HttpCli.h"
#include "fetch/core/Fingerprint.h"

#include "tests/fetch/HttpsFixture.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/RealServers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::Page;
using test::Strings;

class ProxyTunnelTest : public test::Https {};

// Catches a CONNECT that names the server otherwise than its Host line does, an IPv6 address
// without brackets, a User-Agent line sent empty, or the proxy's login left out.
TEST(ProxyTunnel, RequestLines) {
    EXPECT_EQ((Strings{"CONNECT status.test:443 HTTP/1.0", "Host: status.test:443",
                       "User-Agent: Mozilla/3.0 (compatible)"}),
              TunnelRequestLines("status.test", 443, "1.0", "Mozilla/3.0 (compatible)", ""));
    EXPECT_EQ(
        (Strings{"CONNECT [::1]:8443 HTTP/1.1", "Host: [::1]:8443", "Proxy-Authorization: Basic a2VlcGVy"}),
        TunnelRequestLines("::1", 8443, "1.1", "", "Basic a2VlcGVy"));
}

// Catches a proxy's answer read wrongly however its bytes are split: a refusal taken for an open
// tunnel or the other way round, an interim answer taken as the answer, the tunnel's first bytes
// (the server's, after the header) read as part of the answer, an answer without a status line
// or over the header limits left waiting for the time-out, and each failure's status, reason
// phrase and ErrCode.
TEST(ProxyTunnel, ReadingTheAnswer) {
    using S = TunnelAnswer::State;
    const std::string noStatus = "Proxy answered the tunnel request without a status line";
    const struct {
        const char* Name;
        std::string Bytes;
        S Want;
        TunnelFailure Failure; // when the tunnel is not set up
    } cases[] = {
        {"open", "HTTP/1.1 200 Connection established\r\n\r\n", S::Open, {}},
        {"open, with header lines", "HTTP/1.0 200 OK\r\nProxy-Agent: p\r\n\r\n", S::Open, {}},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", S::Open, {}},
        {"the tunnel's bytes after the header",
         "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 502 Bad Gateway\r\n\r\n",
         S::Open,
         {}},
        {"header not complete", "HTTP/1.1 200 OK\r\nProxy-Agent: p\r\n", S::Waiting, {}},
        {"refused",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         S::Refused,
         {407, "Proxy Authentication Required", 0}},
        {"refused, 3xx",
         "HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test/\r\n\r\n",
         S::Refused,
         {302, "Found", 0}},
        {"no status line", "SSH-2.0-OpenSSH_9.2\r\n", S::NotHttp, {404, noStatus, HttpErrTunnel}},
        {"a page instead of an answer",
         "<HTML><body>Access denied</body></HTML>\r\n",
         S::NotHttp,
         {404, noStatus, HttpErrTunnel}},
        {"header line over its limit",
         "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'),
         S::Failed,
         {404, "Response header line too long (over 65536 bytes)", HttpErrHeaderLimit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const size_t split : {c.Bytes.size(), size_t{1}}) {
            SCOPED_TRACE("pieces of " + std::to_string(split));
            TunnelAnswer a;
            for (size_t at = 0; at < c.Bytes.size(); at += split) {
                a.Feed(std::string_view(c.Bytes).substr(at, split));
            }
            EXPECT_EQ(c.Want, a.GetState());
            if (c.Want == S::Waiting) {
                continue;
            }
            // Once decided, more bytes change nothing.
            EXPECT_EQ(c.Want, a.Feed("HTTP/1.1 200 OK\r\n\r\n"));
            if (c.Want != S::Open) {
                const TunnelFailure f = TunnelAnswerFailure(a);
                EXPECT_EQ(c.Failure.Status, f.Status);
                EXPECT_EQ(c.Failure.Reason, f.Reason);
                EXPECT_EQ(c.Failure.ErrCode, f.ErrCode);
            }
        }
    }
}

// Catches a tunnel that cannot be set up holding the GET until the time-out, or ending it with
// another reason phrase or ErrCode than the client's table says, its OnRequestDone on the wrong
// side of the failure, the proxy's answer raised as header lines or a trust line given before
// any TLS; and a CONNECT whose bytes differ (the page's host and port, the proxy's login).
TEST_F(ProxyTunnelTest, ScriptedProxyThatSetsUpNoTunnel) {
    const struct {
        const char* Name;
        CannedReply Reply;
        std::string Result;
        std::string Done;
    } cases[] = {
        {"closed without an answer", CannedReply::CloseWithoutAnswer(),
         "failed:Proxy closed the connection before the tunnel was set up", "done:11 404"},
        {"no status line", CannedReply::Raw("SSH-2.0-OpenSSH_9.2\r\n"),
         "failed:Proxy answered the tunnel request without a status line", "done:11 404"},
        {"a page instead of an answer", CannedReply::Raw("<html><body>Access denied</body></html>"),
         "failed:Proxy answered the tunnel request without a status line", "done:11 404"},
        {"header line over its limit", CannedReply::Raw("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a')),
         "failed:Response header line too long (over 65536 bytes)", "done:4 404"},
        {"refused", CannedReply::Raw("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"),
         "failed:Forbidden", "done:0 403"},
    };
    Req.Proxy = "127.0.0.1";
    Req.ProxyLogin = {"keeper", "s3cret"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer proxy;
        proxy.Add(c.Reply);
        Req.ProxyPort = std::to_string(proxy.Port());
        Events.clear();
        EXPECT_EQ(c.Result, RunGet("https://[::1]:8443/status.htm"));
        EXPECT_EQ((Strings{c.Done, c.Result}), Outline());
        EXPECT_EQ((Strings{"CONNECT [::1]:8443 HTTP/1.0", "Host: [::1]:8443",
                           "User-Agent: Mozilla/3.0 (compatible)", "Proxy-Authorization: Basic ***", ""}),
                  Commands());
        ASSERT_EQ(1, proxy.Connections());
        EXPECT_EQ(
            "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\nUser-Agent: Mozilla/3.0 (compatible)\r\n"
            "Proxy-Authorization: Basic " +
                Base64Encode("keeper:s3cret") + "\r\n\r\n",
            proxy.Requests()[0]);
    }
}

// Catches an https page through a proxy sent as a plain proxied request, tunnel lines not
// reported like request lines, a lookup of the page's host by the client, or a refusal of the
// tunnel reported without the proxy's status and reason phrase.
TEST_F(ProxyTunnelTest, ThroughTinyproxyTunnel) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->Valid.CertFile, C->Valid.KeyFile)) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("ConnectPort " + std::to_string(nginx.Port) + "\n")) << proxy.Error;
    Req.Tls.CaFile = C->Pki.CaFile();
    Req.Proxy = "127.0.0.1";
    Req.ProxyPort = std::to_string(proxy.Port);
    const std::string authority = "127.0.0.1:" + std::to_string(nginx.Port);
    EXPECT_EQ("returned", RunGet("https://" + authority + "/status.htm"));
    EXPECT_EQ(200, Last.StatusCode);
    EXPECT_EQ(Page(), Body.str());
    EXPECT_EQ((Strings{"CONNECT " + authority + " HTTP/1.0", "Host: " + authority,
                       "User-Agent: Mozilla/3.0 (compatible)", "", "GET /status.htm HTTP/1.0",
                       "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                       "Connection: Keep-Alive", "Accept-Language: en, fr",
                       "User-Agent: Mozilla/3.0 (compatible)", "Host: " + authority, ""}),
              Commands());
    EXPECT_EQ(Strings{"127.0.0.1"}, Res.Asked);

    test::TinyProxy refusing;
    ASSERT_TRUE(refusing.Start("ConnectPort 1\n")) << refusing.Error;
    Req.ProxyPort = std::to_string(refusing.Port);
    Events.clear();
    const std::string result = RunGet("https://" + authority + "/status.htm");
    EXPECT_EQ(403, Last.StatusCode);
    EXPECT_EQ("failed:" + Last.ReasonPhrase, result);
    EXPECT_FALSE(Last.ReasonPhrase.empty());
    EXPECT_EQ("done:0 403", Outline()[Outline().size() - 2]);
    EXPECT_EQ(4u, Commands().size()); // the tunnel's lines only
}

} // namespace
} // namespace kel
