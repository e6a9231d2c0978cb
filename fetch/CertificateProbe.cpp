/*
 * Reads the certificate chain an https server presents, either directly or through a proxy's
 * CONNECT tunnel, and turns each certificate into text facts; it also checks a saved PEM copy
 * against pins and writes such a copy. A probe moves through phases in order: trust setup (which
 * may wait for the system authorities), name lookup, TCP connect, an optional tunnel, then the TLS
 * handshake. Each socket signal, lookup answer and timer checks the current socket, phase or
 * Attempt, so leftovers from a dropped run do nothing. Finish hands the reading to the caller's
 * callback on a later turn of the event loop, and Busy stays true until then or until Cancel.
 */
#include "fetch/CertificateProbe.h"

#include "common/AtomicFile.h"
#include "common/SmallFile.h"
#include "fetch/TlsTrust.h"
#include "fetch/core/Fingerprint.h"
#include "fetch/core/ProxyTunnel.h"
#include "fetch/core/Request.h"
#include "fetch/core/Url.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kel {

namespace {

// An invalid date gives "(not given)". A valid one is shown in UTC as "yyyy-MM-dd HH:mm:ss" with "
// UTC" appended.
std::string Utc(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " UTC"
                       : std::string("(not given)");
}

// The names of a subject or issuer in the order the certificate stores them: "CN=..., O=...".
template <class Attributes, class Values>
std::string DistinguishedName(const Attributes& attributes, const Values& values) {
    // An attribute can carry several values, and each gets its own pair: attributes CN and O, with
    // O holding a and b, give "CN=x, O=a, O=b".
    std::string out;
    for (const QByteArray& a : attributes) {
        for (const QString& v : values(a)) {
            out += (out.empty() ? "" : ", ") + a.toStdString() + "=" + v.toStdString();
        }
    }
    // A certificate with no subject or issuer attributes gives the placeholder, never an empty
    // string.
    return out.empty() ? std::string("(no name)") : out;
}

} // namespace

// Only the URL, the proxy settings and the authority file are taken from the request; every other
// option keeps its default.
CertificateProbeOptions ProbeOptionsFor(const HttpRequest& request) {
    CertificateProbeOptions o;
    o.Url = request.URL;
    o.Proxy = request.Proxy;
    o.ProxyPort = request.ProxyPort;
    o.ProxyLogin = request.ProxyLogin;
    o.CaFile = request.Tls.CaFile;
    return o;
}

// A null certificate returns false and leaves f as it was. Otherwise f is reset first, so no field
// from an earlier description survives.
bool DescribeCertificate(const QSslCertificate& cert, CertificateFacts& f) {
    if (cert.isNull()) {
        return false;
    }
    f = CertificateFacts();
    f.Subject = DistinguishedName(cert.subjectInfoAttributes(),
                                  [&cert](const QByteArray& a) { return cert.subjectInfo(a); });
    f.Issuer = DistinguishedName(cert.issuerInfoAttributes(),
                                 [&cert](const QByteArray& a) { return cert.issuerInfo(a); });
    const QStringList cn = cert.subjectInfo(QSslCertificate::CommonName);
    // Only the first common name is kept, even if the subject holds several.
    f.CommonName = cn.isEmpty() ? std::string() : cn.first().toStdString();
    const auto names = cert.subjectAlternativeNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        // Only DNS and IP alternative names are collected; other kinds of entries are skipped.
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) {
            f.Names.push_back(it.value().toStdString());
        }
    }
    f.NotBefore = Utc(cert.effectiveDate());
    f.NotAfter = Utc(cert.expiryDate());
    f.NotBeforeUtc = cert.effectiveDate().toSecsSinceEpoch();
    f.NotAfterUtc = cert.expiryDate().toSecsSinceEpoch();
    const QByteArray whole = cert.digest(QCryptographicHash::Sha256);
    f.Sha256 = FormatFingerprint(std::string_view(whole.constData(), static_cast<size_t>(whole.size())));
    const QByteArray key = PublicKeySha256(cert);
    // With no key hash, KeyPin stays empty, so no key pin can ever match this certificate.
    if (!key.isEmpty()) {
        f.KeyPin =
            "sha256//" + Base64Encode(std::string_view(key.constData(), static_cast<size_t>(key.size())));
    }
    f.Pem = cert.toPem().toStdString();
    // Counts as self-issued only if subject and issuer list the same attributes in the same order
    // and their text is equal.
    f.SelfIssued = cert.subjectInfoAttributes() == cert.issuerInfoAttributes() && f.Subject == f.Issuer;
    return true;
}

bool DescribeCertificatePem(const std::string& pem, CertificateFacts& facts) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    // Only the first certificate in the PEM is described; any later ones are ignored.
    return !certs.isEmpty() && DescribeCertificate(certs.first(), facts);
}

// Pins that fail to parse count as no match. Otherwise one match is enough: a key pin is compared
// in its "sha256//" base64 form against KeyPin, and a certificate pin by its formatted fingerprint
// against Sha256.
bool PinsNameCertificate(const std::string& pins, const CertificateFacts& facts) {
    std::vector<TlsPin> list;
    std::string error;
    if (!ParseTlsPins(pins, list, error)) {
        return false;
    }
    for (const TlsPin& p : list) {
        if (p.What == TlsPin::Kind::Key ? "sha256//" + Base64Encode(p.Hash) == facts.KeyPin
                                        : FormatFingerprint(p.Hash) == facts.Sha256) {
            return true;
        }
    }
    return false;
}

// facts is replaced only when all three steps pass: the file is read within MaxPinnedCopyBytes,
// holds a certificate, and that certificate is one the pins name. why is written only when it is
// not null.
bool ReadPinnedCopy(const std::string& file, const std::string& pins, CertificateFacts& facts,
                    std::string* why) {
    const auto fail = [&why](const std::string& r) {
        if (why != nullptr) {
            *why = r;
        }
        return false;
    };
    const SmallFileRead copy =
        ReadSmallFile(file, static_cast<std::size_t>(MaxPinnedCopyBytes), FileHolds::Public);
    if (!copy.Ok()) {
        return fail(copy.Problem);
    }
    CertificateFacts read;
    if (!DescribeCertificatePem(copy.Bytes, read)) {
        return fail("no certificate in it");
    }
    if (!PinsNameCertificate(pins, read)) {
        return fail("it is not the pinned certificate");
    }
    facts = std::move(read);
    return true;
}

// Returns "" on success, otherwise the system's text for the error number returned by
// ReplaceFileBytes.
std::string WritePinnedCopy(const std::string& file, const CertificateFacts& facts) {
    if (facts.Pem.empty()) {
        return "no certificate to keep";
    }
    const int err = ReplaceFileBytes(file, facts.Pem);
    return err == 0 ? std::string() : std::string(std::strerror(err));
}

struct CertificateProbe::Impl {
    // The phases run in this order; Idle means no work is under way, so deadline and socket
    // handlers treat it as finished.
    enum class Phase { Idle, TrustWait, Resolving, Connecting, Tunnel, Handshake };

    explicit Impl(CertificateProbe& q) : Q(q) {
        Deadline.setSingleShot(true);
        TrustPoll.setSingleShot(true);
        QObject::connect(&Deadline, &QTimer::timeout, &Q, [this] { OnDeadline(); });
        QObject::connect(&TrustPoll, &QTimer::timeout, &Q, [this] { AfterTrustPoll(); });
    }

    CertificateProbe& Q;
    Phase Ph = Phase::Idle;
    uint64_t Attempt = 0; // changes with each Start and Cancel: late signals of an earlier one drop
    CertificateProbeOptions Opt;
    std::unique_ptr<Resolver> OwnResolver;
    // Either the resolver passed in the options or OwnResolver, which Lookup creates when none is
    // given.
    Resolver* Res = nullptr;
    // Only meaningful while Ph is Resolving; Drop cancels it in that phase alone.
    int LookupId = 0;
    UrlParts Url;
    bool ViaProxy = false;
    std::string ConnectHost;
    uint16_t ConnectPort = 0;
    std::vector<TlsPin> Pins;
    TlsTrust Trust;
    QSslSocket* Sock = nullptr;
    TunnelAnswer Tunnel;
    QList<QSslError> Errors;
    QList<QSslCertificate> Seen; // the chain as the certificate check saw it
    QTimer Deadline;
    QTimer TrustPoll;
    CertificateReading Out;
    std::function<void(const CertificateReading&)> Done;

    void Begin();
    void AfterTrustPoll();
    void Lookup();
    void OnLookup(uint64_t attempt, const LookupResult& r);
    void OnConnected();
    void ReadTunnelAnswer();
    void StartTls();
    void OnEncrypted();
    void OnSocketError(QAbstractSocket::SocketError e);
    void OnDeadline();
    void Fail(const std::string& why);
    void Finish();
    void Drop(); // ends the work under way: socket, lookup, timers
};

void CertificateProbe::Impl::Drop() {
    // Bumping Attempt first makes any queued completion or lookup answer captured earlier fail its
    // attempt check.
    ++Attempt;
    Deadline.stop();
    TrustPoll.stop();
    if (Ph == Phase::Resolving && Res != nullptr) {
        Res->Cancel(LookupId);
    }
    if (Sock != nullptr) {
        QSslSocket* s = std::exchange(Sock, nullptr);
        // Disconnecting before abort keeps the abort's own error and state signals from reaching
        // the handlers. deleteLater is used because Drop can run inside one of this socket's
        // signal handlers.
        QObject::disconnect(s, nullptr, &Q, nullptr);
        s->abort(); // nothing more goes out, not even a closure alert
        s->deleteLater();
    }
    Ph = Phase::Idle;
}

void CertificateProbe::Impl::Fail(const std::string& why) {
    Out.Ok = false;
    Out.Failure = why;
    // A failure never carries a partial chain.
    Out.Chain.clear();
    Finish();
}

// Hands the outcome over at the next turn of the event loop.
void CertificateProbe::Impl::Finish() {
    Drop();
    // Drop has already bumped Attempt, so this value is the current one. A Start or Cancel before
    // the queued call runs bumps it again, and the call then drops silently.
    const uint64_t attempt = Attempt;
    QMetaObject::invokeMethod(
        &Q,
        [this, attempt] {
            if (attempt != Attempt || !Done) {
                return;
            }
            // Done is cleared before it is called, so Busy is false inside the callback and a
            // Start made from it installs its own callback.
            auto done = std::exchange(Done, nullptr);
            done(Out);
        },
        Qt::QueuedConnection);
}

void CertificateProbe::Impl::Begin() {
    Url = SplitUrl(Opt.Url);
    // Host and port are filled in before any check, so even the early failures report which server
    // was meant.
    Out.Host = Url.Host;
    Out.Port = Url.Port;
    // A URL of only spaces and tabs counts as unset.
    if (Opt.Url.find_first_not_of(" \t") == std::string::npos) {
        Fail("No address is set: the certificate is read from the page's https address");
        return;
    }
    if (HasControlChar(Opt.Url)) {
        Fail("Invalid character in URL");
        return;
    }
    if (!Url.Error.empty()) {
        Fail(Url.Error);
        return;
    }
    if (Url.Scheme != "https") {
        Fail("Only an https address has a certificate to read; this address is " + Url.Scheme + " (" +
             MaskUrlPassword(Opt.Url) + ")");
        return;
    }
    if (Url.Host.empty()) {
        Fail("The address names no host");
        return;
    }
    // A proxy setting of only spaces means a direct connection.
    ViaProxy = Opt.Proxy.find_first_not_of(' ') != std::string::npos;
    if (ViaProxy) {
        const ProxyParts p = SplitProxy(Opt.Proxy, Opt.ProxyPort);
        if (!p.Error.empty()) {
            Fail("Proxy: " + p.Error);
            return;
        }
        ConnectHost = p.Host;
        ConnectPort = p.Port;
        Out.Via = "proxy " + HostAndPort(p.Host, p.Port);
    } else {
        ConnectHost = Url.Host;
        ConnectPort = Url.Port;
    }
    if (!QSslSocket::supportsSsl()) {
        Fail("TLS is not available on this system");
        return;
    }
    // The normal trust as the page fetch builds it without pins; an authority file that cannot
    // be used leaves the system's authorities, and says so.
    Trust = MakeTlsTrust(TlsSettings{Opt.CaFile, ""});
    if (!Trust.Error.empty()) {
        Out.TrustProblem = Trust.Error;
        Trust = MakeTlsTrust(TlsSettings{});
    }
    // Started before any wait, so the deadline covers every phase including TrustWait. It is at
    // least 1 ms, so a zero or negative setting still fires.
    Deadline.start(std::max(1, Opt.DeadlineMs));
    // Waiting is needed only when extra authorities must be merged with system ones not yet
    // loaded; readiness is polled every 10 ms.
    if (!Trust.Extra.isEmpty() && !SystemAuthoritiesReady()) {
        Ph = Phase::TrustWait;
        TrustPoll.start(10);
        return;
    }
    CompleteTlsTrust(Trust);
    Lookup();
}

void CertificateProbe::Impl::AfterTrustPoll() {
    if (Ph != Phase::TrustWait) {
        return;
    }
    if (!SystemAuthoritiesReady()) {
        TrustPoll.start(10);
        return;
    }
    CompleteTlsTrust(Trust);
    Lookup();
}

void CertificateProbe::Impl::Lookup() {
    // With no resolver given, a fresh system resolver is made for this run, replacing any earlier
    // own one.
    if (Res == nullptr) {
        OwnResolver = MakeSystemResolver();
        Res = OwnResolver.get();
    }
    Ph = Phase::Resolving;
    const uint64_t attempt = Attempt;
    // The captured attempt lets OnLookup ignore the answer to a lookup from a run that has since
    // been dropped.
    LookupId = Res->Lookup(ConnectHost, [this, attempt](const LookupResult& r) { OnLookup(attempt, r); });
}

void CertificateProbe::Impl::OnLookup(uint64_t attempt, const LookupResult& r) {
    if (attempt != Attempt || Ph != Phase::Resolving) {
        return;
    }
    Ph = Phase::Connecting; // the lookup is answered: nothing left to cancel
    if (r.Address.isNull()) {
        Fail(std::string(ViaProxy ? "Cannot find the proxy's host \"" : "Cannot find the host \"") +
             ConnectHost + "\"" + (r.ErrorText.empty() ? std::string() : ": " + r.ErrorText));
        return;
    }
    // Parented to the probe, so it is deleted along with the probe if Drop has not already
    // disposed of it.
    auto* s = new QSslSocket(&Q);
    Sock = s;
    QSslConfiguration conf = Trust.Conf;
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer); // to learn what the trust says; errors are then ignored
    s->setSslConfiguration(conf);
    // Each handler first checks that s is still Sock; the phase checks keep a connect or read
    // signal from acting outside its own step.
    QObject::connect(s, &QSslSocket::connected, &Q, [this, s] {
        if (s == Sock && Ph == Phase::Connecting) {
            OnConnected();
        }
    });
    QObject::connect(s, &QSslSocket::readyRead, &Q, [this, s] {
        if (s == Sock && Ph == Phase::Tunnel) {
            ReadTunnelAnswer();
        }
    });
    QObject::connect(s, &QSslSocket::sslErrors, &Q, [this, s](const QList<QSslError>& errors) {
        if (s != Sock) {
            return;
        }
        // Only reading: the chain is taken whatever the check found, and nothing is trusted.
        Errors = errors;
        Seen = s->peerCertificateChain();
        s->ignoreSslErrors();
    });
    QObject::connect(s, &QSslSocket::encrypted, &Q, [this, s] {
        if (s == Sock) {
            OnEncrypted();
        }
    });
    QObject::connect(s, &QSslSocket::errorOccurred, &Q, [this, s](QAbstractSocket::SocketError e) {
        if (s == Sock) {
            OnSocketError(e);
        }
    });
    // Goes to the looked-up address on the proxy's port or the URL's port, depending on ViaProxy.
    s->connectToHost(r.Address, ConnectPort);
}

void CertificateProbe::Impl::OnConnected() {
    if (!ViaProxy) {
        StartTls();
        return;
    }
    Ph = Phase::Tunnel;
    Tunnel = TunnelAnswer();
    // The proxy login header is added only when a user name is set; the CONNECT names the URL's
    // host and port over HTTP/1.1.
    const std::string login = Opt.ProxyLogin.User.empty()
                                  ? std::string()
                                  : BasicAuthorization(Opt.ProxyLogin.User, Opt.ProxyLogin.Password);
    const std::string text = RequestText(TunnelRequestLines(Url.Host, Url.Port, "1.1", "", login));
    Sock->write(text.data(), static_cast<qint64>(text.size()));
}

// The proxy's answer to CONNECT: 2xx opens the tunnel, anything else is its refusal.
void CertificateProbe::Impl::ReadTunnelAnswer() {
    // Read no further than the answer's header could reach: the server speaks only after our
    // handshake starts, so whatever follows the header is not ours to take.
    while (Ph == Phase::Tunnel && Sock != nullptr && Sock->bytesAvailable() > 0) {
        char c = 0;
        // A failed read just returns while still in Tunnel; the deadline then ends the probe.
        if (Sock->read(&c, 1) != 1) {
            return;
        }
        switch (Tunnel.Feed(std::string_view(&c, 1))) {
        // Waiting means the header is incomplete, so the loop takes the next byte.
        case TunnelAnswer::State::Waiting:
            break;
        case TunnelAnswer::State::Open:
            StartTls();
            return;
        case TunnelAnswer::State::Refused: {
            const ResponseHead& h = Tunnel.Head();
            Fail("Proxy refused the tunnel to " + HostAndPort(Url.Host, Url.Port) + ": " +
                 std::to_string(h.StatusCode) + (h.Reason.empty() ? "" : " " + h.Reason));
            return;
        }
        case TunnelAnswer::State::NotHttp:
            Fail("Proxy answered the tunnel request without a status line");
            return;
        case TunnelAnswer::State::Failed:
            Fail("Proxy's answer to the tunnel request: " + Tunnel.ErrorText());
            return;
        }
    }
}

void CertificateProbe::Impl::StartTls() {
    Ph = Phase::Handshake;
    // The verify name is the URL's host, not the proxy, so through a tunnel the server's own
    // certificate is checked.
    Sock->setPeerVerifyName(QString::fromStdString(Url.Host)); // checked, and sent as SNI
    Sock->startClientEncryption();
}

void CertificateProbe::Impl::OnEncrypted() {
    // Three fallbacks: the chain the socket now reports, else the one captured in sslErrors, else
    // the single peer certificate.
    QList<QSslCertificate> chain = Sock->peerCertificateChain();
    if (chain.isEmpty()) {
        chain = Seen;
    }
    if (chain.isEmpty() && !Sock->peerCertificate().isNull()) {
        chain = {Sock->peerCertificate()};
    }
    if (chain.isEmpty()) {
        Fail("The server at " + HostAndPort(Url.Host, Url.Port) + " sent no certificate");
        return;
    }
    // Ok means a chain was read, even an untrusted one; certificates that cannot be described are
    // left out.
    Out.Ok = true;
    for (const QSslCertificate& c : chain) {
        CertificateFacts f;
        if (DescribeCertificate(c, f)) {
            Out.Chain.push_back(std::move(f));
        }
    }
    // A problem with the authority file is kept ahead of the handshake's errors, so the first
    // cause is the one reported.
    if (Out.TrustProblem.empty()) {
        if (!Errors.isEmpty()) {
            Out.TrustProblem = CertificateProblem(Errors);
        } else if (IsIpLiteral(Url.Host) && !CertificateNamesIp(chain.first(), Url.Host)) {
            // As the page fetch holds it: an address is matched only by an IP name.
            Out.TrustProblem = "TLS certificate was issued for another host";
        }
    }
    Out.Trusted = Out.TrustProblem.empty();
    // Pins are matched only when some were given and all parsed; PinLine then holds the matching
    // line or the reason none matched.
    if (Out.PinsSet && Out.PinsError.empty()) {
        const PinMatch m = MatchTlsPins(Pins, chain);
        Out.PinsMatch = m.Found;
        Out.PinLine = m.Found ? m.Line : m.Problem;
    }
    Finish();
}

// Only errors in the connect, tunnel and handshake phases fail the probe. Errors in other phases
// are ignored, since before connect there is no socket and after Finish the socket is already
// dropped.
void CertificateProbe::Impl::OnSocketError(QAbstractSocket::SocketError e) {
    const std::string server = HostAndPort(Url.Host, Url.Port);
    const std::string text = Sock->errorString().toStdString();
    switch (Ph) {
    case Phase::Connecting:
        Fail(std::string(ViaProxy ? "Cannot connect to the proxy " : "Cannot connect to ") +
             HostAndPort(ConnectHost, ConnectPort) + ": " + text);
        return;
    case Phase::Tunnel:
        Fail(e == QAbstractSocket::RemoteHostClosedError
                 ? "Proxy closed the connection before the tunnel was set up"
                 : "Proxy connection failed before the tunnel was set up: " + text);
        return;
    case Phase::Handshake:
        Fail(e == QAbstractSocket::RemoteHostClosedError
                 ? "No TLS handshake with " + server + ": the server closed the connection"
                 : "No TLS handshake with " + server + " (is it an https port?): " + text);
        return;
    default:
        return;
    }
}

void CertificateProbe::Impl::OnDeadline() {
    // Whole seconds read as seconds, anything else as milliseconds: 15000 gives "15 seconds" and
    // 2500 gives "2500 ms".
    const std::string seconds = Opt.DeadlineMs % 1000 == 0
                                    ? std::to_string(Opt.DeadlineMs / 1000) + " seconds"
                                    : std::to_string(Opt.DeadlineMs) + " ms";
    const std::string server = HostAndPort(Url.Host, Url.Port);
    std::string what;
    switch (Ph) {
    case Phase::TrustWait:
        what = "the system's certificate authorities were not read in time";
        break;
    case Phase::Resolving:
        what = "the name \"" + ConnectHost + "\" was not looked up in time";
        break;
    case Phase::Connecting:
        what = "no connection to " + HostAndPort(ConnectHost, ConnectPort);
        break;
    case Phase::Tunnel:
        what = "the proxy did not answer the tunnel request";
        break;
    // Reached in Handshake; Idle cannot get here, because Drop stops the deadline.
    default:
        what = "the server at " + server + " did not complete the TLS handshake";
        break;
    }
    Fail("No certificate within " + seconds + ": " + what);
}

CertificateProbe::CertificateProbe(QObject* parent) : QObject(parent), D(std::make_unique<Impl>(*this)) {}

CertificateProbe::~CertificateProbe() {
    // Clearing Done first means the queued completion finds no callback and calls nothing.
    D->Done = nullptr;
    D->Drop();
}

void CertificateProbe::Start(const CertificateProbeOptions& options, const std::string& currentPins,
                             std::function<void(const CertificateReading&)> done) {
    // An earlier run is dropped and its callback discarded unseen, so only the newest caller hears
    // back.
    Cancel();
    D->Opt = options;
    D->Res = options.Lookup;
    D->Done = std::move(done);
    D->Out = CertificateReading();
    D->Errors.clear();
    D->Seen.clear();
    D->Pins.clear();
    // A pin text of only spaces and tabs leaves PinsSet false. Text that fails to parse keeps
    // PinsSet true, with PinsError set and no pins, so OnEncrypted skips matching.
    if (currentPins.find_first_not_of(" \t") != std::string::npos) {
        D->Out.PinsSet = true;
        if (!ParseTlsPins(currentPins, D->Pins, D->Out.PinsError)) {
            D->Pins.clear();
        }
    }
    D->Begin();
}

void CertificateProbe::Cancel() {
    D->Done = nullptr;
    D->Drop();
}

bool CertificateProbe::Busy() const {
    // True from Start until the callback is handed over, or until Cancel or destruction clears it.
    return D->Done != nullptr;
}

} // namespace kel
