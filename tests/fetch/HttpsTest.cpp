// The client over TLS, all on 127.0.0.1: nginx serving certificates that the test makes with
// openssl (valid, for another host, expired, not yet valid, self-signed), tinyproxy tunnelling
// to it, and a scripted TLS server for the framing cases nginx cannot show. Test host names
// resolve through the table resolver only.
#include "check/PageFetch.h"
#include "fetch/HttpCli.h"
#include "fetch/core/Fingerprint.h"

#include "testsupport/Fakes.h"
#include "testsupport/net/SuiteCerts.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::HttpResponse;
using test::TestPki;
using Strings = std::vector<std::string>;

std::string Page() {
    std::string p = "<html><head><title>Status</title></head><body>\r\n";
    for (int i = 0; i < 200; ++i) {
        p += "Line " + std::to_string(i) + " Tture0 21.5 OnOff0 1234\r\n";
    }
    return p + "</body></html>\r\n";
}

// One authority and its certificates for the whole suite.
struct Certs {
    TestPki Pki;
    TestPki::Cert Valid, OtherHost, Expired, NotYet, Self;
    Certs() {
        Valid = Pki.Issue("valid", {"status.test", "127.0.0.1"});
        OtherHost = Pki.Issue("other", {"other.test"});
        Expired = Pki.Issue("expired", {"status.test"}, "20200101000000Z", "20200201000000Z");
        NotYet = Pki.Issue("notyet", {"status.test"}, "20990101000000Z", "20991231000000Z");
        Self = Pki.SelfSigned("self", {"status.test"});
    }
    bool Ok() const { return Valid.Ok && OtherHost.Ok && Expired.Ok && NotYet.Ok && Self.Ok; }
};

// The certificates of the pin cases, made the first time they are needed: a renewal on the valid
// certificate's key, an intermediate authority and a certificate it issued (sent with it), a
// chain that only claims the intermediate, and a certificate whose only name is the address
// written as a DNS name.
struct PinCerts {
    TestPki::Cert Renewed, Mid, UnderMid, Root, DnsIp;
    std::string ForgedChain; // the valid certificate (issued by the root) with Mid sent after it
    PinCerts(TestPki& pki, const TestPki::Cert& valid) {
        Renewed = pki.Renew("renewed", valid, {"status.test", "127.0.0.1"});
        Mid = pki.Intermediate("mid");
        UnderMid = pki.IssueUnder(Mid, "undermid", {"status.test"});
        Root = pki.Authority();
        DnsIp = pki.Issue("dnsip", {"DNS:127.0.0.1"});
        QFile v(QString::fromStdString(valid.CertFile)), m(QString::fromStdString(Mid.CertFile));
        ForgedChain = valid.CertFile + ".forged.pem";
        QFile out(QString::fromStdString(ForgedChain));
        if (v.open(QIODevice::ReadOnly) && m.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
            out.write(v.readAll() + m.readAll());
        } else {
            ForgedChain.clear();
        }
    }
    bool Ok() const {
        return Renewed.Ok && Mid.Ok && UnderMid.Ok && Root.Ok && DnsIp.Ok && !ForgedChain.empty();
    }
};

class Https : public kel::test::SuiteCerts<Certs> {
protected:

    void SetUp() override {
        ASSERT_TRUE(C->Ok()) << C->Pki.Error;
        Res.Add("status.test", "127.0.0.1");
        Req.AcceptLanguage = "en, fr";
        Req.Connection = "Keep-Alive";
        Cli.SetEvents(&Ev);
        Ev.Command = [this](std::string& l) { Events.push_back("cmd:" + l); };
        Ev.HeaderData = [this] { Events.push_back("hdr:" + Cli.Current().RcvdHeader.back()); };
        Ev.DocBegin = [this] {
            Events.push_back("docbegin:" + Cli.Current().DocName);
            Body.str("");
            return &Body;
        };
        Ev.DocEnd = [this] { Events.push_back("docend"); };
        Ev.LocationChange = [this] { Events.push_back("location:" + Cli.Current().Location); };
        Ev.RequestDone = [this](int, uint16_t err) {
            Events.push_back("done:" + std::to_string(err) + " " + std::to_string(Cli.Current().StatusCode));
        };
        Ev.TlsTrust = [this](const std::string& line) { Events.push_back(line); };
    }

    // Runs one GET of url and notes how it ended among the events; Last is its outcome.
    std::string RunGet(const std::string& url) {
        Req.URL = url;
        std::string r;
        try {
            Last = Cli.Get(Req);
            r = "returned";
        } catch (const HttpGetError& e) {
            Last = e.Result();
            r = std::string("failed:") + e.what();
        }
        Events.push_back(r);
        return r;
    }

    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The events without request and header lines.
    Strings Outline() const {
        Strings r;
        for (const auto& e : Events) {
            if (e.rfind("cmd:", 0) != 0 && e.rfind("hdr:", 0) != 0) {
                r.push_back(e);
            }
        }
        return r;
    }
    Strings Commands() const {
        Strings r;
        for (const auto& e : Events) {
            if (e.rfind("cmd:", 0) == 0) {
                r.push_back(e.substr(4));
            }
        }
        return r;
    }

    test::TableResolver Res;
    test::FunctionEvents Ev;
    std::optional<int64_t> FakeNow; // the time-out's clock: the steady clock until a test sets it
    HttpCli Cli{Res, [this] { return FakeNow ? *FakeNow : HttpCli::SteadyClockMs(); }};
    HttpRequest Req;
    HttpResult Last; // the outcome of the latest RunGet, returned or carried by the exception
    Strings Events;
    std::ostringstream Body;
};


const std::string CaTrust = "TLS trust: the system's certificate authorities and those in \"";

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

struct TrustCase {
    const char* Name;
    TestPki::Cert Certs::*Served;
    bool CaFile;
    std::string Pin; // whose fingerprint is pinned: "=self", "=valid", "=expired", "=valid-plain"
    std::string Result;
};

// Catches a certificate problem accepted, or reported in other words than its own: each refusal
// fails the GET with 404, its phrase and error code 10 before the failure, and stores nothing;
// a pinned certificate is accepted whatever its issuer or expiry, and nothing else is.
TEST_F(Https, TrustDecidesWhichCertificatesAreAccepted) {
    const TrustCase cases[] = {
        {"system trust only: the test authority is unknown", &Certs::Valid, false, "",
         "failed:TLS certificate from an unknown issuer"},
        {"issued for another host", &Certs::OtherHost, true, "",
         "failed:TLS certificate was issued for another host"},
        {"expired", &Certs::Expired, true, "", "failed:TLS certificate has expired"},
        {"not yet valid", &Certs::NotYet, true, "", "failed:TLS certificate is not yet valid"},
        {"self-signed", &Certs::Self, true, "", "failed:TLS certificate is self-signed"},
        {"self-signed, another fingerprint pinned", &Certs::Self, false, "=valid",
         "failed:TLS certificate does not match the pinned fingerprint"},
        {"valid, another fingerprint pinned", &Certs::Valid, true, "=self",
         "failed:TLS certificate does not match the pinned fingerprint"},
        {"self-signed and pinned", &Certs::Self, false, "=self", "returned"},
        {"expired and pinned", &Certs::Expired, false, "=expired", "returned"},
        {"valid and pinned, lower case without colons", &Certs::Valid, false, "=valid-plain", "returned"},
        {"valid with the authority file", &Certs::Valid, true, "", "returned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TestPki::Cert& served = (*C).*(c.Served);
        test::Nginx nginx;
        ASSERT_TRUE(nginx.StartTls(served.CertFile, served.KeyFile)) << nginx.Error;
        ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
        Req.Tls.CaFile = c.CaFile ? C->Pki.CaFile() : "";
        Req.Tls.PinSha256 = c.Pin == "=self"      ? C->Self.Sha256
                            : c.Pin == "=valid"   ? C->Valid.Sha256
                            : c.Pin == "=expired" ? C->Expired.Sha256
                                                  : "";
        if (c.Pin == "=valid-plain") {
            std::string plain;
            for (const char ch : C->Valid.Sha256) {
                if (ch != ':') {
                    plain += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                }
            }
            Req.Tls.PinSha256 = plain;
        }
        const std::string pinned = c.Pin == "=self"      ? C->Self.Sha256
                                   : c.Pin == "=expired" ? C->Expired.Sha256
                                   : c.Pin.empty()       ? ""
                                                         : C->Valid.Sha256;
        const std::string trust = !pinned.empty()
                                      ? "TLS trust: only the certificate with SHA-256 fingerprint " + pinned
                                  : c.CaFile ? CaTrust + C->Pki.CaFile() + "\""
                                             : "TLS trust: the system's certificate authorities";
        Events.clear();
        EXPECT_EQ(c.Result, RunGet(nginx.HttpsUrl("status.test", "/status.htm")));
        EXPECT_EQ(trust, Events[0]);
        if (c.Result == "returned") {
            EXPECT_EQ(200, Last.StatusCode);
            EXPECT_EQ(Page(), Body.str());
        } else {
            EXPECT_EQ(404, Last.StatusCode);
            EXPECT_EQ(c.Result.substr(7), Last.ReasonPhrase);
            EXPECT_EQ((Strings{trust, "done:10 404", c.Result}), Outline()); // nothing stored
            EXPECT_TRUE(Commands().empty());                                 // nothing requested
        }
    }
}

// Catches trust settings that cannot be used being ignored (checking with less than was asked
// for) instead of failing the GET before any traffic.
TEST_F(Https, UnusableTrustSettingsFailAtOnce) {
    CannedServer server;
    QTemporaryDir dir;
    const std::string notPem = dir.path().toStdString() + "/not.pem";
    std::ofstream(notPem) << "no certificate here\n";
    const std::string fifo = dir.path().toStdString() + "/fifo.pem";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string big = dir.path().toStdString() + "/big.pem";
    std::filesystem::resize_file((std::ofstream(big), big), (1 << 20) + 1);
    struct Case {
        std::string Ca, Pin, Reason;
    } cases[] = {
        {dir.path().toStdString() + "/missing.pem", "",
         "Cannot read TLS certificate authority file \"" + dir.path().toStdString() + "/missing.pem\""},
        {notPem, "", "No certificate in TLS certificate authority file \"" + notPem + "\""},
        {"", "AB:CD", "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)"},
        {"", std::string(63, 'a') + "g",
         "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)"},
        {"", "sha256//abc=",
         "TLS pinned key \"sha256//abc=\" is not sha256// followed by a base64 SHA-256 hash (44 characters)"},
        {"", "sha256//" + std::string(43, 'A') + "=; AB:CD",
         "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)"},
        {"", " ; ", "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)"},
        // A FIFO, a device and a huge file: read without blocking the window, or not at all.
        {fifo, "", "Cannot read TLS certificate authority file \"" + fifo + "\": not a regular file"},
        {"/dev/zero", "", "Cannot read TLS certificate authority file \"/dev/zero\": not a regular file"},
        {big, "", "Cannot read TLS certificate authority file \"" + big + "\": larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        Req.Tls = {c.Ca, c.Pin};
        Events.clear();
        EXPECT_EQ("failed:" + c.Reason, RunGet("https://status.test:" + std::to_string(server.Port()) + "/"));
        EXPECT_EQ(404, Last.StatusCode);
        Settle();
        EXPECT_EQ((Strings{"failed:" + c.Reason, "done:10 404"}), Events);
    }
    EXPECT_EQ(0, server.Connections());
    EXPECT_TRUE(Res.Asked.empty());
}

// Catches an https page through a proxy sent as a plain proxied request, tunnel lines not
// reported like request lines, a lookup of the page's host by the client, or a refusal of the
// tunnel reported without the proxy's status and reason phrase.
TEST_F(Https, ThroughTinyproxyTunnel) {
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

// Catches a redirection that cannot cross from http to https, or one that keeps the scheme,
// port or trust of the address it came from; and the way back to plain http followed while an
// authority file or a pin is set (what they guard would then be read in the clear): refused with
// a plain reason, before any connection to the plain server.
TEST_F(Https, RedirectionsCrossToHttpsButNotBackWhileTrustIsSet) {
    struct Case {
        const char* Name;
        std::string Ca, Pin;
    } cases[] = {
        {"authority file", C->Pki.CaFile(), ""},
        {"key pin", "", C->Valid.KeyPin},
        {"certificate pin", "", C->Valid.Sha256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer plain, secure;
        ASSERT_TRUE(secure.UseTls(C->Valid.CertFile, C->Valid.KeyFile));
        const std::string secureUrl = "https://status.test:" + std::to_string(secure.Port());
        plain.Add(HttpResponse("302 Found", "", {"Location: " + secureUrl + "/next.htm"}));
        secure.Add(HttpResponse("301 Moved", "", {"Location: " + plain.Url("/last.htm")}));
        plain.Add(HttpResponse("200 OK", "last"));
        Req.Tls = {c.Ca, c.Pin};
        Events.clear();
        const std::string reason =
            "Redirection to plain http refused: a TLS pin or certificate authority file "
            "is set (" +
            plain.Url("/last.htm") + ")";
        EXPECT_EQ("failed:" + reason, RunGet(plain.Url("/first.htm")));
        EXPECT_EQ(404, Last.StatusCode);
        EXPECT_EQ(reason, Last.ReasonPhrase);
        Settle();
        const Strings outline = Outline();
        ASSERT_GE(outline.size(), 3u);
        EXPECT_EQ("location:" + secureUrl + "/next.htm", outline[0]);
        EXPECT_EQ("done:10 404", outline[outline.size() - 2]); // before the GET fails
        EXPECT_EQ("failed:" + reason, outline.back());
        EXPECT_TRUE(Body.str().empty());
        ASSERT_EQ(1, secure.Connections());
        EXPECT_EQ(0u, secure.Requests()[0].find("GET /next.htm HTTP/1.0\r\n"));
        EXPECT_NE(std::string::npos, secure.Requests()[0].find(
                                         "\r\nHost: status.test:" + std::to_string(secure.Port()) + "\r\n"));
        EXPECT_EQ(1, plain.Connections()); // the first request only
    }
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

struct PinCase {
    const char* Name;
    std::string Served;  // the certificate (or chain) file nginx sends
    std::string Key;     // its key file
    std::string Pins;    // the pin setting
    std::string Host;    // the name in the address
    std::string Result;  // "returned" or "failed:<reason>"
    std::string Matched; // the display log's pin line, for a GET that returned
};

// Catches pins taken the wrong way: a key pin that does not survive a renewal on the same key, a
// second pin (the next key) ignored, an intermediate's key not accepted, an intermediate's key
// accepted from a chain that does not lead to it (any server can send any public certificate),
// a chain pin that lets an expired or misnamed server certificate through, the old
// whole-certificate fingerprint no longer working, or a trust line that does not say which pin
// matched.
TEST_F(Https, PinsOnKeysAndCertificatesOfTheChain) {
    static PinCerts* P = nullptr;
    if (P == nullptr) {
        P = new PinCerts(C->Pki, C->Valid);
    }
    ASSERT_TRUE(P->Ok()) << C->Pki.Error;
    const std::string onLeaf = " on the server's certificate (status.test)";
    const std::string onMid = " on certificate 2 of the chain (Kelvane Test Intermediate mid)";
    const std::string none = "failed:TLS certificate chain holds none of the pinned keys";
    const PinCase cases[] = {
        {"leaf key", C->Valid.CertFile, C->Valid.KeyFile, C->Valid.KeyPin, "status.test", "returned",
         "TLS pin matched: " + C->Valid.KeyPin + onLeaf},
        {"renewed certificate, same key", P->Renewed.CertFile, P->Renewed.KeyFile, C->Valid.KeyPin,
         "status.test", "returned", "TLS pin matched: " + C->Valid.KeyPin + onLeaf},
        {"renewed certificate, old whole-certificate fingerprint", P->Renewed.CertFile, P->Renewed.KeyFile,
         C->Valid.Sha256, "status.test", "failed:TLS certificate does not match the pinned fingerprint", ""},
        {"old fingerprint form still works", C->Valid.CertFile, C->Valid.KeyFile, C->Valid.Sha256,
         "status.test", "returned", "TLS pin matched: " + C->Valid.Sha256 + onLeaf},
        {"two pins, the second matches", C->Valid.CertFile, C->Valid.KeyFile,
         C->Self.KeyPin + "; " + C->Valid.KeyPin, "status.test", "returned",
         "TLS pin matched: " + C->Valid.KeyPin + onLeaf},
        {"key pin and fingerprint mixed, comma", C->Valid.CertFile, C->Valid.KeyFile,
         C->Self.Sha256 + "," + C->Valid.KeyPin, "status.test", "returned",
         "TLS pin matched: " + C->Valid.KeyPin + onLeaf},
        {"no pin matches", C->Valid.CertFile, C->Valid.KeyFile, C->Self.KeyPin, "status.test", none, ""},
        {"self-signed, key pinned", C->Self.CertFile, C->Self.KeyFile, C->Self.KeyPin, "status.test",
         "returned", "TLS pin matched: " + C->Self.KeyPin + onLeaf},
        {"expired, key pinned", C->Expired.CertFile, C->Expired.KeyFile, C->Expired.KeyPin, "status.test",
         "returned", "TLS pin matched: " + C->Expired.KeyPin + onLeaf},
        {"intermediate's key", P->UnderMid.ChainFile, P->UnderMid.KeyFile, P->Mid.KeyPin, "status.test",
         "returned", "TLS pin matched: " + P->Mid.KeyPin + onMid},
        {"intermediate's key, server certificate for another name", P->UnderMid.ChainFile,
         P->UnderMid.KeyFile, P->Mid.KeyPin, "elsewhere.test",
         "failed:TLS certificate was issued for another host", ""},
        {"intermediate sent after a certificate it did not issue", P->ForgedChain, C->Valid.KeyFile,
         P->Mid.KeyPin, "status.test", none, ""},
        {"root's key, root not sent", C->Valid.CertFile, C->Valid.KeyFile, P->Root.KeyPin, "status.test",
         none, ""},
    };
    Res.Add("elsewhere.test", "127.0.0.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::Nginx nginx;
        ASSERT_TRUE(nginx.StartTls(c.Served, c.Key)) << nginx.Error;
        ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
        Req.Tls = {"", c.Pins};
        Events.clear();
        Body.str("");
        EXPECT_EQ(c.Result, RunGet(nginx.HttpsUrl(c.Host, "/status.htm")));
        ASSERT_FALSE(Events.empty());
        EXPECT_EQ(0u, Events[0].find("TLS trust: only ")) << Events[0];
        if (c.Result == "returned") {
            EXPECT_EQ(Page(), Body.str());
            ASSERT_GE(Events.size(), 2u);
            EXPECT_EQ(c.Matched, Events[1]);
        } else {
            EXPECT_EQ(404, Last.StatusCode);
            EXPECT_TRUE(Commands().empty()); // nothing requested
            EXPECT_TRUE(Body.str().empty());
        }
    }
}

// Catches a certificate whose only name is the address written as a DNS name accepted for an
// address given as an IP (only an IP name may match it), and a valid IP name refused.
TEST_F(Https, AnAddressGivenAsAnIpMatchesOnlyAnIpName) {
    static TestPki::Cert* dnsIp = nullptr;
    if (dnsIp == nullptr) {
        dnsIp = new TestPki::Cert(C->Pki.Issue("dnsonly", {"DNS:127.0.0.1"}));
    }
    ASSERT_TRUE(dnsIp->Ok) << C->Pki.Error;
    struct Case {
        const char* Name;
        const TestPki::Cert* Served;
        std::string Pin;
        std::string Result;
    } cases[] = {
        {"IP name", &C->Valid, "", "returned"},
        {"only a DNS name spelled as the address", dnsIp, "",
         "failed:TLS certificate was issued for another host"},
        {"DNS name spelled as the address, certificate pinned", dnsIp, dnsIp->KeyPin, "returned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::Nginx nginx;
        ASSERT_TRUE(nginx.StartTls(c.Served->CertFile, c.Served->KeyFile)) << nginx.Error;
        ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
        Req.Tls = {c.Pin.empty() ? C->Pki.CaFile() : "", c.Pin};
        EXPECT_EQ(c.Result, RunGet(nginx.HttpsUrl("127.0.0.1", "/status.htm")));
        EXPECT_EQ(c.Result == "returned" ? 200 : 404, Last.StatusCode);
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
TEST_F(Https, PageLoginAgainstNginx) {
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
TEST_F(Https, ProxyLoginAgainstTinyproxy) {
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
TEST_F(Https, DisplayLogOfALoginOverAPinnedConnection) {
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
