#pragma once
// The trust a TLS request uses, built from the client's TLS settings, and plain words for what a
// certificate check found.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <string>
#include <vector>

#include "fetch/core/Fingerprint.h"

namespace kel {

struct TlsSettings;

struct TlsTrust {
    QSslConfiguration Conf;       // TLS 1.2 or newer, peer verified
    std::vector<TlsPin> Pins;     // the pins; empty when none is set
    std::string Line;             // the display log's line saying which trust is used
    std::string Error;            // why the settings cannot be used; empty when they can
    QList<QSslCertificate> Extra; // the extra file's authorities, to go beside the system's
};

// The largest certificate authority file read (a full system bundle is a few hundred KiB).
inline constexpr qint64 MaxCaFileBytes = 1 << 20;

// The system's certificate authorities, with those of the extra authority file beside them; or,
// when pins are set, the pins (fetch/core/HttpRequest.h says what each accepts). With an extra
// file, CompleteTlsTrust must follow before the trust is used. The authority file is opened
// without blocking and read only when it is a regular file within MaxCaFileBytes, so that a FIFO
// or a device named there can never hold the window's thread.
TlsTrust MakeTlsTrust(const TlsSettings& settings);

// Reading the system's authorities as a list takes a good part of a second: it is done once per
// process, on a worker thread, so that the window never waits for it. True once they are in;
// the first call starts the reading.
bool SystemAuthoritiesReady();
// Puts the system's authorities beside the extra ones (waits for them if not yet in).
void CompleteTlsTrust(TlsTrust& trust);

// How the certificate chain a server sent stands against the pins. Found: a pin matched, on the
// server's own certificate (Leaf) or on a later one that each certificate before it is issued
// and signed by in turn. Line: the display log's line saying which pin matched, and on which
// certificate. Problem: the reason phrase when none did.
struct PinMatch {
    bool Found = false;
    bool Leaf = false;
    std::string Line;
    std::string Problem;
};
PinMatch MatchTlsPins(const std::vector<TlsPin>& pins, const QList<QSslCertificate>& chain);

// The SHA-256 of the certificate's SubjectPublicKeyInfo (DER), as a key pin holds it; empty when
// the certificate cannot be read.
QByteArray PublicKeySha256(const QSslCertificate& cert);

// True when the certificate names the IP address (host, an IP literal) among its IP names;
// a DNS name or a common name spelled like the address does not count.
bool CertificateNamesIp(const QSslCertificate& cert, const std::string& host);

// The reason phrase for a certificate the check refused. Several findings name the one an
// operator has to act on first: self-signed, unknown issuer, expired, not yet valid, another host.
std::string CertificateProblem(const QList<QSslError>& errors);

} // namespace kel
