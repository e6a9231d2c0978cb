// The logins of a GET (HTTP Basic): first which request carries which login and when one is held
// back, as plain values; then through the client against nginx asking for a password, tinyproxy
// asking for one, and the page fetch's display log over a pinned connection, all on 127.0.0.1.
// Test host names resolve through the table resolver only.
#include "fetch/core/Logins.h"
#include "check/PageFetch.h"
#include "fetch/HttpCli.h"
#include "fetch/core/Fingerprint.h"

#include "tests/fetch/HttpsFixture.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/RealServers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CannedServer;
using test::HttpResponse;
using test::Page;
using test::Strings;

class LoginsTest : public test::Https {};

// Catches a login carried where it must not go (to another host, port or scheme a redirection
// leads to; inside a plain request without leave; the proxy's inside a tunnelled request, where
// the proxy never sees it), the address's login not winning over the settings' or sent as typed
// instead of percent-decoded, a host compared in its letter case, and a note of a held-back login
// missing, given twice in a GET, or counted as given while no handler could take it.
TEST(Logins, WhichRequestCarriesWhichLogin) {
    const std::string page = "Basic " + Base64Encode("us@er:p@ss#1");
    const std::string proxy = "Basic " + Base64Encode("keeper:s3cret");
    const std::string pageNote = PageLoginHeldBackNote;
    const std::string proxyNote = ProxyLoginHeldBackNote;
    struct Request {
        std::string Url;
        bool InTls;
        bool PlainProxied;
        bool Noting;
        std::string Authorization;
        std::string ProxyAuthorization;
        Strings Notes;
    };
    struct Case {
        const char* Name;
        std::string Url; // the GET's address
        HttpLogin PageLogin, ProxyLogin;
        bool OverPlain;
        std::vector<Request> Requests; // in the order the GET makes them
    } cases[] = {
        {"https, the address's login, percent-decoded",
         "https://us%40er:p%40ss%231@status.test/",
         {},
         {},
         false,
         {{"https://status.test/", true, false, true, page, "", {}}}},
        {"https, the address's login wins over the settings'",
         "https://us%40er:p%40ss%231@status.test/",
         {"other", "x"},
         {},
         false,
         {{"https://status.test/", true, false, true, page, "", {}}}},
        {"https, the settings' login; the host in another letter case is the same host",
         "https://status.test/",
         {"us@er", "p@ss#1"},
         {},
         false,
         {{"https://STATUS.test:443/next", true, false, true, page, "", {}}}},
        {"redirections to another host, port and scheme: the login stays behind",
         "https://status.test/",
         {"us@er", "p@ss#1"},
         {},
         true,
         {{"https://other.test/", true, false, true, "", "", {}},
          {"https://status.test:8443/", true, false, true, "", "", {}},
          {"http://status.test:443/", false, false, true, "", "", {}}}},
        {"plain http without leave: held back, the note once per GET",
         "http://status.test/",
         {"us@er", "p@ss#1"},
         {},
         false,
         {{"http://status.test/", false, false, true, "", "", {pageNote}},
          {"http://status.test/again", false, false, true, "", "", {}}}},
        {"plain http with leave",
         "http://status.test/",
         {"us@er", "p@ss#1"},
         {},
         true,
         {{"http://status.test/", false, false, true, page, "", {}}}},
        {"no handler to take the note: it is given once one can",
         "http://status.test/",
         {"us@er", "p@ss#1"},
         {},
         false,
         {{"http://status.test/", false, false, false, "", "", {}},
          {"http://status.test/", false, false, true, "", "", {pageNote}}}},
        {"plain proxied request without leave: both held back, the page's note first",
         "http://status.test/",
         {"us@er", "p@ss#1"},
         {"keeper", "s3cret"},
         false,
         {{"http://status.test/", false, true, true, "", "", {pageNote, proxyNote}},
          {"http://status.test/", false, true, true, "", "", {}}}},
        {"plain proxied request with leave",
         "http://status.test/",
         {},
         {"keeper", "s3cret"},
         true,
         {{"http://status.test/", false, true, true, "", proxy, {}}}},
        {"through a tunnel: the proxy's login is the CONNECT's, not the request's",
         "https://status.test/",
         {"us@er", "p@ss#1"},
         {"keeper", "s3cret"},
         false,
         {{"https://status.test/", true, false, true, page, "", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        HttpRequest req;
        req.URL = c.Url;
        req.PageLogin = c.PageLogin;
        req.ProxyLogin = c.ProxyLogin;
        req.LoginOverPlainHttp = c.OverPlain;
        GetLogins logins(req);
        EXPECT_EQ(c.ProxyLogin.User.empty() ? "" : proxy, logins.Tunnel());
        for (const Request& r : c.Requests) {
            SCOPED_TRACE(r.Url);
            const RequestLogins got = logins.For(SplitUrl(r.Url), r.InTls, r.PlainProxied, r.Noting);
            EXPECT_EQ(r.Authorization, got.Authorization);
            EXPECT_EQ(r.ProxyAuthorization, got.ProxyAuthorization);
            EXPECT_EQ(r.Notes, got.Notes);
        }
    }
}

// The login lines a request carried, as the display log shows them.
Strings LoginLines(const Strings& commands) {
    Strings r;
    for (const auto& c : commands) {
        if (c.find("Authorization:") != std::string::npos) {
            r.push_back(c);
        }
    }
    return r;
}

// Catches a page behind a login that is never sent (the answer 401 then reads as a flawed page),
// the user information sent as typed instead of decoded, a wrong password not reported as the
// 401 it is, a login sent over plain http without leave (or not at all with it), a login
// shown in the display log, and a login carried to another host by a redirection.
TEST_F(LoginsTest, PageLoginAgainstNginx) {
    std::string notes;
    Ev.LoginNote = [&notes](const std::string& l) { notes += l + "\n"; };
    auto start = [&](test::Nginx& n, bool tls) {
        const std::string conf = "    location / { auth_basic \"status\"; auth_basic_user_file " +
                                 n.Dir.path().toStdString() + "/users; }\n";
        EXPECT_TRUE(n.Put("users", "us@er:{PLAIN}p@ss#1\nother:{PLAIN}x\n"));
        EXPECT_TRUE(n.Put("www/status.htm", Page()));
        return tls ? n.StartTls(C->Valid.CertFile, C->Valid.KeyFile, conf) : n.Start(conf);
    };
    test::Nginx secure, plain;
    ASSERT_TRUE(start(secure, true)) << secure.Error;
    ASSERT_TRUE(start(plain, false)) << plain.Error;
    const std::string sPort = std::to_string(secure.Port), pPort = std::to_string(plain.Port);
    struct Case {
        const char* Name;
        std::string Url;
        HttpLogin Login;
        bool OverPlain;
        int Status;
        bool Sent;
        bool Noted;
    } cases[] = {
        {"https, login in the address, percent-encoded",
         "https://us%40er:p%40ss%231@status.test:" + sPort + "/status.htm",
         {},
         false,
         200,
         true,
         false},
        {"https, login from the settings",
         "https://status.test:" + sPort + "/status.htm",
         {"us@er", "p@ss#1"},
         false,
         200,
         true,
         false},
        {"https, the address's login wins",
         "https://other:x@status.test:" + sPort + "/status.htm",
         {"us@er", "wrong"},
         false,
         200,
         true,
         false},
        {"https, wrong password",
         "https://status.test:" + sPort + "/status.htm",
         {"us@er", "wrong"},
         false,
         401,
         true,
         false},
        {"https, no login", "https://status.test:" + sPort + "/status.htm", {}, false, 401, false, false},
        {"plain http, not allowed",
         "http://us%40er:p%40ss%231@127.0.0.1:" + pPort + "/status.htm",
         {},
         false,
         401,
         false,
         true},
        {"plain http, allowed",
         "http://127.0.0.1:" + pPort + "/status.htm",
         {"us@er", "p@ss#1"},
         true,
         200,
         true,
         false},
    };
    Req.Tls.CaFile = C->Pki.CaFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Req.PageLogin = c.Login;
        Req.LoginOverPlainHttp = c.OverPlain;
        Events.clear();
        notes.clear();
        Body.str("");
        EXPECT_EQ("returned", RunGet(c.Url)); // 401 is an answer, not a failure
        EXPECT_EQ(c.Status, Last.StatusCode);
        EXPECT_EQ(c.Status == 200, Body.str() == Page());
        EXPECT_EQ(c.Sent ? Strings{"Authorization: Basic ***"} : Strings{}, LoginLines(Commands()));
        EXPECT_EQ(c.Noted
                      ? "Login for the page not sent: the address is plain http (the login goes only over "
                        "https unless plain http is allowed for it)\n"
                      : "",
                  notes);
        for (const auto& e : Events) {
            EXPECT_EQ(std::string::npos, e.find("p@ss")) << e;
            EXPECT_EQ(std::string::npos, e.find(Base64Encode("us@er:p@ss#1"))) << e;
        }
    }

    // A redirection to another host: the login stays behind.
    CannedServer first, second;
    first.Add(HttpResponse("302 Found", "", {"Location: " + second.Url("/next.htm")}));
    second.Add(HttpResponse("200 OK", "next"));
    Req.PageLogin = {"us@er", "p@ss#1"};
    Req.LoginOverPlainHttp = true;
    EXPECT_EQ("returned", RunGet(first.Url("/first.htm")));
    ASSERT_EQ(1, first.Connections());
    ASSERT_EQ(1, second.Connections());
    EXPECT_NE(std::string::npos,
              first.Requests()[0].find("\r\nAuthorization: Basic " + Base64Encode("us@er:p@ss#1") + "\r\n"));
    EXPECT_EQ(std::string::npos, second.Requests()[0].find("Authorization"));
}

// Catches a proxy that asks for a password being unusable: its login sent with the tunnel's
// CONNECT (and the page's login only inside the tunnel), held back from a plain proxied request
// unless allowed, and shown masked.
TEST_F(LoginsTest, ProxyLoginAgainstTinyproxy) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->Valid.CertFile, C->Valid.KeyFile)) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    test::Nginx plainPage;
    ASSERT_TRUE(plainPage.Start()) << plainPage.Error;
    ASSERT_TRUE(plainPage.Put("www/status.htm", Page()));
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("ConnectPort " + std::to_string(nginx.Port) + "\nBasicAuth keeper s3cret\n"))
        << proxy.Error;
    std::string notes;
    Ev.LoginNote = [&notes](const std::string& l) { notes += l + "\n"; };
    Req.Tls.CaFile = C->Pki.CaFile();
    Req.Proxy = "127.0.0.1";
    Req.ProxyPort = std::to_string(proxy.Port);
    const std::string tunnelled = "https://127.0.0.1:" + std::to_string(nginx.Port) + "/status.htm";
    const std::string plainUrl = plainPage.Url("/status.htm");
    const std::string proxyNote =
        "Login for the proxy not sent: the request to it is plain http (the proxy's "
        "login goes only with a tunnel for an https page unless plain http is allowed "
        "for it)\n";
    struct Case {
        const char* Name;
        std::string Url;
        HttpLogin Login;
        bool OverPlain;
        std::string Result;
        int Status;
        Strings Lines;
        std::string Notes;
    } cases[] = {
        {"tunnel with the proxy's login",
         tunnelled,
         {"keeper", "s3cret"},
         false,
         "returned",
         200,
         {"Proxy-Authorization: Basic ***"},
         ""},
        {"tunnel without it", tunnelled, {}, false, "failed:Proxy Authentication Required", 407, {}, ""},
        {"tunnel, wrong password",
         tunnelled,
         {"keeper", "nope"},
         false,
         "failed:Unauthorized",
         401,
         {"Proxy-Authorization: Basic ***"},
         ""},
        {"plain request, not allowed", plainUrl, {"keeper", "s3cret"}, false, "returned", 407, {}, proxyNote},
        {"plain request, allowed",
         plainUrl,
         {"keeper", "s3cret"},
         true,
         "returned",
         200,
         {"Proxy-Authorization: Basic ***"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Req.ProxyLogin = c.Login;
        Req.LoginOverPlainHttp = c.OverPlain;
        Events.clear();
        notes.clear();
        Body.str("");
        const std::string result = RunGet(c.Url);
        EXPECT_EQ(0u, result.find(c.Result)) << result; // tinyproxy's reason phrase may say more
        EXPECT_EQ(c.Status, Last.StatusCode);
        EXPECT_EQ(c.Status == 200, Body.str() == Page());
        EXPECT_EQ(c.Lines, LoginLines(Commands()));
        EXPECT_EQ(c.Notes, notes);
    }
}

// Catches the display log of a page behind a login over a pinned connection showing the
// password or the credentials sent (in the address, a request line or a header line), or not
// saying which pin matched.
TEST_F(LoginsTest, DisplayLogOfALoginOverAPinnedConnection) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Put("users", "keeper:{PLAIN}open s3same\n"));
    ASSERT_TRUE(nginx.StartTls(C->Valid.CertFile, C->Valid.KeyFile,
                               "    location / { auth_basic \"status\"; auth_basic_user_file " +
                                   nginx.Dir.path().toStdString() + "/users; }\n"))
        << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/harvest.htm", Page()));
    QTemporaryDir work;
    test::FakeFormView view;
    HttpCli client(Res);
    PageFetch fetch(view, client);
    fetch.WorkDir = work.path().toStdString();
    fetch.Request.Tls.PinSha256 = C->Valid.KeyPin;
    int evaluated = 0;
    fetch.QaxProcessSuccessfulRequest = [&] { ++evaluated; };
    view.SetText(Ctl::URLEdit,
                 "https://keeper:open%20s3same@status.test:" + std::to_string(nginx.Port) + "/harvest.htm");
    view.SetText(Ctl::ProxyHostEdit, "");
    view.SetText(Ctl::ProxyPortEdit, "80");
    view.SetText(Ctl::DateTimeEdit, "");
    view.SetItemIndex(Ctl::HttpVersionComboBox, 1);
    view.SetChecked(Ctl::DisplayHeaderCheckBox, true);
    fetch.GetHTML();
    EXPECT_EQ(1, evaluated);
    const Strings& log = view.DisplayLines;
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "cmd> Authorization: Basic ***"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "TLS pin matched: " + C->Valid.KeyPin +
                                       " on the server's certificate (status.test)"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "URL = https://keeper:***@status.test:" + std::to_string(nginx.Port) +
                                       "/harvest.htm"));
    for (const std::string& line : log) {
        EXPECT_EQ(std::string::npos, line.find("s3same")) << line;
        EXPECT_EQ(std::string::npos, line.find(Base64Encode("keeper:open s3same"))) << line;
    }
}

} // namespace
} // namespace kel
