#include "MetricsServer.h"

#include "export/Metrics.h"
#include "export/MetricsSettings.h"

#include "common/SmallFile.h"
#include "common/Text.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string.h> // explicit_bzero
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace kel {

namespace {

constexpr const char* NotStarted = "Metrics endpoint not started: ";
constexpr std::size_t MaxTlsFileBytes = 1 << 20;
constexpr int ListenBacklog = 256; // a burst of connections waits in the kernel, not in SYN retries

bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

// Where a connection stands: its client has sent nothing yet, it is in its TLS handshake, or it
// is open (the HTTP server has it).
enum class Stage { Silent, Handshake, Open };

// The socket's property that holds the status of its last answer (none before the first).
constexpr const char* AnsweredProperty = "kelvaneAnswered";

// A client sends its first bytes as soon as it is connected: one silent for longer than this is
// holding the connection, not using it.
constexpr int64_t SilentGraceMs = 500;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Listener;

// A TLS connection whose client has sent nothing yet: only its descriptor, watched for the
// first bytes (or the client's close). The TLS socket is made only once there is a handshake to
// do, so that clients which connect and go, or connect and wait, cost a descriptor and no more.
class Silent : public QObject {
public:
    Silent(qintptr fd, QObject* parent)
        : QObject(parent), Fd(fd), Readable(fd, QSocketNotifier::Read, this) {}
    ~Silent() override { Close(); }

    QSocketNotifier& Notifier() { return Readable; }
    // The descriptor, no longer this object's to close.
    qintptr Release() {
        Readable.setEnabled(false);
        const qintptr fd = Fd;
        Fd = -1;
        return fd;
    }
    void Close() {
        Readable.setEnabled(false);
        if (Fd >= 0) {
            ::close(static_cast<int>(Fd));
            Fd = -1;
        }
    }

private:
    qintptr Fd;
    QSocketNotifier Readable;
};

// The limits of MetricsServerLimits on each connection: a cap on connections (from their
// accept, TLS handshakes included), a deadline for a TLS connection's handshake, an idle
// time-out, and a cap on the bytes a connection may send before it is answered (a scrape is one
// short GET). It also notes whether the request under way is HTTP/1.0 (the HTTP server module
// does not say), for the close after the answer.
class ConnectionLimits : public QObject {
public:
    ConnectionLimits(const MetricsServerLimits& limits, std::optional<QSslConfiguration> tls, QObject* parent)
        : QObject(parent), Limits(limits), Tls(std::move(tls)) {}

    // A connection the listener accepted.
    void Admit(qintptr fd, Listener* listener);
    // Says whether a client address has failed logins outstanding.
    void SetSuspect(std::function<bool(const QHostAddress&)> suspect) { Suspect = std::move(suspect); }

private:
    // A connection's accept: its place in the order, when, and whether its address has failed
    // logins outstanding.
    struct Arrival {
        uint64_t Tick;
        int64_t SinceMs;
        bool Suspect;
    };
    struct Held {
        Stage At;
        uint64_t Tick;   // its accept, or its last activity once open
        int64_t SinceMs; // its accept
        bool Suspect;    // its address had failed logins outstanding when it came
        std::function<void()> Close;
    };

    // At the cap, what goes first (the oldest or quietest first within each):
    //   0 a connection silent past the grace;
    //   1 a guesser's, most likely: one from an address with failed logins outstanding, or an
    //     open one whose last answer refused a login (401, 429);
    //   2 an open one that has not been served (no answer yet, or no 200: one held open after
    //     its handshake, most likely);
    //   3 one in its TLS handshake;
    //   4 one silent within the grace (a burst of accepts comes before the first bytes are seen);
    //   5 and only then one that has been served: a scraper's kept-alive connection.
    void MakeRoom() {
        const int64_t now = SteadyMs();
        const auto rank = [now](const std::pair<QObject* const, Held>& c) {
            const int answered = c.second.At == Stage::Open ? c.first->property(AnsweredProperty).toInt() : 0;
            int order = 5;
            if (c.second.At == Stage::Silent && now - c.second.SinceMs >= SilentGraceMs) {
                order = 0;
            } else if (c.second.Suspect || answered == 401 || answered == 429) {
                order = 1;
            } else if (c.second.At == Stage::Open && answered != 200) {
                order = 2;
            } else if (c.second.At == Stage::Handshake) {
                order = 3;
            } else if (c.second.At == Stage::Silent) {
                order = 4;
            }
            return std::pair(order, c.second.Tick);
        };
        while (!Connections.empty() && static_cast<int>(Connections.size()) >= Limits.MaxConnections) {
            const auto victim =
                std::min_element(Connections.begin(), Connections.end(),
                                 [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); });
            // A connection taken for silent may have sent its first bytes since this thread last
            // looked (a busy thread looks late): it is woken rather than closed.
            if (victim->second.At == Stage::Silent && Wake(victim->first, victim->second)) {
                continue;
            }
            const std::function<void()> close = std::move(victim->second.Close);
            Connections.erase(victim);
            close();
        }
    }

    // A silent connection whose client has sent something (or gone) since: its stage moves on (or
    // it is closed). False when it is silent indeed.
    bool Wake(QObject* key, const Held& held) {
        if (Tls) {
            auto* silent = static_cast<Silent*>(key);
            if (!HasInput(silent->Notifier().socket())) {
                return false;
            }
            Look(silent, Arrival{held.Tick, held.SinceMs, held.Suspect}, Accepting);
            return true;
        }
        auto* socket = static_cast<QTcpSocket*>(key);
        if (!HasInput(socket->socketDescriptor())) {
            return false;
        }
        Touch(socket, Stage::Open); // its bytes are read at the next turn of the event loop
        return true;
    }

    static bool HasInput(qintptr fd) {
        char byte = 0;
        const ssize_t n = ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void Hold(QObject* key, Stage at, const Arrival& arrival, std::function<void()> close) {
        Connections[key] = Held{at, arrival.Tick, arrival.SinceMs, arrival.Suspect, std::move(close)};
        connect(key, &QObject::destroyed, this, [this, key] { Connections.erase(key); });
    }

    void Touch(QObject* key, Stage at) {
        const auto it = Connections.find(key);
        if (it != Connections.end()) {
            it->second.At = at;
            it->second.Tick = ++Tick;
        }
    }

    void AdmitPlain(qintptr fd, const Arrival& arrival, Listener* listener);
    void AdmitTls(qintptr fd, const Arrival& arrival, Listener* listener);
    void Look(Silent* silent, const Arrival& arrival, Listener* listener);
    void StartHandshake(Silent* silent, const Arrival& arrival, Listener* listener);
    void Open(QTcpSocket* socket, Stage was, Listener* listener);

    MetricsServerLimits Limits;
    std::optional<QSslConfiguration> Tls;
    std::function<bool(const QHostAddress&)> Suspect;
    Listener* Accepting = nullptr;        // the listener connections come from
    uint64_t Tick = 0;                    // counts accepts and activity, to order connections by them
    std::map<QObject*, Held> Connections; // a Silent or the connection's socket
};

class Listener : public QTcpServer {
public:
    Listener(ConnectionLimits* limits, QObject* parent) : QTcpServer(parent), Limits(limits) {}
    // Hands a connection to the HTTP server.
    void HandOver(QTcpSocket* socket) { addPendingConnection(socket); }

protected:
    void incomingConnection(qintptr descriptor) override { Limits->Admit(descriptor, this); }

private:
    ConnectionLimits* Limits;
};

void ConnectionLimits::Admit(qintptr fd, Listener* listener) {
    Accepting = listener;
    Arrival arrival{++Tick, SteadyMs(), false};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (Suspect && ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        arrival.Suspect = Suspect(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
    }
    // At the cap, a client with failed logins outstanding pushes no one out: its connection is
    // closed at once, before any handshake (so guessers reconnecting cost an accept, not TLS).
    if (arrival.Suspect && static_cast<int>(Connections.size()) >= Limits.MaxConnections) {
        ::close(static_cast<int>(fd));
        return;
    }
    MakeRoom();
    if (Tls) {
        AdmitTls(fd, arrival, listener);
    } else {
        AdmitPlain(fd, arrival, listener);
    }
}

void ConnectionLimits::AdmitPlain(qintptr fd, const Arrival& arrival, Listener* listener) {
    auto* socket = new QTcpSocket(listener);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(static_cast<int>(fd));
        delete socket;
        return;
    }
    Hold(socket, Stage::Silent, arrival, [socket] { socket->abort(); });
    Open(socket, Stage::Silent, listener);
}

void ConnectionLimits::AdmitTls(qintptr fd, const Arrival& arrival, Listener* listener) {
    auto* silent = new Silent(fd, this);
    Hold(silent, Stage::Silent, arrival, [silent] {
        silent->Close();
        silent->deleteLater();
    });
    auto* deadline = new QTimer(silent);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, silent] {
        Connections.erase(silent);
        silent->Close();
        silent->deleteLater();
    });
    deadline->start(Limits.TlsHandshakeMs);
    connect(&silent->Notifier(), &QSocketNotifier::activated, this,
            [this, silent, arrival, listener] { Look(silent, arrival, listener); });
    Look(silent, arrival, listener); // a client's first bytes are often there already
}

// Whether a silent connection's client has sent something (its handshake then starts), gone, or
// neither yet.
void ConnectionLimits::Look(Silent* silent, const Arrival& arrival, Listener* listener) {
    char byte = 0;
    const ssize_t n =
        ::recv(static_cast<int>(silent->Notifier().socket()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    Connections.erase(silent);
    if (n <= 0) { // the client went, or the connection failed
        silent->Close();
        silent->deleteLater();
        return;
    }
    StartHandshake(silent, arrival, listener);
}

void ConnectionLimits::StartHandshake(Silent* silent, const Arrival& arrival, Listener* listener) {
    const qintptr fd = silent->Release();
    silent->deleteLater();
    auto* socket = new QSslSocket(listener);
    socket->setSslConfiguration(*Tls);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(static_cast<int>(fd));
        delete socket;
        return;
    }
    Hold(socket, Stage::Handshake, arrival, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // The handshake's own connections hang on its deadline timer: deleting the timer once the
    // connection is open ends them.
    auto* handshake = new QTimer(socket);
    handshake->setSingleShot(true);
    const auto giveUp = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(handshake, &QTimer::timeout, handshake, giveUp);
    connect(socket, &QSslSocket::disconnected, handshake, giveUp);
    connect(socket, &QSslSocket::errorOccurred, handshake, giveUp);
    connect(socket, &QSslSocket::encrypted, handshake, [this, socket, handshake, listener] {
        delete handshake;
        Open(socket, Stage::Handshake, listener);
    });
    handshake->start(
        static_cast<int>(std::max<int64_t>(1, Limits.TlsHandshakeMs - (SteadyMs() - arrival.SinceMs))));
    socket->startServerEncryption();
}

// Past the cap the bytes are dropped unread, and the abort waits until the server's handler has
// run (it would otherwise read a closed socket). Connected before the HTTP server's own
// handlers, so that the bytes are counted first.
void ConnectionLimits::Open(QTcpSocket* socket, Stage was, Listener* listener) {
    if (was == Stage::Handshake) {
        Touch(socket, Stage::Open);
    }
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(Limits.IdleMs);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start();

    auto unanswered = std::make_shared<int64_t>(0);
    const int64_t maxBytes = Limits.MaxRequestBytes;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, idle, unanswered, maxBytes] {
        idle->start();
        Touch(socket, Stage::Open);
        if (*unanswered == 0) {
            // The start of a request: its request line says its version.
            const QByteArray head = socket->peek(512);
            const qsizetype eol = head.indexOf('\n');
            const QByteArray line = (eol < 0 ? head : head.left(eol)).trimmed();
            socket->setProperty("kelvaneHttp10", line.endsWith("HTTP/1.0"));
        }
        *unanswered += socket->bytesAvailable();
        if (*unanswered > maxBytes) {
            socket->skip(socket->bytesAvailable());
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, idle, unanswered] {
        idle->start();
        Touch(socket, Stage::Open);
        *unanswered = 0;
    });
    listener->HandOver(socket);
}

struct Access {
    // Bound to loopback: the Host values served (lower case), each alone or with ":" and the port.
    bool CheckHost = false;
    std::vector<QByteArray> Hosts;
    QByteArray Port;
    // The users and their bcrypt hashes; empty: no login.
    std::map<QByteArray, std::string> Users;
    std::string Decoy; // what an unknown user's password is checked against
};

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

QByteArray ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    default:
        return "Error";
    }
}

// An answer's bytes: status line, headers, the length of body, and body unless headOnly (the
// answer to HEAD carries the length of the body it leaves out).
QByteArray Response(int status, const Headers& headers, const QByteArray& body, bool headOnly) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + ReasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    if (!headOnly) {
        out += body;
    }
    return out;
}

// What a request asks, kept past the HTTP server's handler for an answer given later.
struct Ask {
    QHttpServerRequest::Method Method = QHttpServerRequest::Method::Unknown;
    QString Path;
    bool Http10 = false;
    bool Close = false;
    QByteArray Host;
    QByteArray Authorization;
    QHostAddress Peer;
};

// An answer due on a connection: ready at once, or once a bcrypt check is done.
struct Due {
    bool Ready = false;
    bool Close = false; // the connection closes once it is out
    QByteArray Bytes;
};

// A connection's answers in the order of its requests, and the login bcrypt accepted on it.
class Exchange : public QObject {
public:
    explicit Exchange(QTcpSocket* socket) : QObject(socket), Socket(socket) { setObjectName(Name); }
    ~Exchange() override { Wipe(AcceptedLogin); }
    static inline const QString Name =
        QStringLiteral("kelvaneExchange"); // found by it among the socket's children

    QTcpSocket* Socket;
    std::deque<std::shared_ptr<Due>> Answers;
    bool Closing = false;      // a request asked for the close: later ones get no answer
    QByteArray AcceptedLogin;  // SHA-256 of the Authorization value bcrypt accepted here
    int64_t NextRefusalMs = 0; // when the last 429 given here goes out
};

// A login on its way through bcrypt.
struct LoginCheck {
    Ask Request;
    std::shared_ptr<Due> Answer;
    QPointer<Exchange> On;
    QByteArray User;
    QByteArray Digest; // SHA-256 of the password
    QByteArray Login;  // SHA-256 of the Authorization value
    std::string Client;
    bool Known = false; // a user of the file (else checked against the decoy)
    ~LoginCheck() {
        Wipe(Digest);
        Wipe(Login);
    }
};

// The client a failed login is counted against: an IPv4 address, or an IPv6 client's /64.
std::string LoginClient(const QHostAddress& peer) {
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4) {
        return QHostAddress(ip4).toString().toStdString();
    }
    Q_IPV6ADDR ip6 = peer.toIPv6Address();
    for (int i = 8; i < 16; ++i) {
        ip6[i] = 0;
    }
    return QHostAddress(ip6).toString().toStdString() + "/64";
}

class ScrapeServer : public QAbstractHttpServer {
public:
    using TextSource = std::function<QByteArray()>;
    ScrapeServer(TextSource text, Access access, const MetricsServerLimits& limits,
                 std::atomic<uint64_t>& checked)
        : Text(std::move(text)), Rules(std::move(access)), Limiter(limits.Logins), Clock(limits.ClockMs),
          CheckCount(checked), RefusalDelayMs(limits.RefusalDelayMs),
          Checks(static_cast<std::size_t>(std::max(1, limits.MaxLoginChecks))) {
        if (!Clock) {
            Clock = SteadyMs;
        }
    }
    ~ScrapeServer() override {
        for (auto& [user, digest] : Accepted) {
            Wipe(digest);
        }
    }
    void SetPort(const QByteArray& port) { Rules.Port = port; }
    // Whether a client address has failed logins its allowance has not yet made up for.
    bool Suspect(const QHostAddress& peer) {
        return !Rules.Users.empty() && Limiter.Owes(LoginClient(peer), Clock());
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // A protocol upgrade is left unhandled: the module then answers it once, through the
        // missing handler (handling it here too would answer the request twice).
        if (!request.value("Upgrade").isEmpty()) {
            return false;
        }
        auto* exchange =
            static_cast<Exchange*>(socket->findChild<QObject*>(Exchange::Name, Qt::FindDirectChildrenOnly));
        if (exchange == nullptr) {
            exchange = new Exchange(socket);
        }
        if (exchange->Closing) {
            return true; // a request after one that closes the connection: not answered
        }
        Ask ask;
        ask.Method = request.method();
        ask.Path = request.url().path();
        ask.Http10 = socket->property("kelvaneHttp10").toBool();
        ask.Close = ask.Http10 || HasToken(request.value("Connection"), "close");
        ask.Host = request.value("Host");
        ask.Authorization = request.value("Authorization");
        ask.Peer = socket->peerAddress();
        auto due = std::make_shared<Due>();
        due->Close = ask.Close;
        exchange->Answers.push_back(due);
        exchange->Closing = ask.Close;
        Decide(std::move(ask), due, exchange);
        Flush(exchange);
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    static bool HasToken(const QByteArray& value, const char* token) {
        for (const QByteArray& t : value.split(',')) {
            if (t.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }

    // Writes the answers that are ready, in order, up to the first that is not.
    static void Flush(Exchange* exchange) {
        while (!exchange->Answers.empty() && exchange->Answers.front()->Ready) {
            const QByteArray& bytes = exchange->Answers.front()->Bytes;
            exchange->Socket->setProperty(AnsweredProperty, bytes.mid(9, 3).toInt()); // "HTTP/1.1 401 ..."
            exchange->Socket->write(bytes);
            const bool close = exchange->Answers.front()->Close;
            exchange->Answers.pop_front();
            if (close) {
                exchange->Answers.clear();
                exchange->Socket->disconnectFromHost(); // once what was written is out
                return;
            }
        }
    }

    bool HostAllowed(const Ask& ask) const {
        const QByteArray host = ask.Host.trimmed().toLower();
        if (host.isEmpty()) {
            return ask.Http10; // HTTP/1.1 requires it; a browser always sends it
        }
        for (const QByteArray& h : Rules.Hosts) {
            if (host == h || host == h + ":" + Rules.Port) {
                return true;
            }
        }
        return false;
    }

    QByteArray Plain(const Ask& ask, int status, const QByteArray& body, Headers headers) const {
        headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
        if (ask.Close) {
            headers.push_back({"Connection", "close"});
        }
        return Response(status, headers, body, ask.Method == QHttpServerRequest::Method::Head);
    }

    QByteArray Unauthorized(const Ask& ask) const {
        return Plain(ask, 401, "Unauthorized\n",
                     {{"WWW-Authenticate", "Basic realm=\"kelvane metrics\", charset=\"UTF-8\""}});
    }

    // The answer to a request that passed the Host check and the login.
    QByteArray Serve(const Ask& ask) {
        const bool head = ask.Method == QHttpServerRequest::Method::Head;
        if (ask.Path != QLatin1String("/metrics")) {
            return Plain(ask, 404, "Not found\n", {});
        }
        if (ask.Method != QHttpServerRequest::Method::Get && !head) {
            return Plain(ask, 405, "Method not allowed\n", {{"Allow", "GET, HEAD"}});
        }
        Headers headers = {{"Content-Type", QByteArray(ExpositionContentType)}};
        if (ask.Close) {
            headers.push_back({"Connection", "close"});
        }
        return Response(200, headers, Text(), head);
    }

    static void Give(const std::shared_ptr<Due>& due, QByteArray bytes) {
        due->Bytes = std::move(bytes);
        due->Ready = true;
    }

    // A 429 goes out RefusalDelayMs after its request, and after the connection's last 429 (also
    // when the requests came in one go): a guesser's connection then carries at most one guess
    // in that time, however fast it sends them, and costs this thread next to nothing.
    void GiveLater(const std::shared_ptr<Due>& due, Exchange* exchange, QByteArray bytes) {
        if (RefusalDelayMs <= 0) {
            Give(due, std::move(bytes));
            return;
        }
        const int64_t now = SteadyMs();
        exchange->NextRefusalMs = std::max(now, exchange->NextRefusalMs) + RefusalDelayMs;
        QTimer::singleShot(static_cast<int>(exchange->NextRefusalMs - now), Qt::PreciseTimer, exchange,
                           [due, exchange, bytes = std::move(bytes)] {
                               Give(due, bytes);
                               Flush(exchange);
                           });
    }

    void Decide(Ask ask, const std::shared_ptr<Due>& due, Exchange* exchange) {
        if (Rules.CheckHost && !HostAllowed(ask)) {
            Give(due, Plain(ask, 421, "This endpoint answers to 127.0.0.1, localhost or [::1] only\n", {}));
            return;
        }
        if (Rules.Users.empty()) {
            Give(due, Serve(ask));
            return;
        }
        // Basic credentials, or a 401 without any work.
        const QByteArray value = ask.Authorization.trimmed();
        const qsizetype blank = value.indexOf(' ');
        if (blank <= 0 || value.left(blank).compare("Basic", Qt::CaseInsensitive) != 0) {
            Give(due, Unauthorized(ask));
            return;
        }
        auto decoded = QByteArray::fromBase64Encoding(value.mid(blank + 1).trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
        if (colon < 0) {
            Wipe(decoded.decoded);
            Give(due, Unauthorized(ask));
            return;
        }
        QByteArray user = decoded.decoded.left(colon);
        QByteArray password = decoded.decoded.mid(colon + 1);
        Wipe(decoded.decoded);
        // The login bcrypt accepted on this very connection: a kept-alive scraper stays served
        // whatever other clients at its address do.
        const QByteArray login = QCryptographicHash::hash(value, QCryptographicHash::Sha256);
        if (!exchange->AcceptedLogin.isEmpty() && ConstantTimeEqual(exchange->AcceptedLogin, login)) {
            Wipe(password);
            Give(due, Serve(ask));
            return;
        }
        // Every other login takes one from its client's allowance before anything is compared,
        // so that a limited client learns nothing, and costs no bcrypt work.
        const std::string client = LoginClient(ask.Peer);
        const int64_t wait = Limiter.Take(client, Clock());
        if (wait > 0) {
            Wipe(password);
            GiveLater(due, exchange,
                      Plain(ask, 429, "Too many failed logins; try again later\n",
                            {{"Retry-After", QByteArray::number(static_cast<qlonglong>(wait))}}));
            return;
        }
        // A scraper sends the same login every few seconds: once bcrypt has accepted it, its
        // SHA-256 is enough until it changes (bcrypt's cost is paid once, not per scrape).
        const QByteArray digest = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
        const auto userIt = Rules.Users.find(user);
        const auto known = Accepted.find(user);
        if (userIt != Rules.Users.end() && known != Accepted.end() &&
            ConstantTimeEqual(known->second, digest)) {
            Wipe(password);
            Limiter.GiveBack(client, Clock());
            exchange->AcceptedLogin = login;
            Give(due, Serve(ask));
            return;
        }
        // bcrypt, on its own thread; an unknown user against the decoy, at the same cost.
        auto check = std::make_shared<LoginCheck>();
        check->Known = userIt != Rules.Users.end();
        const std::string hash = check->Known ? userIt->second : Rules.Decoy;
        check->Request = std::move(ask);
        check->Answer = due;
        check->On = exchange;
        check->User = user;
        check->Digest = digest;
        check->Login = login;
        check->Client = client;
        auto done = [this, check](bool match) mutable {
            ++CheckCount;
            // On the worker's thread: the outcome goes back to this one. (The worker ends
            // before this object does: an outcome posted meanwhile is dropped with it.)
            QMetaObject::invokeMethod(
                this, [this, check = std::move(check), match] { Checked(*check, match && check->Known); },
                Qt::QueuedConnection);
        };
        const bool queued = Checks.Submit(password.toStdString(), hash, std::move(done));
        Wipe(password);
        if (!queued) {
            // Every check is taken: the login waits (its allowance stays taken).
            GiveLater(due, exchange,
                      Plain(check->Request, 429, "Too many logins being checked; try again later\n",
                            {{"Retry-After", "1"}}));
        }
    }

    // A bcrypt check's outcome, back on this thread.
    void Checked(const LoginCheck& check, bool accepted) {
        if (accepted) {
            Limiter.GiveBack(check.Client, Clock());
            Accepted[check.User] = check.Digest;
        }
        if (!check.On) {
            return; // the connection went meanwhile
        }
        if (accepted) {
            check.On->AcceptedLogin = check.Login;
        }
        Give(check.Answer, accepted ? Serve(check.Request) : Unauthorized(check.Request));
        Flush(check.On);
    }

    TextSource Text;
    Access Rules;
    LoginLimiter Limiter;
    std::function<int64_t()> Clock;
    std::map<QByteArray, QByteArray> Accepted; // user -> SHA-256 of the password bcrypt accepted
    std::atomic<uint64_t>& CheckCount;
    int RefusalDelayMs;
    BcryptWorker Checks; // last: it ends first, before anything it reports to
};

// A path as a line of the error-messages window shows it.
std::string Shown(const std::string& path) {
    return EscapeForLog(path, 400);
}

// Why a file named in the settings cannot be used, in the reader's words, or "".
std::string ReadPem(const std::string& path, FileHolds holds, QByteArray& bytes) {
    SmallFileRead file = ReadSmallFile(path, MaxTlsFileBytes, holds);
    if (!file.Ok()) {
        return file.Problem;
    }
    bytes = QByteArray::fromStdString(file.Bytes);
    if (holds == FileHolds::Secret) {
        explicit_bzero(file.Bytes.data(), file.Bytes.size());
    }
    return {};
}

// The key of a PEM file, whichever algorithm it is for.
QSslKey ReadKey(const QByteArray& pem) {
    for (const QSsl::KeyAlgorithm a : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        QSslKey k(pem, a, QSsl::Pem, QSsl::PrivateKey);
        if (!k.isNull()) {
            return k;
        }
    }
    return {};
}

// True when the private key (PEM) belongs to the certificate: a TLS server whose key is not its
// certificate's fails every handshake, which a scraper reports only as a failed scrape.
bool KeyFitsCertificate(const QByteArray& keyPem, const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x = d2i_X509(nullptr, &p, der.size());
    BIO* bio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    const bool fits = x != nullptr && key != nullptr && X509_check_private_key(x, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(bio);
    X509_free(x);
    return fits;
}

} // namespace

struct MetricsServer::Impl {
    MetricsServerLimits Limits;
    QThread Thread;
    QObject* Context = nullptr; // lives in Thread; the HTTP server is its child
    std::atomic<uint16_t> ListenPort{0};
    std::atomic<uint64_t> Scrapes{0};
    std::atomic<uint64_t> LoginChecks{0}; // bcrypt checks done, counted on the worker's thread
    std::mutex TextMutex;
    QByteArray Text;

    QByteArray CurrentText() {
        ++Scrapes;
        std::lock_guard lock(TextMutex);
        return Text; // shares the bytes
    }
};

MetricsServer::MetricsServer(MetricsServerLimits limits) : D(std::make_unique<Impl>()) {
    D->Limits = std::move(limits);
    D->Thread.setObjectName(QStringLiteral("metrics"));
}

MetricsServer::~MetricsServer() {
    Stop();
}

std::string MetricsServer::Start(const std::string& address, uint16_t port, bool addressWritten) {
    MetricsServerOptions o;
    o.Address = address;
    o.Port = port;
    o.AddressWritten = addressWritten;
    return Start(o);
}

std::string MetricsServer::Start(const MetricsServerOptions& options) {
    if (D->Context) {
        return "Metrics endpoint already started.";
    }
    const std::string refusal = BindRefusal(options.Address, options.AddressWritten);
    if (!refusal.empty()) {
        return refusal;
    }
    // An IPv4-mapped address (::ffff:a.b.c.d) is served on the IPv4 address it maps: a socket
    // cannot listen on the mapped form.
    QHostAddress bind(QString::fromStdString(options.Address));
    bool mapped = false;
    const quint32 v4 = bind.protocol() == QAbstractSocket::IPv6Protocol ? bind.toIPv4Address(&mapped) : 0;
    if (mapped) {
        bind = QHostAddress(v4);
    }
    const std::string shown = bind.toString().toStdString();
    const bool loopback = IsLoopbackAddress(shown);

    // TLS and login: read here, so that a bad file is reported before anything listens.
    const bool tls = !options.TlsCertFile.empty() || !options.TlsKeyFile.empty();
    QSslConfiguration conf;
    if (tls) {
        if (options.TlsCertFile.empty() || options.TlsKeyFile.empty()) {
            return NotStarted +
                   std::string("MetricsTlsCertFile and MetricsTlsKeyFile in [Kelvane] go together; "
                               "only one is set.");
        }
        if (!QSslSocket::supportsSsl()) {
            return NotStarted + std::string("TLS is not available on this system.");
        }
        // The certificates are public; the key is a secret, used only from this user's own
        // file that no one else may read.
        QByteArray certPem, keyPem, caPem;
        std::string problem = ReadPem(options.TlsCertFile, FileHolds::Public, certPem);
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
        if (!problem.empty() || chain.isEmpty()) {
            return NotStarted + std::string("cannot read a certificate from \"") +
                   Shown(options.TlsCertFile) +
                   "\": " + (problem.empty() ? "no PEM certificate in it" : problem) + ".";
        }
        problem = ReadPem(options.TlsKeyFile, FileHolds::Secret, keyPem);
        const QSslKey key = problem.empty() ? ReadKey(keyPem) : QSslKey();
        const bool fits = !key.isNull() && KeyFitsCertificate(keyPem, chain.first());
        Wipe(keyPem);
        if (key.isNull()) {
            return NotStarted + std::string("cannot read a private key from \"") + Shown(options.TlsKeyFile) +
                   "\": " + (problem.empty() ? "no unencrypted PEM key in it" : problem) + ".";
        }
        if (!fits) {
            return NotStarted + std::string("the key in \"") + Shown(options.TlsKeyFile) +
                   "\" is not the key of the certificate in \"" + Shown(options.TlsCertFile) + "\".";
        }
        if (options.MinTlsVersion != "1.2" && options.MinTlsVersion != "1.3") {
            return NotStarted + std::string("MetricsTlsMinVersion \"") + options.MinTlsVersion +
                   "\" in [Kelvane] is not 1.2 or 1.3.";
        }
        conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificateChain(chain);
        conf.setPrivateKey(key);
        conf.setProtocol(options.MinTlsVersion == "1.3" ? QSsl::TlsV1_3OrLater : QSsl::TlsV1_2OrLater);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!options.TlsClientCaFile.empty()) {
            problem = ReadPem(options.TlsClientCaFile, FileHolds::Public, caPem);
            const QList<QSslCertificate> cas = QSslCertificate::fromData(caPem, QSsl::Pem);
            if (!problem.empty() || cas.isEmpty()) {
                return NotStarted + std::string("cannot read a certificate from \"") +
                       Shown(options.TlsClientCaFile) +
                       "\": " + (problem.empty() ? "no PEM certificate in it" : problem) + ".";
            }
            conf.setCaCertificates(cas); // the scrapers' authorities, and only these
            conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        }
    }
    Access access;
    if (!options.UsersFile.empty()) {
        MetricsUsers users;
        const std::string problem = ReadMetricsUsers(options.UsersFile, users);
        if (!problem.empty()) {
            return problem;
        }
        for (const auto& [user, hash] : users) {
            access.Users[QByteArray::fromStdString(user)] = hash;
        }
        access.Decoy = LoginDecoyHash(users);
    }
    if (!loopback && !(tls && !access.Users.empty()) && !options.Open) {
        return NotStarted + shown +
               " can be reached from other machines: the endpoint serves there only with TLS "
               "(MetricsTlsCertFile, MetricsTlsKeyFile) and a login (MetricsUsersFile) in [Kelvane], or "
               "open when MetricsOpen=1 says so.";
    }
    if (loopback) {
        access.CheckHost = true;
        access.Hosts = {"127.0.0.1", "localhost", "[::1]"};
        const QByteArray own = bind.protocol() == QAbstractSocket::IPv6Protocol
                                   ? "[" + bind.toString().toLower().toLatin1() + "]"
                                   : bind.toString().toLatin1();
        if (std::find(access.Hosts.begin(), access.Hosts.end(), own) == access.Hosts.end()) {
            access.Hosts.push_back(own);
        }
    }

    D->Thread.start();
    D->Context = new QObject;
    D->Context->moveToThread(&D->Thread);
    std::string error;
    Impl* d = D.get();
    QMetaObject::invokeMethod(
        D->Context,
        [d, &error, &bind, &shown, &options, &conf, &access, tls] {
            auto* http =
                new ScrapeServer([d] { return d->CurrentText(); }, access, d->Limits, d->LoginChecks);
            http->setParent(d->Context);
            std::optional<QSslConfiguration> tlsConf;
            if (tls) {
                tlsConf = conf;
            }
            auto* limits = new ConnectionLimits(d->Limits, tlsConf, http);
            limits->SetSuspect([http](const QHostAddress& peer) { return http->Suspect(peer); });
            auto* tcp = new Listener(limits, http);
            tcp->setListenBacklogSize(ListenBacklog);
            // Connections wait in the pending queue only until the HTTP server takes them (at
            // once, on this thread): the cap that counts is MaxConnections.
            tcp->setMaxPendingConnections(std::max(64, 2 * d->Limits.MaxConnections));
            if (!tcp->listen(bind, options.Port)) {
                error = NotStarted + std::string("cannot listen on ") + shown + " port " +
                        std::to_string(options.Port) + " (" + tcp->errorString().toStdString() + ").";
                delete http;
                return;
            }
            http->bind(tcp);
            d->ListenPort = tcp->serverPort();
            http->SetPort(QByteArray::number(tcp->serverPort())); // Host may carry it
        },
        Qt::BlockingQueuedConnection);
    if (!error.empty()) {
        Stop();
        return error;
    }
    return {};
}

void MetricsServer::Stop() {
    if (!D->Context) {
        return;
    }
    Impl* d = D.get();
    QMetaObject::invokeMethod(
        D->Context, [d] { qDeleteAll(d->Context->children()); }, Qt::BlockingQueuedConnection);
    D->Thread.quit();
    D->Thread.wait();
    delete D->Context;
    D->Context = nullptr;
    D->ListenPort = 0;
}

uint16_t MetricsServer::Port() const {
    return D->ListenPort;
}

void MetricsServer::Publish(const std::string& exposition) {
    QByteArray text(exposition.data(), static_cast<qsizetype>(exposition.size()));
    std::lock_guard lock(D->TextMutex);
    D->Text.swap(text);
}

uint64_t MetricsServer::Scrapes() const {
    return D->Scrapes;
}

uint64_t MetricsServer::LoginChecks() const {
    return D->LoginChecks;
}

} // namespace kel
