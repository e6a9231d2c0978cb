#include "fetch/HttpCli.h"

#include "common/PlatformError.h"
#include "common/Text.h"
#include "fetch/TlsTrust.h"
#include "fetch/core/DocName.h"
#include "fetch/core/Fingerprint.h"
#include "fetch/core/Logins.h"
#include "fetch/core/ProxyTunnel.h"
#include "fetch/core/Request.h"
#include "fetch/core/ResponseParser.h"
#include "fetch/core/Url.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

// The protocol trace: off unless enabled, e.g. QT_LOGGING_RULES="kelvane.http.debug=true".
Q_LOGGING_CATEGORY(LcHttp, "kelvane.http", QtCriticalMsg)

namespace kel {

namespace {

// What the socket may hold unread (over TLS, each of its encrypted and decrypted sides). Measured
// against curl over TLS on loopback, 1 MiB with a quarter of it handled per turn reads faster and
// blocks the window less than 4 MiB with 1 MiB per turn.
constexpr qint64 ReadBufferSize = 1 << 20;
constexpr size_t ReadChunk = 256 * 1024;
constexpr qint64 ReadPerTurn = ReadChunk; // body bytes handled before the event loop gets a turn

struct SocketErrorInfo {
    int Code;
    const char* Text;
    bool Local; // the connection could not be started at all
};

// Socket errors as errno codes and texts.
SocketErrorInfo MapSocketError(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return {ECONNREFUSED, "Connection refused", false};
    case QAbstractSocket::RemoteHostClosedError:
        return {ECONNRESET, "Connection reset by peer", false};
    case QAbstractSocket::HostNotFoundError:
        return {EHOSTUNREACH, "No route to host", false};
    case QAbstractSocket::SocketTimeoutError:
        return {ETIMEDOUT, "Connection timed out", false};
    case QAbstractSocket::NetworkError:
        return {ENETUNREACH, "Network is unreachable", false};
    case QAbstractSocket::SocketAccessError:
        return {EACCES, "Permission denied", true};
    case QAbstractSocket::SocketResourceError:
        return {EMFILE, "Too many open files", true};
    case QAbstractSocket::UnsupportedSocketOperationError:
        return {EAFNOSUPPORT, "Address family not supported by protocol", true};
    case QAbstractSocket::AddressInUseError:
        return {EADDRINUSE, "Address already in use", true};
    case QAbstractSocket::SocketAddressNotAvailableError:
        return {EADDRNOTAVAIL, "Cannot assign requested address", true};
    default:
        return {EIO, "Input/output error", false};
    }
}

bool IsSetCookie(std::string_view line) {
    return StartsWithAsciiNoCase(line, "set-cookie:");
}

} // namespace

struct HttpCli::Impl : ResponseSink {
    Impl(HttpCli& q, Resolver& r, std::function<int64_t()> clock) : Q(q), Res(r), Clock(std::move(clock)) {}

    // How one Get ended, kept apart from the client so that a later request does not blur it.
    struct Outcome {
        bool Ended = false;
        bool Failed = false;
        bool DoneHandled = false;
        bool ReturnAtOnce = false; // Get returns first; OnRequestDone is posted as it returns
        bool Quiet = false;        // OnRequestDone is never delivered
        uint16_t ErrCode = 0;
        std::string Reason;
        QEventLoop* Wait = nullptr; // the loop of the Get waiting for this outcome, while it does

        bool Over() const { return Ended && (DoneHandled || ReturnAtOnce || Quiet); }
        void Wake() const {
            if (Wait != nullptr) {
                Wait->quit(); // returns as soon as any loop nested above it has returned
            }
        }
    };

    // Where the request stands. One GET runs Starting, then for each attempt (the request and
    // each redirection's) [TrustWait] Resolving Connecting Connected [Tunnel] [Handshake
    // Encrypted] Sending Response [Document], and is Idle again once it has ended. Connected and
    // Encrypted are signals of the socket that the next turn of Pump takes up.
    enum class Phase {
        Idle,       // no request under way
        Starting,   // the address and the settings are being checked
        TrustWait,  // https: the system's certificate authorities are still loading
        Resolving,  // the name lookup of the server, or of the proxy, is under way
        Connecting, // the socket is connecting
        Connected,  // the connection is made; it is taken up next
        Tunnel,     // CONNECT sent to the proxy, its answer awaited
        Handshake,  // TLS handshake under way
        Encrypted,  // TLS established; the request follows next
        Sending,    // the request lines go through OnCommand and out
        Response,   // the request is out; the response's header (and a body not begun) is read
        Document,   // the body has begun (OnDocBegin has been raised)
        Dropped     // the connection is gone; nothing more comes (the time-out ends the request)
    };

    HttpCli& Q;
    Resolver& Res;
    HttpCliEvents* Ev = nullptr; // the handlers of the client's events; none when null
    std::function<int64_t()> Clock;

    HttpResult Resp; // the values of the current request

    Phase Ph = Phase::Idle;
    bool Closing = false; // the program is closing: no GET starts any more
    std::shared_ptr<Outcome> Cur;
    std::vector<std::shared_ptr<Outcome>> Waiting; // outcomes whose Get waits, innermost last
    QTimer* TimeoutTimer = nullptr;
    QTimer* TrustPoll = nullptr; // waits for the system's authorities without stalling the window
    HttpRequest Req;             // the settings the GET started with
    bool TrustMade = false;      // the GET's TLS trust is built, and its line given, once per GET
    // Made for a TLS request only: even an empty TLS configuration loads and sets up the TLS
    // library, which a program that fetches over plain HTTP need not wait for at its start.
    std::unique_ptr<TlsTrust> Trust;
    uint64_t Attempt = 0; // one per request sent (a redirection starts a new one)
    int64_t LastActivity = 0;
    int64_t StartedAt = 0; // the GET's start, for its deadline
    uint64_t DocBytes = 0; // of the document under way

    // The attempt under way.
    UrlParts Url;
    bool ViaProxy = false;
    std::string ConnectHost;
    uint16_t ConnectPort = 80;
    int LookupId = 0;
    QTcpSocket* Sock = nullptr;
    ResponseParser Parser;
    bool Tls = false;               // the page's server is spoken to over TLS
    std::ostream* DocOut = nullptr; // where the document's body goes
    bool DocOutFromEvents = false;  // DocOut was handed by OnDocBegin
    TunnelAnswer Tunnel;            // the proxy's answer to CONNECT
    std::string CertProblem;        // what the certificate check found, for the handshake's failure
    PinMatch Matched;               // the pin the server's chain matched, this connection
    GetLogins Logins;               // the GET's logins, and the notes of those held back
    // What the response's header said: the connection closes after it, it is a redirection.
    bool CloseAfter = false;
    bool Redirect = false;
    uint16_t SockErr = 0;
    bool Pumping = false;      // Pump runs: signals that come meanwhile are taken up as it returns
    bool ClosePending = false; // the socket signalled its close; taken up after what it holds
    bool MorePosted = false;   // a turn of Pump for the rest of the data is queued
    uint64_t FeedAttempt = 0;
    std::vector<char> Buf = std::vector<char>(ReadChunk);

    bool Busy() const { return Ph != Phase::Idle; }
    bool Live(uint64_t attempt) const { return Busy() && Attempt == attempt; }
    // The socket's bytes are the response's (not the tunnel's answer nor the handshake's).
    bool ReadingResponse() const {
        return Ph == Phase::Sending || Ph == Phase::Response || Ph == Phase::Document;
    }
    // The TLS handshake is under way, or has just ended and is yet to be taken up.
    bool InHandshake() const { return Ph == Phase::Handshake || Ph == Phase::Encrypted; }
    void Touch() { LastActivity = Clock(); }

    HttpResult Get(const HttpRequest& request);
    void CheckTimeout();
    void PostDone(const std::shared_ptr<Outcome>& o);
    void DoneHandlerFailed(const std::shared_ptr<Outcome>& o, const std::exception& e);
    void EndWithoutNotice();
    void StartRequest(const std::string& url, bool initial);
    void AfterTrustPoll();
    void Lookup();
    void OnLookup(uint64_t attempt, const LookupResult& r);
    void OnSocketError(QTcpSocket* s, QAbstractSocket::SocketError e);
    void Pump();
    void PostPump();
    void OnConnected();
    void StartTls();
    void OnSslErrors(QSslSocket* s, const QList<QSslError>& errors);
    void OnEncrypted();
    void SendConnect();
    void ReadTunnelAnswer();
    void SendRequest();
    void SendLines(const std::vector<std::string>& lines);
    qint64 ReadSome(); // bytes taken from the socket
    void OnClosed();
    void ResponseComplete(bool closedNow);
    void FinishFinal();
    void Fail(int status, const std::string& reason, uint16_t err, bool atOnce = false);
    void Finish(bool failed, uint16_t err, bool atOnce = false);
    void DropConnection();
    void Abort(const std::string& reason, uint16_t err);
    // The document could not be stored whole, or went over its cap: it is ended and the GET
    // fails. False when the request is over (or was ended by a handler).
    void DocFailed(uint64_t attempt, const std::string& reason, uint16_t err);
    // Whether the body's stream has taken everything so far; else the GET is failed.
    bool StreamGood(uint64_t attempt);

    // The parser's events.
    bool HeaderLine(std::string_view line) override;
    bool HeaderEnd(const ResponseHead& head) override;
    bool Body(std::string_view piece) override;
    bool BodyEnd() override { return true; }
};

HttpResult HttpCli::Impl::Get(const HttpRequest& request) {
    if (Busy()) {
        qCDebug(LcHttp) << "busy: GET refused";
        throw HttpGetError("HTTP client is busy with another request", Resp);
    }
    if (Closing) {
        Resp.StatusCode = 404;
        Resp.ReasonPhrase = "Request aborted";
        Resp.ErrCode = HttpErrAborted;
        throw HttpGetError(Resp.ReasonPhrase, Resp);
    }
    auto mine = std::make_shared<Outcome>();
    QEventLoop loop;
    mine->Wait = &loop;
    Waiting.push_back(mine);
    // Whatever leaves this function, the request does not outlive it and the client is ready
    // again: an exception from starting it or from the wait ends it without an OnRequestDone.
    struct WaitEnd {
        Impl& I;
        std::shared_ptr<Outcome> O;
        ~WaitEnd() {
            O->Wait = nullptr;
            I.Waiting.erase(std::remove(I.Waiting.begin(), I.Waiting.end(), O), I.Waiting.end());
            if (!O->Ended && I.Cur == O) {
                I.EndWithoutNotice();
            }
        }
    } waitEnd{*this, mine};

    Cur = mine;
    Req = request;
    TrustMade = false;
    Logins = GetLogins(Req);
    Ph = Phase::Starting;
    Resp.LocationChangeCurCount = 0;
    Resp.ErrCode = 0;
    Touch();
    StartedAt = LastActivity;
    StartRequest(Req.URL, true);
    if (!mine->Over() && !Closing) {
        // The time-out is a timer, so it fires in whatever loop runs, also in one that a handler
        // opened above this wait (a message box): the silent connection is given up on time,
        // and this wait ends as soon as that loop has returned.
        if (Busy() && Cur == mine && (Req.Timeout > 0 || Req.Deadline > 0)) {
            TimeoutTimer->start(1000);
        }
        loop.exec();
    }
    if (mine->ReturnAtOnce && !mine->Quiet && !Closing) {
        PostDone(mine); // handled after the caller has dealt with the outcome
    }
    // The values as they stand when the GET ends, with its own ErrCode.
    HttpResult result = Resp;
    result.ErrCode = mine->ErrCode;
    if (mine->Failed || (Closing && !mine->Ended)) {
        throw HttpGetError(mine->Reason.empty() ? std::string("Request aborted") : mine->Reason,
                           std::move(result));
    }
    return result;
}

// Runs at least once a second while a request is under way.
void HttpCli::Impl::CheckTimeout() {
    if (!Busy() || (Req.Timeout <= 0 && Req.Deadline <= 0)) {
        return;
    }
    const int64_t now = Clock();
    int64_t left = std::numeric_limits<int64_t>::max();
    if (Req.Deadline > 0) {
        // However steadily the data comes: a page without end must not hold the check for good.
        const int64_t toDeadline = int64_t{Req.Deadline} * 1000 - (now - StartedAt);
        if (toDeadline <= 0) {
            qCDebug(LcHttp) << "not done within" << Req.Deadline << "s: request aborted";
            Resp.StatusCode = 404;
            Resp.ReasonPhrase =
                "Request aborted: not done within " + std::to_string(Req.Deadline) + " seconds";
            Finish(true, HttpErrDeadline, true);
            return;
        }
        left = toDeadline;
    }
    if (Req.Timeout > 0) {
        const int64_t toTimeout = int64_t{Req.Timeout} * 1000 - (now - LastActivity);
        if (toTimeout <= 0) {
            qCDebug(LcHttp) << "no traffic for" << Req.Timeout << "s: request aborted";
            Resp.StatusCode = 404;
            Resp.ReasonPhrase = "Request aborted on timeout";
            Finish(true, HttpErrTimeout, true);
            return;
        }
        left = std::min(left, toTimeout);
    }
    TimeoutTimer->start(static_cast<int>(std::clamp<int64_t>(left, 1, 1000)));
}

// The request ends without a notice: an exception has left Get.
void HttpCli::Impl::EndWithoutNotice() {
    qCWarning(LcHttp) << "GET left by an exception: request ended";
    auto o = Cur;
    o->Quiet = true;
    Finish(true, HttpErrAborted, true);
}

// Starts the request for url: the first of a GET, or one following a redirection. Failures
// found before any network activity end the GET at once when it is the first.
void HttpCli::Impl::StartRequest(const std::string& url, bool initial) {
    ++Attempt;
    Ph = Phase::Starting;
    Resp.StatusCode = 0;
    Resp.ContentType.clear();
    Resp.RcvdHeader.clear();
    Resp.DocName = DocNameFromUrl(url);
    Resp.Location = url;
    DocOut = nullptr;
    DocOutFromEvents = false;
    CloseAfter = false;
    Redirect = false;
    SockErr = 0;
    ClosePending = false;

    Url = SplitUrl(url);
    qCDebug(LcHttp).noquote() << "GET" << QString::fromStdString(url);
    if (HasControlChar(url)) {
        Fail(404, "Invalid character in URL", 0, initial);
        return;
    }
    if (Url.Scheme != "http" && Url.Scheme != "https") {
        Fail(501, "Protocol \"" + Url.Scheme + "\" not implemented", 0);
        return;
    }
    Tls = Url.Scheme == "https";
    CertProblem.clear();
    Matched = PinMatch();
    if (!Url.Error.empty()) {
        Fail(404, Url.Error, 0, initial);
        return;
    }
    if (Url.Host.empty()) {
        Fail(404, "DNS lookup: invalid host name.", 0, initial);
        return;
    }
    ViaProxy = Req.Proxy.find_first_not_of(' ') != std::string::npos;
    if (ViaProxy) {
        const ProxyParts p = SplitProxy(Req.Proxy, Req.ProxyPort);
        if (!p.Error.empty()) {
            Fail(404, p.Error, 0, initial);
            return;
        }
        ConnectHost = p.Host;
        ConnectPort = p.Port;
    } else {
        ConnectHost = Url.Host;
        ConnectPort = Url.Port;
    }
    for (const std::string* v : {&Req.Accept, &Req.Connection, &Req.AcceptLanguage, &Req.Agent}) {
        if (HasControlChar(*v)) {
            Fail(404, "Invalid character in request header", 0, initial);
            return;
        }
    }
    if (Tls && !TrustMade) {
        if (!QSslSocket::supportsSsl()) {
            Fail(404, "TLS is not available on this system", HttpErrTls, initial);
            return;
        }
        Trust = std::make_unique<TlsTrust>(MakeTlsTrust(Req.Tls));
        if (!Trust->Error.empty()) {
            Fail(404, Trust->Error, HttpErrTls, initial);
            return;
        }
        TrustMade = true;
        if (!Trust->Extra.isEmpty() && !SystemAuthoritiesReady()) {
            Ph = Phase::TrustWait;
            TrustPoll->start(10); // the lookup follows once the system's authorities are in
            return;
        }
        CompleteTlsTrust(*Trust);
    }
    Lookup();
}

void HttpCli::Impl::AfterTrustPoll() {
    if (Ph != Phase::TrustWait) {
        return;
    }
    if (!SystemAuthoritiesReady()) {
        TrustPoll->start(10);
        return;
    }
    CompleteTlsTrust(*Trust);
    Lookup();
}

void HttpCli::Impl::Lookup() {
    const uint64_t attempt = Attempt;
    Ph = Phase::Resolving;
    LookupId = Res.Lookup(ConnectHost, [this, attempt](const LookupResult& r) { OnLookup(attempt, r); });
}

void HttpCli::Impl::OnLookup(uint64_t attempt, const LookupResult& r) {
    if (!Live(attempt) || Ph != Phase::Resolving) {
        return;
    }
    Ph = Phase::Connecting;
    if (r.Address.isNull()) {
        qCWarning(LcHttp).noquote() << "lookup of" << QString::fromStdString(ConnectHost)
                                    << "failed:" << QString::fromStdString(r.ErrorText);
        Fail(404, "can't resolve hostname to IP address", static_cast<uint16_t>(r.ErrorCode));
        return;
    }
    Parser = ResponseParser();
    Tunnel = TunnelAnswer();
    QTcpSocket* s = nullptr;
    if (Tls) {
        auto* ssl = new QSslSocket(&Q);
        ssl->setSslConfiguration(Trust->Conf);
        QObject::connect(ssl, &QSslSocket::encrypted, &Q, [this, ssl] {
            if (ssl == Sock) {
                Ph = Phase::Encrypted;
                Pump();
            }
        });
        QObject::connect(ssl, &QSslSocket::sslErrors, &Q,
                         [this, ssl](const QList<QSslError>& errors) { OnSslErrors(ssl, errors); });
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, &Q, [this, ssl] {
            if (ssl == Sock) {
                Touch();
            }
        });
        s = ssl;
    } else {
        s = new QTcpSocket(&Q);
    }
    Sock = s;
    s->setReadBufferSize(ReadBufferSize);
    QObject::connect(s, &QTcpSocket::connected, &Q, [this, s] {
        if (s == Sock) {
            Ph = Phase::Connected;
            Pump();
        }
    });
    QObject::connect(s, &QTcpSocket::readyRead, &Q, [this, s] {
        if (s == Sock) {
            // A TLS socket signals each record it decrypts (a few KiB) while it works through
            // what has arrived; taking the data once it is done reads it in large pieces instead
            // of one file write per record.
            if (Tls) {
                PostPump();
            } else {
                Pump();
            }
        }
    });
    QObject::connect(s, &QTcpSocket::disconnected, &Q, [this, s] {
        if (s == Sock) {
            ClosePending = true;
            Pump();
        }
    });
    QObject::connect(s, &QTcpSocket::bytesWritten, &Q, [this, s] {
        if (s == Sock) {
            Touch();
        }
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, &Q,
                     [this, s](QAbstractSocket::SocketError e) { OnSocketError(s, e); });
    qCDebug(LcHttp).noquote() << "connecting to" << r.Address.toString() << "port" << ConnectPort;
    s->connectToHost(r.Address, ConnectPort);
}

void HttpCli::Impl::OnSocketError(QTcpSocket* s, QAbstractSocket::SocketError e) {
    if (s != Sock) {
        return;
    }
    const SocketErrorInfo info = MapSocketError(e);
    qCWarning(LcHttp).noquote() << "socket error" << info.Code << info.Text;
    if (Ph == Phase::Connecting) {
        Fail(404,
             std::string(info.Local ? "can't connect: " : "") + info.Text + " (Error #" +
                 std::to_string(info.Code) + ")",
             static_cast<uint16_t>(info.Code));
        return;
    }
    if (InHandshake() || e == QAbstractSocket::SslHandshakeFailedError) {
        Fail(404,
             HandshakeRefusal(CertProblem, e == QAbstractSocket::RemoteHostClosedError,
                              s->errorString().toStdString()),
             HttpErrTls);
        return;
    }
    if (e != QAbstractSocket::RemoteHostClosedError) {
        SockErr = static_cast<uint16_t>(info.Code);
    }
    ClosePending = true;
    Pump();
}

// Takes up the connection: a tunnel through the proxy for https, else the handshake for https,
// else the request.
void HttpCli::Impl::OnConnected() {
    if (Tls && ViaProxy) {
        SendConnect();
    } else if (Tls) {
        StartTls();
    } else {
        SendRequest();
    }
}

void HttpCli::Impl::StartTls() {
    const uint64_t attempt = Attempt;
    if (!Trust->Line.empty() && Ev) {
        const std::string line = std::exchange(Trust->Line, std::string()); // once per GET
        Ev->OnTlsTrust(line);
        if (!Live(attempt)) {
            return;
        }
    }
    Ph = Phase::Handshake;
    Touch();
    auto* ssl = static_cast<QSslSocket*>(Sock);
    ssl->setPeerVerifyName(QString::fromStdString(Url.Host)); // checked, and sent as SNI
    qCDebug(LcHttp).noquote() << "TLS handshake with" << QString::fromStdString(Url.Host);
    ssl->startClientEncryption();
}

// Called by the socket during the handshake; errors not ignored here refuse it.
void HttpCli::Impl::OnSslErrors(QSslSocket* s, const QList<QSslError>& errors) {
    if (s != Sock) {
        return;
    }
    for (const QSslError& e : errors) {
        qCWarning(LcHttp).noquote() << "certificate:" << e.errorString();
    }
    const HandshakeVerdict v = JudgeHandshakeFindings(Trust->Pins, s->peerCertificateChain(), errors);
    if (v.Ignore) {
        Matched = v.Matched;
        s->ignoreSslErrors();
    } else {
        CertProblem = v.Problem;
    }
}

void HttpCli::Impl::OnEncrypted() {
    const uint64_t attempt = Attempt;
    auto* ssl = static_cast<QSslSocket*>(Sock);
    const std::string problem = CheckEstablishedPeer(Trust->Pins, Matched, ssl->peerCertificateChain(),
                                                     ssl->peerCertificate(), Url.Host);
    if (!problem.empty()) {
        Fail(404, problem, HttpErrTls);
        return;
    }
    if (Matched.Found && Ev) {
        Ev->OnTlsTrust(Matched.Line);
        if (!Live(attempt)) {
            return;
        }
    }
    qCDebug(LcHttp).noquote() << "TLS established:" << ssl->sessionCipher().name();
    SendRequest();
}

// The tunnel request: its lines go through OnCommand like those of every request.
void HttpCli::Impl::SendConnect() {
    Touch();
    Ph = Phase::Tunnel;
    SendLines(TunnelRequestLines(Url.Host, Url.Port, Req.RequestVer(), Req.Agent, Logins.Tunnel()));
}

// The proxy's answer to CONNECT: 2xx opens the tunnel, anything else is its refusal.
void HttpCli::Impl::ReadTunnelAnswer() {
    const qint64 n = Sock->read(Buf.data(), static_cast<qint64>(Buf.size()));
    if (n <= 0) {
        return;
    }
    Touch();
    using State = TunnelAnswer::State;
    const State st = Tunnel.Feed(std::string_view(Buf.data(), static_cast<size_t>(n)));
    if (st == State::Waiting) {
        return;
    }
    if (st == State::Open || st == State::Refused) {
        qCDebug(LcHttp).noquote() << "proxy:" << Tunnel.Head().StatusCode
                                  << QString::fromStdString(Tunnel.Head().Reason);
    }
    if (st == State::Open) {
        StartTls();
        return;
    }
    const TunnelFailure f = TunnelAnswerFailure(Tunnel);
    Fail(f.Status, f.Reason, f.ErrCode);
}

// Pump at the next turn of the event loop, once however often it is asked for meanwhile.
void HttpCli::Impl::PostPump() {
    if (MorePosted) {
        return;
    }
    MorePosted = true;
    // Pump looks only at the request under way, if any, whichever one asked for the turn.
    QMetaObject::invokeMethod(
        &Q,
        [this] {
            MorePosted = false;
            Pump();
        },
        Qt::QueuedConnection);
}

// Handles what the socket has signalled, in order: connection, data, close. Signals that arrive
// while a handler of ours runs (say, inside a nested event loop) are taken up when it returns.
void HttpCli::Impl::Pump() {
    if (Pumping) {
        return;
    }
    Pumping = true;
    const uint64_t attempt = Attempt;
    qint64 taken = 0; // this turn of the event loop
    try {
        while (Live(attempt) && Sock != nullptr) {
            if (Ph == Phase::Connected) {
                OnConnected(); // moves on to Tunnel, Handshake or Sending, or ends the request
            } else if (Ph == Phase::Encrypted) {
                OnEncrypted(); // moves on to Sending, or ends the request
            } else if (Ph == Phase::Tunnel && Sock->bytesAvailable() > 0) {
                ReadTunnelAnswer();
            } else if (ReadingResponse() && Sock->bytesAvailable() > 0) {
                if (taken >= ReadPerTurn) {
                    // The rest waits for the next turn, so that timers and clicks come between.
                    PostPump();
                    break;
                }
                taken += ReadSome();
            } else if (ClosePending) {
                ClosePending = false;
                OnClosed();
            } else {
                break;
            }
        }
    } catch (const std::exception& e) {
        Pumping = false;
        if (Live(attempt)) {
            Fail(404, e.what(), HttpErrAborted);
        }
        return;
    }
    Pumping = false;
}

void HttpCli::Impl::SendRequest() {
    const uint64_t attempt = Attempt;
    Ph = Phase::Sending;
    Touch();
    RequestSettings rs;
    rs.Target = ViaProxy && !Tls ? AbsoluteUrl(Url) : RequestTarget(Url); // a tunnel is direct
    rs.RequestVer = Req.RequestVer();
    rs.Accept = Req.Accept;
    rs.Connection = Req.Connection;
    rs.AcceptLanguage = Req.AcceptLanguage;
    rs.Agent = Req.Agent;
    rs.Host = HostHeaderValue(Url);
    rs.ModifiedSince = Req.ModifiedSince;
    // A request to an https page is inside TLS, through a tunnel or not.
    RequestLogins logins = Logins.For(Url, Tls, ViaProxy && !Tls, Ev != nullptr);
    for (const std::string& note : logins.Notes) {
        if (Ev) {
            Ev->OnLoginNote(note);
        }
        if (!Live(attempt)) {
            return;
        }
    }
    rs.Authorization = std::move(logins.Authorization);
    rs.ProxyAuthorization = std::move(logins.ProxyAuthorization);
    const std::vector<std::string> lines = RequestLines(rs);
    SendLines(lines);
    if (Live(attempt) && Ph == Phase::Sending) {
        Ph = Phase::Response;
    }
}

// Shows each line, then an empty one, through OnCommand (a change made there is not sent), and
// sends the lines unless a handler ended the attempt meanwhile.
void HttpCli::Impl::SendLines(const std::vector<std::string>& lines) {
    const uint64_t attempt = Attempt;
    for (const std::string& l : lines) {
        // Credentials never reach the trace or the handlers (the display log): "***".
        qCDebug(LcHttp).noquote() << ">" << QString::fromStdString(MaskedRequestLine(l));
        if (Ev) {
            std::string shown = MaskedRequestLine(l);
            Ev->OnCommand(shown);
            if (!Live(attempt)) {
                return;
            }
        }
    }
    if (Ev) {
        std::string empty;
        Ev->OnCommand(empty);
        if (!Live(attempt)) {
            return;
        }
    }
    const std::string text = RequestText(lines);
    Sock->write(text.data(), static_cast<qint64>(text.size()));
}

qint64 HttpCli::Impl::ReadSome() {
    const qint64 n = Sock->read(Buf.data(), static_cast<qint64>(Buf.size()));
    if (n <= 0) {
        return 0;
    }
    Touch();
    const uint64_t attempt = Attempt;
    FeedAttempt = attempt;
    Parser.Feed(std::string_view(Buf.data(), static_cast<size_t>(n)), *this);
    if (!Live(attempt)) {
        return n;
    }
    switch (Parser.GetState()) {
    case ResponseParser::State::Complete:
        if (!Parser.TrailerProblem().empty()) {
            // The body is whole; the rest of the trailer is not read, so the connection goes.
            qCWarning(LcHttp).noquote()
                << QString::fromStdString(Parser.TrailerProblem()) << "- trailer dropped";
            CloseAfter = true;
        }
        ResponseComplete(false);
        break;
    case ResponseParser::State::NotHttp:
        qCDebug(LcHttp) << "response without a status line";
        Finish(false, SockErr);
        break;
    case ResponseParser::State::Failed:
        qCWarning(LcHttp).noquote() << QString::fromStdString(Parser.ErrorText());
        if (Ph == Phase::Document && Ev) { // the document is closed on every path
            Ev->OnDocEnd();
            if (!Live(attempt)) {
                return n;
            }
        }
        if (Parser.GetError() == ResponseParser::Error::BadChunk) {
            Fail(Resp.StatusCode, Parser.ErrorText(), HttpErrCutShort);
        } else {
            Fail(404, Parser.ErrorText(), HttpErrHeaderLimit);
        }
        break;
    default:
        break;
    }
    return n;
}

bool HttpCli::Impl::HeaderLine(std::string_view line) {
    const uint64_t attempt = FeedAttempt;
    Resp.RcvdHeader.emplace_back(line);
    qCDebug(LcHttp).noquote() << "<" << QString::fromStdString(Resp.RcvdHeader.back());
    if (Resp.RcvdHeader.size() == 1) {
        Resp.StatusCode = Parser.Head().StatusCode;
        Resp.ReasonPhrase = Parser.Head().Reason;
    }
    if (IsSetCookie(line) && Ev) {
        std::string_view v = line.substr(11);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
            v.remove_prefix(1);
        }
        Ev->OnCookie(std::string(v));
        if (!Live(attempt)) {
            return false;
        }
    }
    if (Ev) {
        Ev->OnHeaderData();
    }
    return Live(attempt);
}

bool HttpCli::Impl::HeaderEnd(const ResponseHead& head) {
    Resp.ContentType = head.ContentType;
    if (head.Body != BodyKind::None) {
        Resp.DocName = DocNameForContent(Resp.DocName, Resp.ContentType);
    }
    CloseAfter = head.NoHeader || head.ConnectionClose ||
                 (!head.ConnectionKeepAlive && (Req.RequestVer() == "1.0" || head.Version == 10));
    Redirect = Req.FollowRelocation && head.StatusCode >= 300 && head.StatusCode < 400 &&
               head.StatusCode != 304 && !head.Location.empty();
    return true;
}

bool HttpCli::Impl::Body(std::string_view piece) {
    const uint64_t attempt = FeedAttempt;
    if (Ph != Phase::Document) {
        Ph = Phase::Document;
        std::ostream* own = nullptr;
        if (Ev) {
            own = Ev->OnDocBegin();
            if (!Live(attempt)) {
                return false;
            }
        }
        DocOutFromEvents = own != nullptr;
        DocOut = own != nullptr ? own : Req.RcvdStream;
        DocBytes = 0;
    }
    // The page-size cap: what fits is stored, then the GET ends with it kept.
    bool over = false;
    if (Req.MaxDocBytes > 0 && piece.size() > Req.MaxDocBytes - DocBytes) {
        piece = piece.substr(0, static_cast<size_t>(Req.MaxDocBytes - DocBytes));
        over = true;
    }
    DocBytes += piece.size();
    if (DocOut != nullptr) {
        if (!piece.empty()) {
            DocOut->write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        if (over) {
            DocOut->flush();
        }
        // The first refused write ends the GET: nothing more is read into a full disk.
        if (!StreamGood(attempt)) {
            return false;
        }
    }
    if (over) {
        qCWarning(LcHttp) << "document over" << Req.MaxDocBytes << "bytes: request ended";
        DocFailed(attempt, "Page too large (over " + std::to_string(Req.MaxDocBytes) + " bytes)",
                  HttpErrTooLarge);
        return false;
    }
    return true;
}

bool HttpCli::Impl::StreamGood(uint64_t attempt) {
    if (DocOut == nullptr || DocOut->good()) {
        return true;
    }
    std::string reason;
    if (Ev) {
        reason = Ev->OnDocStoreProblem();
        if (!Live(attempt)) {
            return false;
        }
    }
    if (reason.empty()) {
        reason = "Cannot store the page";
    }
    qCWarning(LcHttp).noquote() << "document stream refused a write:" << QString::fromStdString(reason);
    DocFailed(attempt, reason, HttpErrStore);
    return false;
}

void HttpCli::Impl::DocFailed(uint64_t attempt, const std::string& reason, uint16_t err) {
    if (Ph == Phase::Document && Ev) {
        Ev->OnDocEnd(); // the document is closed on every path
        if (!Live(attempt)) {
            return;
        }
    }
    Fail(404, reason, err);
}

void HttpCli::Impl::OnClosed() {
    const uint64_t attempt = Attempt;
    qCDebug(LcHttp) << "connection closed";
    if (Ph == Phase::Tunnel) {
        const TunnelFailure f = TunnelClosedFailure();
        Fail(f.Status, f.Reason, f.ErrCode);
        return;
    }
    if (InHandshake()) {
        Fail(404, HandshakeRefusal(CertProblem, true, ""), HttpErrTls);
        return;
    }
    switch (Parser.Close()) {
    case ResponseParser::End::Nothing:
    case ResponseParser::End::NotHttp:
        Finish(false, SockErr); // status 0
        break;
    case ResponseParser::End::InHeader:
        // Nothing more will come: the request ends at the time-out, as for a silent server.
        DropConnection();
        break;
    case ResponseParser::End::Complete:
        if (!Parser.TrailerProblem().empty()) {
            qCWarning(LcHttp).noquote()
                << QString::fromStdString(Parser.TrailerProblem()) << "- trailer dropped";
        }
        ResponseComplete(true);
        break;
    case ResponseParser::End::CutShort: {
        const ResponseHead& h = Parser.Head();
        const std::string got = std::to_string(Parser.BodyBytes());
        const std::string reason =
            h.Body == BodyKind::Length
                ? "Document cut short: connection closed after " + got + " of " + std::to_string(h.Length) +
                      " bytes"
                : "Document cut short: connection closed after " + got + " bytes of a chunked body";
        if (Ph == Phase::Document && Ev) {
            Ev->OnDocEnd();
            if (!Live(attempt)) {
                return;
            }
        }
        Fail(Resp.StatusCode, reason, SockErr != 0 ? SockErr : HttpErrCutShort);
        break;
    }
    case ResponseParser::End::Failed:
        break;
    }
}

// The response is whole: its body is in, or it has none. closedNow: the connection has just
// closed (a body that runs to the close).
void HttpCli::Impl::ResponseComplete(bool closedNow) {
    const uint64_t attempt = Attempt;
    const bool docBegun = Ph == Phase::Document; // the phase moves on as the connection is dropped
    auto docEnd = [&] {
        if (Ev) {
            Ev->OnDocEnd();
        }
        return Live(attempt);
    };
    // What the stream still buffers must reach it before the document counts as stored.
    if (docBegun && DocOut != nullptr) {
        DocOut->flush();
        if (!StreamGood(attempt)) {
            return;
        }
    }
    if (docBegun && !docEnd()) {
        return;
    }
    // The document's end may still find it not stored whole (its file would not close).
    if (docBegun && Ev) {
        const std::string problem = Ev->OnDocStoreProblem();
        if (!Live(attempt)) {
            return;
        }
        if (!problem.empty()) {
            Fail(404, problem, HttpErrStore);
            return;
        }
    }
    const bool closes = closedNow || CloseAfter;
    // The socket is not used again: one that might stay open is closed, and one that has just
    // closed must not signal its close once more into the request for a new location.
    DropConnection();
    if (closes && !closedNow && docBegun && !docEnd()) {
        return; // the second OnDocEnd, at the close after a complete body
    }
    if (!Redirect) {
        FinishFinal();
        return;
    }
    // A redirection: the count rises once for a body-less one on a closing connection, and
    // once as the request for the new location starts.
    if (closes && !docBegun && ++Resp.LocationChangeCurCount > Req.LocationChangeMaxCount) {
        FinishFinal();
        return;
    }
    if (++Resp.LocationChangeCurCount > Req.LocationChangeMaxCount) {
        FinishFinal();
        return;
    }
    const std::string next = ResolveLocation(Url, Parser.Head().Location);
    if (Tls && SplitUrl(next).Scheme == "http" && TrustRefusesPlainHttp(Req.Tls)) {
        // What the pin or the authority file guards would be read in the clear.
        Fail(404, PlainHttpRedirectRefusal(next), HttpErrTls);
        return;
    }
    Resp.Location = next;
    qCDebug(LcHttp).noquote() << "redirected to" << QString::fromStdString(next);
    if (Ev) {
        Ev->OnLocationChange();
        if (!Live(attempt)) {
            return;
        }
    }
    StartRequest(next, false);
}

void HttpCli::Impl::FinishFinal() {
    const int status = Resp.StatusCode;
    if (status < 400 || status == 401 || status == 407) {
        Finish(false, SockErr);
    } else {
        Fail(status, Resp.ReasonPhrase, 0);
    }
}

void HttpCli::Impl::Fail(int status, const std::string& reason, uint16_t err, bool atOnce) {
    Resp.StatusCode = status;
    Resp.ReasonPhrase = reason;
    qCWarning(LcHttp).noquote() << "request failed:" << status << QString::fromStdString(reason);
    Finish(true, err, atOnce);
}

// The client is ready again; OnRequestDone follows through the event queue, at once or (for an
// outcome that Get returns first) as Get returns.
void HttpCli::Impl::Finish(bool failed, uint16_t err, bool atOnce) {
    DropConnection();
    TimeoutTimer->stop();
    Ph = Phase::Idle;
    auto o = Cur;
    o->Ended = true;
    o->Failed = failed;
    o->ErrCode = err;
    o->Reason = Resp.ReasonPhrase;
    o->ReturnAtOnce = atOnce;
    Resp.ErrCode = err;
    if (atOnce || o->Quiet) {
        o->Wake();
        return;
    }
    PostDone(o);
}

void HttpCli::Impl::PostDone(const std::shared_ptr<Outcome>& o) {
    QMetaObject::invokeMethod(
        &Q,
        [this, o] {
            if (Closing || o->Quiet) {
                return;
            }
            o->DoneHandled = true;
            try {
                if (Ev) {
                    Ev->OnRequestDone(httpGET, o->ErrCode);
                }
            } catch (const std::exception& e) {
                DoneHandlerFailed(o, e);
            }
            o->Wake();
        },
        Qt::QueuedConnection);
}

// OnRequestDone threw. While its Get still waits, the GET fails with the exception's text as
// for any other handler; once Get has ended there is no GET left to fail, and the exception goes
// to OnHandlerError. It never unwinds through the event queue.
void HttpCli::Impl::DoneHandlerFailed(const std::shared_ptr<Outcome>& o, const std::exception& e) {
    qCWarning(LcHttp).noquote() << "OnRequestDone failed:" << e.what();
    if (o->Wait != nullptr) {
        o->Failed = true;
        o->ErrCode = HttpErrAborted;
        o->Reason = e.what();
        if (Cur == o) {
            Resp.StatusCode = 404;
            Resp.ReasonPhrase = o->Reason;
            Resp.ErrCode = HttpErrAborted;
        }
        return;
    }
    if (Ev) {
        Ev->OnHandlerError(e);
    }
}

void HttpCli::Impl::DropConnection() {
    TrustPoll->stop();
    if (Ph == Phase::Resolving) {
        Res.Cancel(LookupId);
    }
    if (Ph != Phase::Idle) {
        Ph = Phase::Dropped;
    }
    DocOut = nullptr; // no more body comes, and the stream may go once its document has ended
    DocOutFromEvents = false;
    if (Sock != nullptr) {
        QTcpSocket* s = Sock;
        Sock = nullptr;
        s->disconnect(&Q);
        s->abort();
        s->deleteLater();
    }
}

void HttpCli::Impl::Abort(const std::string& reason, uint16_t err) {
    Resp.StatusCode = 404;
    Resp.ReasonPhrase = reason;
    Cur->Quiet = true;
    Finish(true, err, true);
}

HttpCli::HttpCli(Resolver& resolver, std::function<int64_t()> msClock, QObject* parent)
    : QObject(parent),
      D(std::make_unique<Impl>(*this, resolver, msClock ? std::move(msClock) : SteadyClockMs)) {
    D->TimeoutTimer = new QTimer(this);
    D->TimeoutTimer->setSingleShot(true);
    D->TimeoutTimer->setTimerType(Qt::PreciseTimer);
    connect(D->TimeoutTimer, &QTimer::timeout, this, [this] { D->CheckTimeout(); });
    D->TrustPoll = new QTimer(this);
    D->TrustPoll->setSingleShot(true);
    connect(D->TrustPoll, &QTimer::timeout, this, [this] { D->AfterTrustPoll(); });
}

HttpCli::~HttpCli() {
    D->DropConnection();
}

HttpResult HttpCli::Get(const HttpRequest& request) {
    return D->Get(request);
}

void HttpCli::ProgramClosing() {
    D->Closing = true;
    if (D->Busy()) {
        qCDebug(LcHttp) << "program closing: request aborted";
        D->Abort("Request aborted", HttpErrAborted);
    }
    for (const auto& o : D->Waiting) {
        o->Wake();
    }
}

void HttpCli::SetEvents(HttpCliEvents* events) {
    if (events != D->Ev && D->DocOutFromEvents) {
        D->DocOut = nullptr; // the stream may go with the handlers that handed it
        D->DocOutFromEvents = false;
    }
    D->Ev = events;
}

bool HttpCli::Busy() const {
    return D->Busy();
}
const HttpResult& HttpCli::Current() const {
    return D->Resp;
}

std::string HttpCli::VersionBanner() {
    return "HTTP client 1.1 (HTTP/1.0 and HTTP/1.1, plain and TLS connections)";
}

std::string HttpCli::SocketBanner() {
    return "TCP socket layer 1.0 (non-blocking, event-driven)";
}

int64_t HttpCli::SteadyClockMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace kel
