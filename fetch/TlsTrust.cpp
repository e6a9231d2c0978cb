#include "fetch/TlsTrust.h"

#include "fetch/core/HttpRequest.h"
#include "fetch/core/Fingerprint.h"

#include <QFile>
#include <QSslCertificate>

#include <chrono>
#include <future>

namespace kel {

namespace {

std::shared_future<QList<QSslCertificate>>& SystemAuthorities() {
    static std::shared_future<QList<QSslCertificate>> list =
        std::async(std::launch::async, [] { return QSslConfiguration::systemCaCertificates(); }).share();
    return list;
}

} // namespace

TlsTrust MakeTlsTrust(const TlsSettings& settings) {
    TlsTrust t;
    t.Conf = QSslConfiguration::defaultConfiguration();
    t.Conf.setProtocol(QSsl::TlsV1_2OrLater);
    t.Conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!settings.PinSha256.empty()) {
        std::string pin;
        if (!ParseSha256Fingerprint(settings.PinSha256, pin)) {
            t.Error = "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)";
            return t;
        }
        t.Pin = QByteArray(pin.data(), static_cast<qsizetype>(pin.size()));
        t.Line = "TLS trust: only the certificate with SHA-256 fingerprint " + FormatFingerprint(pin);
        return t;
    }
    if (!settings.CaFile.empty()) {
        QFile f(QString::fromLocal8Bit(settings.CaFile.c_str()));
        if (!f.open(QIODevice::ReadOnly)) {
            t.Error = "Cannot read TLS certificate authority file \"" + settings.CaFile + "\"";
            return t;
        }
        const QList<QSslCertificate> extra = QSslCertificate::fromData(f.read(4 << 20), QSsl::Pem);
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
