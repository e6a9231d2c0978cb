#pragma once
// The trust a TLS request uses, built from the client's TLS settings, and the checks of the
// certificates a server sends against it: during the handshake (the authorities' findings, the
// pins) and once it is done (a pin in the chain, the names of an address given as an IP), with
// plain words for what they found. Plain functions over Qt's certificate values: the client and
// the certificate probe hold the sockets.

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
// file, CompleteTlsTrust must follow before the trust is used. The authority file is read by the
// program's small-file reader (common/SmallFile.h): opened without blocking and read only when it
// is a regular file within MaxCaFileBytes, so that a FIFO or a device named there can never hold
// the window's thread. Error: "Cannot read TLS certificate authority file \"<path>\": <why>" (the
// reader's why: "not a regular file", "larger than 1 MiB", "cannot be opened (...)"), or "No
// certificate in TLS certificate authority file \"<path>\"", or the pin list's problem.
TlsTrust MakeTlsTrust(const TlsSettings& settings);

// True when the settings guard what an https page sends (a pin or an authority file is set): a
// redirection from it to plain http would let it be read in the clear, and is refused.
bool TrustRefusesPlainHttp(const TlsSettings& settings);
// The reason phrase of that refusal; location is shown with its password masked.
std::string PlainHttpRedirectRefusal(const std::string& location);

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

// What the certificate check during the handshake comes to, given the pins, the chain the server
// sent and what the authorities' check found.
struct HandshakeVerdict {
    bool Ignore = false; // the findings are to be ignored: a pin stands in for them
    PinMatch Matched;    // the pin that does, when Ignore
    std::string Problem; // otherwise the reason phrase, for when the handshake fails
};
// Without pins the findings stand (Problem). A pin on the server's own certificate accepts it
// whatever its issuer, expiry or names; a pin further up the chain stands in for the authorities
// only, so the server's certificate must still be valid and name the host. chain may be empty
// (the socket has not got it yet): the certificate of the first finding is then taken.
HandshakeVerdict JudgeHandshakeFindings(const std::vector<TlsPin>& pins, QList<QSslCertificate> chain,
                                        const QList<QSslError>& findings);

// Once the handshake is done: with pins, a chain that passed the authorities' check must still
// hold one (when none matched during the handshake, matched is set from chain); and an address
// given as an IP (host) must be among the IP names of the server's certificate (peer) unless
// that certificate is itself pinned. "" when the connection may carry the request, else the
// reason phrase.
std::string CheckEstablishedPeer(const std::vector<TlsPin>& pins, PinMatch& matched,
                                 const QList<QSslCertificate>& chain, const QSslCertificate& peer,
                                 const std::string& host);

// The reason phrase of a handshake that failed: what the certificate check found (certProblem)
// when it found anything, else "TLS handshake refused: the server closed the connection" or
// "TLS handshake refused: <socketText>".
std::string HandshakeRefusal(const std::string& certProblem, bool serverClosed,
                             const std::string& socketText);

} // namespace kel
