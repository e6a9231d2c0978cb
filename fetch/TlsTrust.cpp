#include "fetch/TlsTrust.h"

#include "fetch/core/Fingerprint.h"
#include "fetch/core/HttpRequest.h"

#include <QCryptographicHash>

#include <QHostAddress>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

std::shared_future<QList<QSslCertificate>>& SystemAuthorities() {
    static std::shared_future<QList<QSslCertificate>> list =
        std::async(std::launch::async, [] { return QSslConfiguration::systemCaCertificates(); }).share();
    return list;
}

// Reads the authority file into pem: "" or the reason phrase. Opened without blocking (a FIFO
// would hold the open until a writer came), read only when it is a regular file within the
// limit.
std::string ReadCaFile(const std::string& path, QByteArray& pem) {
    const std::string named = "TLS certificate authority file \"" + path + "\"";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return "Cannot read " + named;
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return "Cannot read " + named + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "Cannot read " + named + ": not a regular file";
    }
    if (st.st_size > MaxCaFileBytes) {
        return "Cannot read " + named + ": larger than " + std::to_string(MaxCaFileBytes) + " bytes";
    }
    pem.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    while (got < pem.size()) {
        const ssize_t n = ::read(fd, pem.data() + got, static_cast<size_t>(pem.size() - got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return "Cannot read " + named + ": " + std::strerror(errno);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got > st.st_size) {
        return "Cannot read " + named + ": it grew while being read";
    }
    pem.resize(got);
    return {};
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ToX509(const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

// The child names the parent as its issuer and carries the parent's signature.
bool IssuedAndSignedBy(X509* child, X509* parent) {
    if (X509_check_issued(parent, child) != X509_V_OK) {
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(parent);
    return key != nullptr && X509_verify(child, key) == 1;
}

std::string CommonName(const QSslCertificate& cert) {
    const QStringList cn = cert.subjectInfo(QSslCertificate::CommonName);
    return cn.isEmpty() ? std::string("no common name") : cn.first().toStdString();
}

} // namespace

QByteArray PublicKeySha256(const QSslCertificate& cert) {
    const X509Ptr x = ToX509(cert);
    if (!x) {
        return {};
    }
    unsigned char* der = nullptr;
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
    if (want.isNull()) {
        return false;
    }
    const auto names = cert.subjectAlternativeNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.key() == QSsl::IpAddressEntry && QHostAddress(it.value()).isEqual(want)) {
            return true;
        }
    }
    return false;
}

PinMatch MatchTlsPins(const std::vector<TlsPin>& pins, const QList<QSslCertificate>& chain) {
    PinMatch m;
    std::vector<X509Ptr> parsed; // the chain read by OpenSSL as far as needed, for the links
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QSslCertificate& cert = chain[i];
        const QByteArray whole = cert.digest(QCryptographicHash::Sha256);
        const QByteArray key = PublicKeySha256(cert);
        for (const TlsPin& pin : pins) {
            const QByteArray want(pin.Hash.data(), static_cast<qsizetype>(pin.Hash.size()));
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
                for (qsizetype k = 0; k < i && linked; ++k) {
                    linked =
                        parsed[k] && parsed[k + 1] && IssuedAndSignedBy(parsed[k].get(), parsed[k + 1].get());
                }
                if (!linked) {
                    continue;
                }
            }
            m.Found = true;
            m.Leaf = i == 0;
            m.Line = "TLS pin matched: " + pin.Text + " on " + which + " (" + CommonName(cert) + ")";
            return m;
        }
    }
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
    t.Conf.setProtocol(QSsl::TlsV1_2OrLater);
    t.Conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (settings.PinSha256.find_first_not_of(" \t") != std::string::npos) {
        if (!ParseTlsPins(settings.PinSha256, t.Pins, t.Error)) {
            return t;
        }
        if (t.Pins.size() == 1 && t.Pins[0].What == TlsPin::Kind::Certificate) {
            t.Line = "TLS trust: only the certificate with SHA-256 fingerprint " + t.Pins[0].Text;
        } else {
            t.Line = "TLS trust: only a certificate chain holding a pinned key or certificate: ";
            for (size_t i = 0; i < t.Pins.size(); ++i) {
                t.Line += (i > 0 ? ", " : "") + t.Pins[i].Text;
            }
        }
        return t;
    }
    if (!settings.CaFile.empty()) {
        QByteArray pem;
        t.Error = ReadCaFile(settings.CaFile, pem);
        if (!t.Error.empty()) {
            return t;
        }
        const QList<QSslCertificate> extra = QSslCertificate::fromData(pem, QSsl::Pem);
        if (extra.isEmpty()) {
            t.Error = "No certificate in TLS certificate authority file \"" + settings.CaFile + "\"";
            return t;
        }
        t.Extra = extra;
        t.Line = "TLS trust: the system's certificate authorities and those in \"" + settings.CaFile + "\"";
        return t;
    }
    t.Line = "TLS trust: the system's certificate authorities";
    return t;
}

bool SystemAuthoritiesReady() {
    return SystemAuthorities().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void CompleteTlsTrust(TlsTrust& trust) {
    if (!trust.Extra.isEmpty()) {
        // Setting the list ends Qt's loading of the system's authorities on demand: they are
        // listed here with the extra ones.
        trust.Conf.setCaCertificates(SystemAuthorities().get() + trust.Extra);
        trust.Extra.clear();
    }
}

std::string CertificateProblem(const QList<QSslError>& errors) {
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
            if (other.empty()) {
                other = e.errorString().toStdString();
            }
            break;
        }
    }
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
    return "TLS certificate refused: " + (other.empty() ? std::string("no reason given") : other);
}

} // namespace kel
