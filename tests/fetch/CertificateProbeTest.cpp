// Reading a server's certificate chain for pinning, all on 127.0.0.1: scripted TLS servers with
// certificates made by openssl (self-signed, expired, for another host), nginx sending a chain
// from a private authority, tinyproxy tunnelling to it, and servers that refuse, hang or speak
// plain http. Test host names resolve through the table resolver only.
#include "fetch/CertificateProbe.h"
#include "fetch/HttpCli.h"
#include "fetch/TlsTrust.h"
#include "fetch/core/Fingerprint.h"

#include "testsupport/net/CannedServer.h"
#include "testsupport/net/SuiteCerts.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::TestPki;

struct Certs {
    TestPki Pki;
    TestPki::Cert Self, Expired, OtherHost, Mid, UnderMid, Loopback;
    Certs() {
        Self = Pki.SelfSigned("self", {"status.test"});
        Expired = Pki.Issue("expired", {"status.test"}, "20200101000000Z", "20200201000000Z");
        OtherHost = Pki.Issue("other", {"other.test"});
        Mid = Pki.Intermediate("mid");
        UnderMid = Pki.IssueUnder(Mid, "undermid", {"status.test", "127.0.0.1"});
        Loopback = Pki.Issue("loopback", {"127.0.0.1"});
    }
    bool Ok() const { return Self.Ok && Expired.Ok && OtherHost.Ok && Mid.Ok && UnderMid.Ok && Loopback.Ok; }
};

std::string ReadText(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class CertificateProbeTest : public kel::test::SuiteCerts<Certs> {
protected:

    void SetUp() override {
        ASSERT_TRUE(C->Ok()) << C->Pki.Error;
        Res.Add("status.test", "127.0.0.1");
        Res.AddFailure("nowhere.test", 1, "Host not found");
        Opt.Lookup = &Res;
        Opt.DeadlineMs = 5000;
    }

    // Reads the certificate and waits for the outcome (the test fails rather than hangs).
    CertificateReading Read(const std::string& url, const std::string& pins = "") {
        Opt.Url = url;
        CertificateReading got;
        bool done = false;
        QEventLoop loop;
        bool inside = true;
        Probe.Start(Opt, pins, [&](const CertificateReading& r) {
            EXPECT_FALSE(inside) << "the outcome came from inside Start";
            got = r;
            done = true;
            loop.quit();
        });
        inside = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(20000);
        if (!done) {
            loop.exec();
        }
        EXPECT_TRUE(done) << "no outcome for " << url;
        return got;
    }

    // A scripted TLS server on 127.0.0.1 with the certificate, holding each connection open.
    std::unique_ptr<CannedServer> TlsServer(const TestPki::Cert& cert, int connections = 1) {
        auto s = std::make_unique<CannedServer>();
        EXPECT_TRUE(s->UseTls(cert.CertFile, cert.KeyFile));
        for (int i = 0; i < connections; ++i) {
            s->Add(CannedReply::Hang());
        }
        return s;
    }

    std::string StatusUrl(const CannedServer& s) const {
        return "https://status.test:" + std::to_string(s.Port()) + "/";
    }

    test::TableResolver Res;
    CertificateProbeOptions Opt;
    CertificateProbe Probe;
};


// Catches facts read from the wrong certificate or in the wrong form (a pin the page fetch would
// not take, a fingerprint other than openssl's), anything sent to the server beyond the
// handshake, and a pin that the page fetch then refuses.
TEST_F(CertificateProbeTest, SelfSignedServerGivesItsFactsAndAPinTheFetchAccepts) {
    auto server = TlsServer(C->Self);
    server->Add(test::HttpResponse("200 OK", "pinned page"));
    const CertificateReading r = Read(StatusUrl(*server));
    ASSERT_TRUE(r.Ok) << r.Failure;
    EXPECT_EQ("status.test", r.Host);
    EXPECT_EQ(server->Port(), r.Port);
    ASSERT_EQ(1u, r.Chain.size());
    const CertificateFacts& leaf = r.Chain[0];
    EXPECT_EQ("CN=status.test", leaf.Subject);
    EXPECT_EQ("CN=status.test", leaf.Issuer);
    EXPECT_TRUE(leaf.SelfIssued);
    EXPECT_EQ((std::vector<std::string>{"status.test"}), leaf.Names);
    EXPECT_EQ(C->Self.KeyPin, leaf.KeyPin);
    EXPECT_EQ(C->Self.Sha256, leaf.Sha256);
    const QSslCertificate served(QByteArray::fromStdString(ReadText(C->Self.CertFile)), QSsl::Pem);
    const QByteArray key = PublicKeySha256(served);
    EXPECT_EQ("sha256//" + Base64Encode(std::string_view(key.constData(), static_cast<size_t>(key.size()))),
              leaf.KeyPin);
    EXPECT_EQ(served.toPem().toStdString(), leaf.Pem);
    // Made "30 days from now" by openssl: within a few minutes of now.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(leaf.NotBeforeUtc), 600.0);
    EXPECT_NEAR(static_cast<double>(now + 30 * 86400), static_cast<double>(leaf.NotAfterUtc), 600.0);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(leaf.NotAfterUtc)
                      .toUTC()
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                      .toStdString() +
                  " UTC",
              leaf.NotAfter);
    EXPECT_FALSE(r.Trusted);
    EXPECT_EQ("TLS certificate is self-signed", r.TrustProblem);
    EXPECT_FALSE(r.PinsSet);

    ASSERT_EQ(1, server->Connections());
    EXPECT_EQ("", server->Requests()[0]); // nothing but the handshake

    HttpCli cli(Res);
    HttpRequest req;
    req.URL = StatusUrl(*server);
    req.Tls.PinSha256 = leaf.KeyPin;
    req.Timeout = 5;
    std::ostringstream body;
    req.RcvdStream = &body;
    try {
        const HttpResult got = cli.Get(req);
        EXPECT_EQ(200, got.StatusCode);
    } catch (const HttpGetError& e) {
        ADD_FAILURE() << "the fetch refused the pin read: " << e.what();
    }
    EXPECT_EQ("pinned page", body.str());
}

// Catches the normal trust's verdict taken from the wrong findings (an expired certificate
// reported only as from an unknown issuer once its authority is known, a certificate for another
// name passed), and a chain cut to the server's own certificate.
TEST_F(CertificateProbeTest, NormalTrustVerdicts) {
    struct Case {
        const char* Name;
        const TestPki::Cert* Served;
        bool WithAuthority;
        std::string Problem; // "" for trusted
    };
    const Case cases[] = {
        {"expired, authority unknown", &C->Expired, false, "TLS certificate from an unknown issuer"},
        {"expired, authority known", &C->Expired, true, "TLS certificate has expired"},
        {"another host", &C->OtherHost, true, "TLS certificate was issued for another host"},
        {"self-signed, an authority file set", &C->Self, true, "TLS certificate is self-signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = TlsServer(*c.Served);
        Opt.CaFile = c.WithAuthority ? C->Pki.CaFile() : "";
        const CertificateReading r = Read(StatusUrl(*server));
        ASSERT_TRUE(r.Ok) << r.Failure;
        EXPECT_EQ(c.Problem, r.TrustProblem);
        EXPECT_EQ(c.Problem.empty(), r.Trusted);
        ASSERT_EQ(1u, r.Chain.size());
        EXPECT_EQ(c.Served->KeyPin, r.Chain[0].KeyPin);
    }
    auto expired = TlsServer(C->Expired);
    const CertificateReading r = Read(StatusUrl(*expired));
    ASSERT_EQ(1u, r.Chain.size());
    EXPECT_EQ("2020-01-01 00:00:00 UTC", r.Chain[0].NotBefore);
    EXPECT_EQ("2020-02-01 00:00:00 UTC", r.Chain[0].NotAfter);
    EXPECT_EQ("CN=Kelvane Test Authority", r.Chain[0].Issuer);
}

// Catches a chain cut to its first certificate or out of order, a private authority's chain
// passed without its authority, and one refused with it.
TEST_F(CertificateProbeTest, ChainFromAPrivateAuthority) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->UnderMid.ChainFile, C->UnderMid.KeyFile)) << nginx.Error;
    const std::string url = nginx.HttpsUrl("status.test", "/");
    CertificateReading r = Read(url);
    ASSERT_TRUE(r.Ok) << r.Failure;
    ASSERT_EQ(2u, r.Chain.size());
    EXPECT_EQ("CN=status.test", r.Chain[0].Subject);
    EXPECT_EQ("CN=Kelvane Test Intermediate mid", r.Chain[0].Issuer);
    EXPECT_EQ("CN=Kelvane Test Intermediate mid", r.Chain[1].Subject);
    EXPECT_EQ("CN=Kelvane Test Authority", r.Chain[1].Issuer);
    EXPECT_EQ(C->UnderMid.KeyPin, r.Chain[0].KeyPin);
    EXPECT_EQ(C->Mid.KeyPin, r.Chain[1].KeyPin);
    EXPECT_FALSE(r.Chain[0].SelfIssued);
    EXPECT_EQ("TLS certificate from an unknown issuer", r.TrustProblem);

    Opt.CaFile = C->Pki.CaFile();
    r = Read(url);
    ASSERT_TRUE(r.Ok) << r.Failure;
    EXPECT_TRUE(r.Trusted) << r.TrustProblem;
    EXPECT_EQ("", r.TrustProblem);
}

// Catches the set pins judged otherwise than the page fetch judges them: a key pin or fingerprint
// of the server's certificate missed, the intermediate's key (a chain that really leads to it)
// missed, another key taken, or a pin text that is no pin passed as a mismatch.
TEST_F(CertificateProbeTest, SetPinsMatchOrNot) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->UnderMid.ChainFile, C->UnderMid.KeyFile)) << nginx.Error;
    const std::string url = nginx.HttpsUrl("status.test", "/");
    struct Case {
        const char* Name;
        std::string Pins;
        bool Match;
        std::string Line;
        std::string Error;
    };
    const Case cases[] = {
        {"the server's key", C->UnderMid.KeyPin, true,
         "TLS pin matched: " + C->UnderMid.KeyPin + " on the server's certificate (status.test)", ""},
        {"the server's fingerprint among others", C->Self.KeyPin + "; " + C->UnderMid.Sha256, true,
         "TLS pin matched: " + C->UnderMid.Sha256 + " on the server's certificate (status.test)", ""},
        {"the intermediate's key", C->Mid.KeyPin, true,
         "TLS pin matched: " + C->Mid.KeyPin +
             " on certificate 2 of the chain (Kelvane Test Intermediate mid)",
         ""},
        {"another key", C->Self.KeyPin, false, "TLS certificate chain holds none of the pinned keys", ""},
        {"no pin", "sha256//short", false, "",
         "TLS pinned key \"sha256//short\" is not sha256// followed by a base64 SHA-256 hash (44 "
         "characters)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const CertificateReading r = Read(url, c.Pins);
        ASSERT_TRUE(r.Ok) << r.Failure;
        EXPECT_TRUE(r.PinsSet);
        EXPECT_EQ(c.Match, r.PinsMatch);
        EXPECT_EQ(c.Line, r.PinLine);
        EXPECT_EQ(c.Error, r.PinsError);
        EXPECT_EQ(2u, r.Chain.size());
    }
}

// Catches a tunnel not asked for (the handshake sent to the proxy itself), the page's host looked
// up by the desk instead of the proxy, and a proxy's refusal reported without its status.
TEST_F(CertificateProbeTest, ThroughTinyproxyTunnel) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.StartTls(C->Loopback.CertFile, C->Loopback.KeyFile)) << nginx.Error;
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("ConnectPort " + std::to_string(nginx.Port) + "\n")) << proxy.Error;
    Opt.Proxy = "127.0.0.1";
    Opt.ProxyPort = std::to_string(proxy.Port);
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port) + "/";
    Opt.CaFile = C->Pki.CaFile();
    CertificateReading r = Read(url);
    ASSERT_TRUE(r.Ok) << r.Failure;
    ASSERT_EQ(1u, r.Chain.size());
    EXPECT_EQ(C->Loopback.KeyPin, r.Chain[0].KeyPin);
    EXPECT_TRUE(r.Trusted) << r.TrustProblem;
    EXPECT_EQ("proxy 127.0.0.1:" + std::to_string(proxy.Port), r.Via);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Res.Asked);

    test::TinyProxy refusing;
    ASSERT_TRUE(refusing.Start("ConnectPort 1\n")) << refusing.Error;
    Opt.ProxyPort = std::to_string(refusing.Port);
    r = Read(url);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(0u,
              r.Failure.find("Proxy refused the tunnel to 127.0.0.1:" + std::to_string(nginx.Port) + ": 403"))
        << r.Failure;
    EXPECT_TRUE(r.Chain.empty());
}

// Catches a failure that hangs, comes back as a reading, or says nothing an operator can act on:
// each ends with one line naming what went wrong.
TEST_F(CertificateProbeTest, FailuresComeBackAsOneLine) {
    CannedServer closed;
    closed.StopListening();
    CannedServer hanging; // takes the connection, never answers the handshake
    hanging.Add(CannedReply::Hang());
    CannedServer plain; // answers in plain http at once
    CannedReply http = CannedReply::Raw(test::HttpResponse("200 OK", "plain"));
    http.WaitForRequest = false;
    plain.Add(http);
    const std::string closedPort = std::to_string(closed.Port());
    struct Case {
        const char* Name;
        std::string Url;
        int DeadlineMs;
        std::string Failure; // the line's start
    };
    const Case cases[] = {
        {"plain http address", "http://status.test/", 5000,
         "Only an https address has a certificate to read; this address is http (http://status.test/)"},
        {"no address", "  ", 5000, "No address is set"},
        {"bad port", "https://status.test:99999/", 5000, "Invalid port"},
        {"no such host", "https://nowhere.test/", 5000,
         "Cannot find the host \"nowhere.test\": Host not found"},
        {"refused", "https://status.test:" + closedPort + "/", 5000,
         "Cannot connect to status.test:" + closedPort + ": "},
        {"no handshake", "https://status.test:" + std::to_string(hanging.Port()) + "/", 300,
         "No certificate within 300 ms: the server at status.test:" + std::to_string(hanging.Port()) +
             " did not complete the TLS handshake"},
        {"not TLS", "https://status.test:" + std::to_string(plain.Port()) + "/", 5000,
         "No TLS handshake with status.test:" + std::to_string(plain.Port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Opt.DeadlineMs = c.DeadlineMs;
        const CertificateReading r = Read(c.Url);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(0u, r.Failure.find(c.Failure)) << r.Failure;
        EXPECT_EQ(std::string::npos, r.Failure.find('\n')) << r.Failure;
        EXPECT_TRUE(r.Chain.empty());
    }
}

// Catches a cancelled reading that still reports, or a lookup left running after it.
TEST_F(CertificateProbeTest, CancelledReadingNeverReports) {
    Res.Never = true;
    bool called = false;
    Opt.Url = "https://status.test/";
    Probe.Start(Opt, "", [&](const CertificateReading&) { called = true; });
    EXPECT_TRUE(Probe.Busy());
    Probe.Cancel();
    EXPECT_FALSE(Probe.Busy());
    EXPECT_EQ(1, Res.Cancelled);
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace kel
