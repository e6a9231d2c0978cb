#pragma once
// The trust a TLS request uses, built from the client's TLS settings, and plain words for what a
// certificate check found.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <string>

namespace kel {

struct TlsSettings;

struct TlsTrust {
    QSslConfiguration Conf;       // TLS 1.2 or newer, peer verified
    QByteArray Pin;               // SHA-256 of the one certificate accepted; empty when none is pinned
    std::string Line;             // the display log's line saying which trust is used
    std::string Error;            // why the settings cannot be used; empty when they can
    QList<QSslCertificate> Extra; // the extra file's authorities, to go beside the system's
};

// The system's certificate authorities, with those of the extra authority file beside them; or,
// when a fingerprint is pinned, that one certificate alone, whatever its issuer or expiry. With
// an extra file, CompleteTlsTrust must follow before the trust is used.
TlsTrust MakeTlsTrust(const TlsSettings& settings);

// Reading the system's authorities as a list takes a good part of a second: it is done once per
// process, on a worker thread, so that the window never waits for it. True once they are in;
// the first call starts the reading.
bool SystemAuthoritiesReady();
// Puts the system's authorities beside the extra ones (waits for them if not yet in).
void CompleteTlsTrust(TlsTrust& trust);

// The reason phrase for a certificate the check refused. Several findings name the one an
// operator has to act on first: self-signed, unknown issuer, expired, not yet valid, another host.
std::string CertificateProblem(const QList<QSslError>& errors);

} // namespace kel
