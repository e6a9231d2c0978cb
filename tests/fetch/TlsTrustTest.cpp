// The TLS trust and its checks: the trust built from the settings (authorities, an authority
// file, pins) and the judging of a server's certificates during and after the handshake, first as
// plain functions over certificates the test makes with openssl, then through the client against
// nginx and scripted TLS servers on 127.0.0.1 (which certificates are accepted, in what words a
// refusal comes, pins on keys and on the chain, an address given as an IP, the way back to plain
// http). Test host names resolve through the table resolver only.
#include "fetch/TlsTrust.h"
#include "fetch/HttpCli.h"
#include "fetch/core/Fingerprint.h"

#include "tests/fetch/HttpsFixture.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/RealServers.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslError>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kel {
namespace {

using test::CannedServer;
using test::CaTrust;
using test::Certs;
using test::HttpResponse;
using test::Page;
using test::Strings;
using test::TestPki;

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

class TlsTrustTest : public test::Https {
protected:
    // The certificates of the pin cases, made at the first test that needs them.
    const PinCerts* Chains() {
        static PinCerts* made = nullptr;
        if (made == nullptr) {
            made = new PinCerts(C->Pki, C->Valid);
        }
        return made;
    }

    // The certificates of a PEM file: the first one, or all of a chain file.
    static QList<QSslCertificate> Read(const std::string& file) {
        return QSslCertificate::fromPath(QString::fromStdString(file));
    }
    static QSslCertificate One(const std::string& file) {
        const QList<QSslCertificate> all = Read(file);
        return all.isEmpty() ? QSslCertificate() : all.first();
    }
    static std::vector<TlsPin> Pins(const std::string& text) {
        std::vector<TlsPin> pins;
        std::string error;
        EXPECT_TRUE(ParseTlsPins(text, pins, error)) << error;
        return pins;
    }
};

// Catches a pin standing in for more than it should during the handshake: a pin on an issuer that
// also waves through an expired or misnamed server certificate, findings kept although the
// server's own certificate is pinned, findings dropped without a pin, a pinned chain not matched
// when the socket has not handed the chain over yet (the first finding's certificate is then
// taken), and a refusal in other words than the one an operator acts on first.
TEST_F(TlsTrustTest, HandshakeFindingsAgainstThePins) {
    const PinCerts* P = Chains();
    ASSERT_TRUE(P->Ok()) << C->Pki.Error;
    const QSslCertificate self = One(C->Self.CertFile);
    const QList<QSslCertificate> underMid = Read(P->UnderMid.ChainFile);
    ASSERT_FALSE(self.isNull());
    ASSERT_EQ(2, underMid.size());
    using E = QSslError::SslError;
    struct Case {
        const char* Name;
        std::string Pins;
        QList<QSslCertificate> Chain;
        std::vector<E> Findings; // each on the chain's first certificate (or the self-signed one)
        bool Ignore;
        std::string Problem;
        std::string Matched; // the pin line, when Ignore
    } cases[] = {
        {"no pins: the findings stand",
         "",
         {self},
         {E::SelfSignedCertificate},
         false,
         "TLS certificate is self-signed",
         ""},
        {"no pins: the first thing to act on is named",
         "",
         {self},
         {E::HostNameMismatch, E::CertificateExpired, E::SelfSignedCertificate},
         false,
         "TLS certificate is self-signed",
         ""},
        {"the server's own certificate pinned: expired, misnamed, self-signed all accepted",
         C->Self.KeyPin,
         {self},
         {E::SelfSignedCertificate, E::CertificateExpired, E::HostNameMismatch},
         true,
         "",
         "TLS pin matched: " + C->Self.KeyPin + " on the server's certificate (status.test)"},
        {"pinned, chain not handed over yet: the finding's certificate",
         C->Self.Sha256,
         {},
         {E::SelfSignedCertificate},
         true,
         "",
         "TLS pin matched: " + C->Self.Sha256 + " on the server's certificate (status.test)"},
        {"the intermediate pinned stands in for the authorities",
         P->Mid.KeyPin,
         underMid,
         {E::UnableToGetLocalIssuerCertificate, E::CertificateUntrusted},
         true,
         "",
         "TLS pin matched: " + P->Mid.KeyPin +
             " on certificate 2 of the chain (Kelvane Test Intermediate mid)"},
        {"the intermediate pinned, server certificate expired",
         P->Mid.KeyPin,
         underMid,
         {E::UnableToGetLocalIssuerCertificate, E::CertificateExpired},
         false,
         "TLS certificate has expired",
         ""},
        {"the intermediate pinned, server certificate for another host",
         P->Mid.KeyPin,
         underMid,
         {E::HostNameMismatch},
         false,
         "TLS certificate was issued for another host",
         ""},
        {"no pin in the chain",
         C->Self.KeyPin,
         underMid,
         {E::UnableToGetLocalIssuerCertificate},
         false,
         "TLS certificate chain holds none of the pinned keys",
         ""},
        {"no fingerprint in the chain",
         C->Self.Sha256,
         underMid,
         {E::UnableToGetLocalIssuerCertificate},
         false,
         "TLS certificate does not match the pinned fingerprint",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QSslCertificate on = c.Chain.isEmpty() ? self : c.Chain.first();
        QList<QSslError> findings;
        for (const E e : c.Findings) {
            findings.push_back(QSslError(e, on));
        }
        const HandshakeVerdict v =
            JudgeHandshakeFindings(c.Pins.empty() ? std::vector<TlsPin>{} : Pins(c.Pins), c.Chain, findings);
        EXPECT_EQ(c.Ignore, v.Ignore);
        EXPECT_EQ(c.Problem, v.Problem);
        EXPECT_EQ(c.Matched, v.Matched.Line);
        EXPECT_EQ(c.Ignore, v.Matched.Found);
    }
}

// Catches a connection used after the handshake although no pin is in the chain it showed, a pin
// matched during the handshake looked for again (its line lost), and an address given as an IP
// accepted on a DNS name spelled like it (or refused on its IP name) unless the server's own
// certificate is pinned.
TEST_F(TlsTrustTest, EstablishedPeerChecks) {
    const PinCerts* P = Chains();
    ASSERT_TRUE(P->Ok()) << C->Pki.Error;
    const QSslCertificate valid = One(C->Valid.CertFile);
    const QSslCertificate dnsIp = One(P->DnsIp.CertFile);
    const QList<QSslCertificate> underMid = Read(P->UnderMid.ChainFile);
    ASSERT_EQ(2, underMid.size());
    PinMatch leaf;
    leaf.Found = leaf.Leaf = true;
    leaf.Line = "matched on the leaf during the handshake";
    PinMatch upper;
    upper.Found = true;
    upper.Line = "matched further up during the handshake";
    struct Case {
        const char* Name;
        std::string Pins;
        PinMatch Before;
        QList<QSslCertificate> Chain;
        std::string Host;
        std::string Problem;
        std::string Line; // the matched pin's line afterwards
    } cases[] = {
        {"no pins, a host name", "", {}, {valid}, "status.test", "", ""},
        {"no pins, an IP name", "", {}, {valid}, "127.0.0.1", "", ""},
        {"no pins, only a DNS name spelled as the address",
         "",
         {},
         {dnsIp},
         "127.0.0.1",
         "TLS certificate was issued for another host",
         ""},
        {"pinned key found in the chain now",
         P->Mid.KeyPin,
         {},
         underMid,
         "status.test",
         "",
         "TLS pin matched: " + P->Mid.KeyPin +
             " on certificate 2 of the chain (Kelvane Test Intermediate mid)"},
        {"pinned key not in the chain",
         C->Self.KeyPin,
         {},
         underMid,
         "status.test",
         "TLS certificate chain holds none of the pinned keys",
         ""},
        {"matched during the handshake: kept",
         C->Self.KeyPin,
         leaf,
         {dnsIp},
         "127.0.0.1",
         "",
         "matched on the leaf during the handshake"},
        {"matched further up: the address still needs an IP name",
         P->Mid.KeyPin,
         upper,
         {dnsIp},
         "127.0.0.1",
         "TLS certificate was issued for another host",
         "matched further up during the handshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PinMatch matched = c.Before;
        EXPECT_EQ(c.Problem, CheckEstablishedPeer(c.Pins.empty() ? std::vector<TlsPin>{} : Pins(c.Pins),
                                                  matched, c.Chain, c.Chain.first(), c.Host));
        EXPECT_EQ(c.Line, matched.Line);
    }
}

// Catches a failed handshake reported without what the certificate check found (which is what an
// operator acts on), or a server's close told apart from the socket's own words wrongly; and a
// blank pin or authority file setting taken as set, which would refuse every way back to http.
TEST_F(TlsTrustTest, HandshakeRefusalAndTheWayBackToPlainHttp) {
    EXPECT_EQ("TLS certificate is self-signed",
              HandshakeRefusal("TLS certificate is self-signed", true, "x"));
    EXPECT_EQ("TLS handshake refused: the server closed the connection", HandshakeRefusal("", true, "x"));
    EXPECT_EQ("TLS handshake refused: wrong version number",
              HandshakeRefusal("", false, "wrong version number"));
    const struct {
        TlsSettings Settings;
        bool Refuses;
    } cases[] = {
        {{"", ""}, false},
        {{" \t", " "}, false},
        {{C->Pki.CaFile(), ""}, true},
        {{"", C->Valid.KeyPin}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Settings.CaFile + "|" + c.Settings.PinSha256);
        EXPECT_EQ(c.Refuses, TrustRefusesPlainHttp(c.Settings));
    }
    EXPECT_EQ("Redirection to plain http refused: a TLS pin or certificate authority file is set "
              "(http://me:***@status.test/x)",
              PlainHttpRedirectRefusal("http://me:secret@status.test/x"));
}

// Catches an authority file read although pins are set (the pins alone decide, so a broken file
// beside them must not fail the GET), and the trust line not saying which pins or which file.
TEST_F(TlsTrustTest, WhatTheTrustIsBuiltFrom) {
    const std::string missing = C->Pki.CaFile() + ".missing";
    const struct {
        const char* Name;
        TlsSettings Settings;
        std::string Line;
        std::string Error;
        size_t Pins;
        qsizetype Extra;
    } cases[] = {
        {"nothing set", {"", ""}, "TLS trust: the system's certificate authorities", "", 0, 0},
        {"an authority file", {C->Pki.CaFile(), ""}, CaTrust + C->Pki.CaFile() + "\"", "", 0, 1},
        {"an authority file that cannot be read",
         {missing, ""},
         "",
         "Cannot read TLS certificate authority file \"" + missing +
             "\": cannot be opened (No such file or "
             "directory)",
         0,
         0},
        {"a pin beside a missing authority file",
         {missing, C->Valid.Sha256},
         "TLS trust: only the certificate with SHA-256 fingerprint " + C->Valid.Sha256,
         "",
         1,
         0},
        {"two pins",
         {"", C->Valid.KeyPin + "; " + C->Self.Sha256},
         "TLS trust: only a certificate chain holding a pinned key or certificate: " + C->Valid.KeyPin +
             ", " + C->Self.Sha256,
         "",
         2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TlsTrust t = MakeTlsTrust(c.Settings);
        EXPECT_EQ(c.Line, t.Error.empty() ? t.Line : "");
        EXPECT_EQ(c.Error, t.Error);
        EXPECT_EQ(c.Pins, t.Pins.size());
        EXPECT_EQ(c.Extra, t.Extra.size());
    }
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
TEST_F(TlsTrustTest, TrustDecidesWhichCertificatesAreAccepted) {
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
TEST_F(TlsTrustTest, UnusableTrustSettingsFailAtOnce) {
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
         "Cannot read TLS certificate authority file \"" + dir.path().toStdString() +
             "/missing.pem\": cannot be opened (No such file or directory)"},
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
        {big, "", "Cannot read TLS certificate authority file \"" + big + "\": larger than 1 MiB"},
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

// Catches a redirection that cannot cross from http to https, or one that keeps the scheme,
// port or trust of the address it came from; and the way back to plain http followed while an
// authority file or a pin is set (what they guard would then be read in the clear): refused with
// a plain reason, before any connection to the plain server.
TEST_F(TlsTrustTest, RedirectionsCrossToHttpsButNotBackWhileTrustIsSet) {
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
TEST_F(TlsTrustTest, PinsOnKeysAndCertificatesOfTheChain) {
    const PinCerts* P = Chains();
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
TEST_F(TlsTrustTest, AnAddressGivenAsAnIpMatchesOnlyAnIpName) {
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

} // namespace
} // namespace kel
