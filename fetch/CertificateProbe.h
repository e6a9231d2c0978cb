#pragma once
// Reading the certificate chain an https server sends, for an operator who is about to pin it.
// The probe connects (directly, or through an HTTP proxy's CONNECT tunnel), completes the TLS
// handshake accepting whatever it is shown, keeps the chain, and closes: nothing but the
// handshake (and, through a proxy, the CONNECT request) is ever sent. Besides the chain it says
// what the normal trust of a page fetch (the system's authorities, with an extra authority file
// when one is set, and the host name) makes of it, and whether the pins now set match it.
// Everything runs on the event loop of the thread it lives on; the outcome comes back through
// that loop, never from inside Start.

#include "fetch/Resolver.h"
#include "fetch/core/HttpRequest.h"

#include <QObject>

#include <cstddef>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSslCertificate;

namespace kel {

// What to read, and how to reach it. Url, Proxy, ProxyPort and ProxyLogin are taken as the page
// fetch takes them (fetch/core/HttpRequest.h); CaFile is the extra authority file of the normal
// trust ("" for none). Only an https address has a certificate to read.
struct CertificateProbeOptions {
    std::string Url;
    std::string Proxy; // blank: no proxy
    std::string ProxyPort = "80";
    HttpLogin ProxyLogin; // sent with the CONNECT request, as the page fetch sends it
    std::string CaFile;
    int DeadlineMs = 15000; // the whole reading, lookups and tunnel included
    // Where host names are looked up; null: the system's resolver.
    Resolver* Lookup = nullptr;
};

// The options of the page fetch's request (its address, proxy, proxy login and authority file).
CertificateProbeOptions ProbeOptionsFor(const HttpRequest& request);

// One certificate of the chain, in the words and forms an operator reads and types.
struct CertificateFacts {
    std::string Subject;            // "CN=status.test, O=..." (the names in the order they are stored)
    std::string Issuer;             // the same for the issuer
    std::string CommonName;         // the subject's common name; "" when it has none
    std::vector<std::string> Names; // the alternative names: DNS names and IP addresses
    std::string NotBefore;          // "2026-12-14 19:20:00 UTC"
    std::string NotAfter;
    int64_t NotBeforeUtc = 0; // seconds since 1970 (UTC)
    int64_t NotAfterUtc = 0;
    std::string Sha256;      // the whole certificate's SHA-256 fingerprint, "AB:CD:..."
    std::string KeyPin;      // "sha256//" and the base64 SHA-256 of its public key, as TlsPinSha256 takes it
    std::string Pem;         // the certificate itself (public data), for keeping a copy
    bool SelfIssued = false; // subject and issuer are the same
};

// The facts of one certificate; false when it cannot be read (a null certificate).
bool DescribeCertificate(const QSslCertificate& cert, CertificateFacts& facts);
// The facts of the first certificate of a PEM text; false when it holds none.
bool DescribeCertificatePem(const std::string& pem, CertificateFacts& facts);

// The copy of the pinned certificate kept beside the settings file when the operator pins a key,
// so that a renewal can later be shown beside what was pinned. Public data only.
inline constexpr const char* PinnedCertificateFileName = "kelvane-pinned-certificate.pem";
inline constexpr long MaxPinnedCopyBytes = 64 * 1024;

// True when one of the pins (a TlsPinSha256 text) is the certificate's key pin or fingerprint.
bool PinsNameCertificate(const std::string& pins, const CertificateFacts& facts);

// The kept copy, read when it is a regular file within MaxPinnedCopyBytes (opened without
// waiting) that holds a certificate one of the pins names: true with facts set; false when it is
// missing, unreadable or of another key (why says which, for the trace of a curious reader).
bool ReadPinnedCopy(const std::string& file, const std::string& pins, CertificateFacts& facts,
                    std::string* why = nullptr);
// Writes the certificate's PEM as the kept copy, replacing the file whole or not at all: "" or
// the reason it could not be written.
std::string WritePinnedCopy(const std::string& file, const CertificateFacts& facts);

// What the reading came to.
struct CertificateReading {
    bool Ok = false;
    std::string Failure; // when not Ok: one plain line saying why
    std::string Host;    // the page's host and port, as the certificate should name them
    uint16_t Port = 0;
    std::string Via; // "" when direct, else "proxy <host>:<port>"
    // As the server sent it: its own certificate first.
    std::vector<CertificateFacts> Chain;
    // The normal trust: Trusted, else the reason phrase the page fetch would fail with ("TLS
    // certificate is self-signed", "... from an unknown issuer", "... has expired", "... was
    // issued for another host", ...).
    bool Trusted = false;
    std::string TrustProblem;
    // The pins given to Start: PinsSet when there were any; PinsMatch when one of them matches
    // the chain as the page fetch would match it; PinLine says which, or why none does;
    // PinsError when the text is no valid pin list.
    bool PinsSet = false;
    bool PinsMatch = false;
    std::string PinLine;
    std::string PinsError;
};

class CertificateProbe : public QObject {
    Q_OBJECT
public:
    explicit CertificateProbe(QObject* parent = nullptr);
    ~CertificateProbe() override;

    // Starts reading; done is called once, later, through the event loop, unless Cancel comes
    // first. currentPins is a pin list as TlsPinSha256 holds it ("" for none). A reading under
    // way is cancelled first.
    void Start(const CertificateProbeOptions& options, const std::string& currentPins,
               std::function<void(const CertificateReading&)> done);
    // Ends the reading under way at once; its done is never called.
    void Cancel();
    bool Busy() const;

private:
    struct Impl;
    std::unique_ptr<Impl> D;
};

} // namespace kel
