/*
 * Decides which TLS servers a fetch trusts and words each refusal. MakeTlsTrust turns the settings
 * into a TlsTrust holding either pins parsed from PinSha256, extra authorities from a CA file, or
 * the system authorities alone. CompleteTlsTrust later merges the extra authorities with the
 * system list, which is loaded once on a background thread. JudgeHandshakeFindings turns the
 * certificate errors found into a verdict on whether they are ignored because a pin matched, and
 * CheckEstablishedPeer then requires a pin not yet matched and an IP name for an IP host.
 * MatchTlsPins matches pins by whole-certificate or public-key SHA-256 and accepts one above the
 * server's certificate only through verified links.
 */
#include "fetch/TlsTrust.h"

#include "common/SmallFile.h"
#include "fetch/core/Fingerprint.h"
#include "fetch/core/HttpRequest.h"
#include "fetch/core/Url.h"

#include <QCryptographicHash>

#include <QHostAddress>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <future>
#include <memory>

namespace kel {

namespace {

// The first call starts loading the system authorities on another thread; the shared_future lets
// every later caller poll or wait on that one result.
std::shared_future<QList<QSslCertificate>>& SystemAuthorities() {
    static std::shared_future<QList<QSslCertificate>> list =
        std::async(std::launch::async, [] { return QSslConfiguration::systemCaCertificates(); }).share();
    return list;
}

struct X509Free {
    // Frees the certificate when an X509Ptr goes out of scope.
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ToX509(const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 returns null when the DER does not parse, and callers check for that.
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

// The child names the parent as its issuer and carries the parent's signature.
bool IssuedAndSignedBy(X509* child, X509* parent) {
    // X509_check_issued compares the child's issuer with the parent's subject and key identifiers;
    // only then is the signature checked.
    if (X509_check_issued(parent, child) != X509_V_OK) {
        return false;
    }
    // get0: the key stays owned by the parent and is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(parent);
    // X509_verify returns 1 only for a valid signature; 0 and negative results both mean no link.
    return key != nullptr && X509_verify(child, key) == 1;
}

std::string CommonName(const QSslCertificate& cert) {
    const QStringList cn = cert.subjectInfo(QSslCertificate::CommonName);
    // The first common name is used, and a certificate without one gets a fixed text for the log.
    return cn.isEmpty() ? std::string("no common name") : cn.first().toStdString();
}

} // namespace

QByteArray PublicKeySha256(const QSslCertificate& cert) {
    const X509Ptr x = ToX509(cert);
    // An empty result matches no key pin, since MatchTlsPins skips empty hashes.
    if (!x) {
        return {};
    }
    unsigned char* der = nullptr;
    // i2d allocates der and returns its length; der is freed with OPENSSL_free once hashed.
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &der);
    if (n <= 0) {
        return {};
    }
    const QByteArray hash = QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(der), n),
                                                     QCryptographicHash::Sha256);
    OPENSSL_free(der);
    return hash;
}

bool CertificateNamesIp(const QSslCertificate& cert, const std::string& host) {
    const QHostAddress want(QString::fromStdString(host));
    // A host that is not an IP address has no IP name to match.
    if (want.isNull()) {
        return false;
    }
    const auto names = cert.subjectAlternativeNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        // Only IP address entries count; a DNS entry spelled like the address is never compared.
        if (it.key() == QSsl::IpAddressEntry && QHostAddress(it.value()).isEqual(want)) {
            return true;
        }
    }
    return false;
}

PinMatch MatchTlsPins(const std::vector<TlsPin>& pins, const QList<QSslCertificate>& chain) {
    PinMatch m;
    std::vector<X509Ptr> parsed; // the chain read by OpenSSL as far as needed, for the links
    // Certificates are tried from the server's own at index 0 upward, each against every pin; the
    // first accepted match is returned.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QSslCertificate& cert = chain[i];
        const QByteArray whole = cert.digest(QCryptographicHash::Sha256);
        const QByteArray key = PublicKeySha256(cert);
        for (const TlsPin& pin : pins) {
            const QByteArray want(pin.Hash.data(), static_cast<qsizetype>(pin.Hash.size()));
            // A key pin is compared with the public-key hash, and a certificate pin with the hash
            // of the whole DER certificate.
            const QByteArray& have = pin.What == TlsPin::Kind::Key ? key : whole;
            if (have.isEmpty() || have != want) {
                continue;
            }
            const std::string which = i == 0 ? std::string("the server's certificate")
                                             : "certificate " + std::to_string(i + 1) + " of the chain";
            if (i > 0) {
                // A certificate further up counts only when the chain really leads to it: the
                // server could send any public certificate beside its own.
                while (static_cast<qsizetype>(parsed.size()) <= i) {
                    parsed.push_back(ToX509(chain[static_cast<qsizetype>(parsed.size())]));
                }
                bool linked = true;
                // Example: a pin on chain[2] needs chain[0] issued and signed by chain[1], and
                // chain[1] by chain[2]; a certificate that does not parse breaks the link.
                for (qsizetype k = 0; k < i && linked; ++k) {
                    linked =
                        parsed[k] && parsed[k + 1] && IssuedAndSignedBy(parsed[k].get(), parsed[k + 1].get());
                }
                if (!linked) {
                    // A pin on an unlinked certificate is skipped, but a later certificate or pin
                    // may still match.
                    continue;
                }
            }
            m.Found = true;
            // Leaf tells callers that the server's own certificate was pinned, which waives its
            // other checks.
            m.Leaf = i == 0;
            m.Line = "TLS pin matched: " + pin.Text + " on " + which + " (" + CommonName(cert) + ")";
            return m;
        }
    }
    // The refusal text depends on whether any key pin was given.
    bool keys = false;
    for (const TlsPin& pin : pins) {
        keys = keys || pin.What == TlsPin::Kind::Key;
    }
    m.Problem = keys ? "TLS certificate chain holds none of the pinned keys"
                     : "TLS certificate does not match the pinned fingerprint";
    return m;
}

TlsTrust MakeTlsTrust(const TlsSettings& settings) {
    TlsTrust t;
    t.Conf = QSslConfiguration::defaultConfiguration();
    // Only TLS 1.2 or later is allowed, and the peer's certificate is verified.
    t.Conf.setProtocol(QSsl::TlsV1_2OrLater);
    t.Conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A pin setting of only spaces and tabs counts as no pin; any other pin setting takes
    // precedence, and the CA file is not read.
    if (settings.PinSha256.find_first_not_of(" \t") != std::string::npos) {
        // On a parse failure t.Error holds the reason and t.Line stays empty.
        if (!ParseTlsPins(settings.PinSha256, t.Pins, t.Error)) {
            return t;
        }
        // A single certificate pin gets its own wording; key pins or several pins are listed after
        // the general wording.
        if (t.Pins.size() == 1 && t.Pins[0].What == TlsPin::Kind::Certificate) {
            t.Line = "TLS trust: only the certificate with SHA-256 fingerprint " + t.Pins[0].Text;
        } else {
            t.Line = "TLS trust: only a certificate chain holding a pinned key or certificate: ";
            for (size_t i = 0; i < t.Pins.size(); ++i) {
                // Example: pins A and B end the line with "A, B".
                t.Line += (i > 0 ? ", " : "") + t.Pins[i].Text;
            }
        }
        return t;
    }
    if (!settings.CaFile.empty()) {
        const SmallFileRead file =
            ReadSmallFile(settings.CaFile, static_cast<std::size_t>(MaxCaFileBytes), FileHolds::Public);
        if (!file.Ok()) {
            t.Error =
                "Cannot read TLS certificate authority file \"" + settings.CaFile + "\": " + file.Problem;
            return t;
        }
        const QList<QSslCertificate> extra =
            QSslCertificate::fromData(QByteArray::fromStdString(file.Bytes), QSsl::Pem);
        if (extra.isEmpty()) {
            t.Error = "No certificate in TLS certificate authority file \"" + settings.CaFile + "\"";
            return t;
        }
        // Extra is merged with the system list only later, by CompleteTlsTrust, so this call does
        // not wait for the background load.
        t.Extra = extra;
        t.Line = "TLS trust: the system's certificate authorities and those in \"" + settings.CaFile + "\"";
        return t;
    }
    t.Line = "TLS trust: the system's certificate authorities";
    return t;
}

bool TrustRefusesPlainHttp(const TlsSettings& settings) {
    // Either setting, ignoring spaces and tabs, forbids plain http.
    return settings.PinSha256.find_first_not_of(" \t") != std::string::npos ||
           settings.CaFile.find_first_not_of(" \t") != std::string::npos;
}

std::string PlainHttpRedirectRefusal(const std::string& location) {
    return "Redirection to plain http refused: a TLS pin or certificate authority file is set (" +
           MaskUrlPassword(location) + ")";
}

bool SystemAuthoritiesReady() {
    // A zero wait only polls: true once the background load has finished.
    return SystemAuthorities().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void CompleteTlsTrust(TlsTrust& trust) {
    // Without extra authorities the configuration is left to Qt's own loading.
    if (!trust.Extra.isEmpty()) {
        // Setting the list ends Qt's loading of the system's authorities on demand: they are
        // listed here with the extra ones.
        trust.Conf.setCaCertificates(SystemAuthorities().get() + trust.Extra);
        // Cleared so a second call does nothing.
        trust.Extra.clear();
    }
}

std::string CertificateProblem(const QList<QSslError>& errors) {
    // Every finding is collected first, and one message is then chosen by a fixed priority.
    bool selfSigned = false, unknownIssuer = false, expired = false, notYet = false, otherHost = false;
    std::string other;
    for (const QSslError& e : errors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            selfSigned = true;
            break;
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            unknownIssuer = true;
            break;
        case QSslError::CertificateExpired:
            expired = true;
            break;
        case QSslError::CertificateNotYetValid:
            notYet = true;
            break;
        case QSslError::HostNameMismatch:
            otherHost = true;
            break;
        case QSslError::NoError:
            break;
        default:
            // Only the text of the first unrecognised error is kept.
            if (other.empty()) {
                other = e.errorString().toStdString();
            }
            break;
        }
    }
    // Example: findings of an expired certificate and a self-signed one give the self-signed
    // message, since it is checked first.
    if (selfSigned) {
        return "TLS certificate is self-signed";
    }
    if (unknownIssuer) {
        return "TLS certificate from an unknown issuer";
    }
    if (expired) {
        return "TLS certificate has expired";
    }
    if (notYet) {
        return "TLS certificate is not yet valid";
    }
    if (otherHost) {
        return "TLS certificate was issued for another host";
    }
    // An empty list, or one holding only NoError, gives "no reason given".
    return "TLS certificate refused: " + (other.empty() ? std::string("no reason given") : other);
}

HandshakeVerdict JudgeHandshakeFindings(const std::vector<TlsPin>& pins, QList<QSslCertificate> chain,
                                        const QList<QSslError>& findings) {
    HandshakeVerdict v;
    // Without pins the verdict only names the problem, and Ignore stays false.
    if (pins.empty()) {
        v.Problem = CertificateProblem(findings);
        return v;
    }
    // When no chain is passed, the certificate of the first finding is matched as the server's
    // certificate.
    if (chain.isEmpty() && !findings.isEmpty() && !findings.first().certificate().isNull()) {
        chain = {findings.first().certificate()};
    }
    const PinMatch m = MatchTlsPins(pins, chain);
    if (!m.Found) {
        v.Problem = m.Problem;
        return v;
    }
    if (!m.Leaf) {
        // A pin further up the chain stands in for the authorities only: the server's
        // certificate must still be valid and name the host.
        QList<QSslError> rest;
        for (const QSslError& e : findings) {
            switch (e.error()) {
            // Only issuer and trust findings are dropped; a self-signed server certificate,
            // expiry, a host mismatch and any other finding stay.
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::CertificateUntrusted:
                break;
            default:
                rest.push_back(e);
            }
        }
        if (!rest.isEmpty()) {
            v.Problem = CertificateProblem(rest);
            return v;
        }
    }
    // The pinned certificate or key (on the server's own certificate: whatever its issuer,
    // expiry or names), or a pinned authority with nothing else found.
    v.Ignore = true;
    // Matched carries the match, so a caller passing it on to CheckEstablishedPeer gets no second
    // match done there.
    v.Matched = m;
    return v;
}

std::string CheckEstablishedPeer(const std::vector<TlsPin>& pins, PinMatch& matched,
                                 const QList<QSslCertificate>& chain, const QSslCertificate& peer,
                                 const std::string& host) {
    // An empty result means the peer is accepted.
    if (!pins.empty() && !matched.Found) {
        // The chain passed the authorities' check; a pin must still be in it.
        const PinMatch m = MatchTlsPins(pins, chain);
        if (!m.Found) {
            return m.Problem;
        }
        matched = m;
    }
    // An address given as an IP is matched only by an IP name of the certificate (a DNS name
    // spelled like the address is no such name), unless the certificate itself is pinned.
    if (!(matched.Found && matched.Leaf) && IsIpLiteral(host) && !CertificateNamesIp(peer, host)) {
        return "TLS certificate was issued for another host";
    }
    return {};
}

std::string HandshakeRefusal(const std::string& certProblem, bool serverClosed,
                             const std::string& socketText) {
    // A certificate problem found earlier wins over the socket's own error text.
    if (!certProblem.empty()) {
        return certProblem;
    }
    // A server that closed the connection gets a fixed message; otherwise the socket's error text
    // is appended.
    return serverClosed ? std::string("TLS handshake refused: the server closed the connection")
                        : "TLS handshake refused: " + socketText;
}

} // namespace kel
