#include "MetricsServer.h"

#include "export/Metrics.h"
#include "export/MetricsSettings.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <crypt.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace kel {

namespace {

constexpr const char* NotStarted = "Metrics endpoint not started: ";
constexpr qint64 MaxUsersFileBytes = 64 * 1024;
constexpr qint64 MaxTlsFileBytes = 1 << 20;

// Reads a small file without blocking (a FIFO would hold the open until a writer came), only
// when it is a regular file within the limit. "" or the reason.
std::string ReadSmallFile(const std::string& path, qint64 limit, QByteArray& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_size > limit) {
        return "larger than " + std::to_string(limit) + " bytes";
    }
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::strerror(errno);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got > st.st_size) {
        return "it grew while being read";
    }
    bytes.resize(got);
    return {};
}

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

bool IsBcryptHash(const std::string& h) {
    return h.size() == 60 && h[0] == '$' && h[1] == '2' && (h[2] == 'a' || h[2] == 'b' || h[2] == 'y') &&
           h[3] == '$' && std::isdigit(static_cast<unsigned char>(h[4])) &&
           std::isdigit(static_cast<unsigned char>(h[5])) && h[6] == '$';
}

// The limits of MetricsServerLimits on each connection: a cap on open connections, an idle
// time-out, and a cap on the bytes a connection may send before it is answered (a scrape is one
// short GET). At the cap the connection quiet for longest makes way for the new one, so that
// clients which only hold connections open cannot lock a scraper out. It also notes whether the
// request under way is HTTP/1.0 (the HTTP server module does not say), for the close after the
// answer.
class ConnectionLimits : public QObject {
public:
    ConnectionLimits(const MetricsServerLimits& limits, QObject* parent) : QObject(parent), Limits(limits) {}

    // Called before the HTTP server's own handlers are connected, so that the bytes are counted
    // first.
    void Track(QTcpSocket* socket) {
        if (static_cast<int>(Active.size()) >= Limits.MaxConnections) {
            const auto quietest =
                std::min_element(Active.begin(), Active.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            QTcpSocket* old = quietest->first;
            Active.erase(quietest);
            old->abort();
        }
        Active[socket] = ++Tick;
        connect(socket, &QObject::destroyed, this, [this, socket] { Active.erase(socket); });

        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(Limits.IdleMs);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        idle->start();
        const auto active = [this, socket, idle] {
            idle->start();
            const auto it = Active.find(socket);
            if (it != Active.end()) {
                it->second = ++Tick;
            }
        };

        // Past the cap the bytes are dropped unread, and the abort waits until the server's
        // handler has run (it would otherwise read a closed socket).
        auto unanswered = std::make_shared<int64_t>(0);
        const int64_t maxBytes = Limits.MaxRequestBytes;
        connect(socket, &QTcpSocket::readyRead, socket, [socket, active, unanswered, maxBytes] {
            active();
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
        connect(socket, &QTcpSocket::bytesWritten, socket, [active, unanswered] {
            active();
            *unanswered = 0;
        });
    }

private:
    MetricsServerLimits Limits;
    uint64_t Tick = 0;                      // counts activity, to order connections by it
    std::map<QTcpSocket*, uint64_t> Active; // open connections and the tick of their last activity
};

class BoundedTcpServer : public QTcpServer {
public:
    BoundedTcpServer(ConnectionLimits* limits, QObject* parent) : QTcpServer(parent), Limits(limits) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        Limits->Track(socket);
        addPendingConnection(socket);
    }

private:
    ConnectionLimits* Limits;
};

struct Access {
    // Bound to loopback: the Host values served (lower case), each alone or with ":" and the port.
    bool CheckHost = false;
    std::vector<QByteArray> Hosts;
    QByteArray Port;
    // The users and their bcrypt hashes; empty: no login.
    std::map<QByteArray, std::string> Users;
};

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// Writes an answer: status line, headers, the length of body, and body unless headOnly (the
// answer to HEAD carries the length of the body it leaves out).
void Reply(QHttpServerResponder& responder, QHttpServerResponder::StatusCode status, const Headers& headers,
           const QByteArray& body, bool headOnly) {
    responder.writeStatusLine(status);
    for (const auto& [name, value] : headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(headOnly ? QByteArray() : body);
}

class ScrapeServer : public QAbstractHttpServer {
public:
    using TextSource = std::function<QByteArray()>;
    ScrapeServer(TextSource text, Access access) : Text(std::move(text)), Rules(std::move(access)) {}
    void SetPort(const QByteArray& port) { Rules.Port = port; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // A protocol upgrade is left unhandled: the module then answers it once, through the
        // missing handler (handling it here too would answer the request twice).
        if (!request.value("Upgrade").isEmpty()) {
            return false;
        }
        const bool http10 = socket->property("kelvaneHttp10").toBool();
        const bool close = http10 || HasToken(request.value("Connection"), "close");
        Headers extra;
        if (close) {
            extra.push_back({"Connection", "close"});
        }
        {
            QHttpServerResponder responder = makeResponder(request, socket);
            Answer(request, http10, responder, extra);
        }
        if (close) {
            socket->disconnectFromHost(); // once what was written is out
        }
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

    bool HostAllowed(const QHttpServerRequest& request, bool http10) const {
        const QByteArray host = request.value("Host").trimmed().toLower();
        if (host.isEmpty()) {
            return http10; // HTTP/1.1 requires it; a browser always sends it
        }
        for (const QByteArray& h : Rules.Hosts) {
            if (host == h || host == h + ":" + Rules.Port) {
                return true;
            }
        }
        return false;
    }

    bool LoginAccepted(const QHttpServerRequest& request) {
        const QByteArray value = request.value("Authorization").trimmed();
        const qsizetype blank = value.indexOf(' ');
        QByteArray user, password;
        bool ok = false;
        if (blank > 0 && value.left(blank).compare("Basic", Qt::CaseInsensitive) == 0) {
            const auto decoded = QByteArray::fromBase64Encoding(value.mid(blank + 1).trimmed(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
            if (colon >= 0) {
                user = decoded.decoded.left(colon);
                password = decoded.decoded.mid(colon + 1);
                ok = true;
            }
        }
        const auto it = ok ? Rules.Users.find(user) : Rules.Users.end();
        if (it == Rules.Users.end()) {
            // As long as for a known user, so that the time taken does not tell which exist.
            static const std::string dummy = "$2y$10$abcdefghijklmnopqrstuuFGyM8/5nAnnYQMLBg/XfAiTg/1IgAkC";
            BcryptMatches(password.toStdString(), dummy);
            return false;
        }
        // A scraper sends the same login every few seconds: once bcrypt has accepted it, its
        // SHA-256 is enough until it changes (bcrypt's cost is paid once, not per scrape).
        const QByteArray digest = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
        const auto known = Accepted.find(user);
        if (known != Accepted.end() && ConstantTimeEqual(known->second, digest)) {
            return true;
        }
        if (!BcryptMatches(password.toStdString(), it->second)) {
            return false;
        }
        Accepted[user] = digest;
        return true;
    }

    void Answer(const QHttpServerRequest& request, bool http10, QHttpServerResponder& responder,
                const Headers& extra) {
        using Status = QHttpServerResponder::StatusCode;
        const auto method = request.method();
        const bool head = method == QHttpServerRequest::Method::Head;
        auto say = [&](Status status, const QByteArray& body, Headers headers) {
            headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
            headers.insert(headers.end(), extra.begin(), extra.end());
            Reply(responder, status, headers, body, head);
        };
        if (Rules.CheckHost && !HostAllowed(request, http10)) {
            say(Status::MisdirectedRequest, "This endpoint answers to 127.0.0.1, localhost or [::1] only\n",
                {});
            return;
        }
        if (!Rules.Users.empty() && !LoginAccepted(request)) {
            say(Status::Unauthorized, "Unauthorized\n",
                {{"WWW-Authenticate", "Basic realm=\"kelvane metrics\", charset=\"UTF-8\""}});
            return;
        }
        if (request.url().path() != QLatin1String("/metrics")) {
            say(Status::NotFound, "Not found\n", {});
            return;
        }
        if (method != QHttpServerRequest::Method::Get && !head) {
            say(Status::MethodNotAllowed, "Method not allowed\n", {{"Allow", "GET, HEAD"}});
            return;
        }
        Headers headers = {{"Content-Type", QByteArray(ExpositionContentType)}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        Reply(responder, Status::Ok, headers, Text(), head);
    }

    TextSource Text;
    Access Rules;
    std::map<QByteArray, QByteArray> Accepted; // user -> SHA-256 of the password bcrypt accepted
};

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

std::string ReadMetricsUsers(const std::string& path,
                             std::vector<std::pair<std::string, std::string>>& users) {
    QByteArray bytes;
    const std::string problem = ReadSmallFile(path, MaxUsersFileBytes, bytes);
    if (!problem.empty()) {
        return NotStarted + std::string("cannot read the users file \"") + path + "\" (" + problem + ").";
    }
    std::vector<std::pair<std::string, std::string>> out;
    int number = 0;
    for (QByteArray line : bytes.split('\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const std::string user = colon > 0 ? line.left(colon).trimmed().toStdString() : std::string();
        const std::string hash = colon > 0 ? line.mid(colon + 1).trimmed().toStdString() : std::string();
        if (user.empty() || !IsBcryptHash(hash)) {
            return NotStarted + std::string("line ") + std::to_string(number) + " of the users file \"" +
                   path + "\" is not a user and a bcrypt hash (user:$2y$..., as htpasswd -B writes it).";
        }
        out.emplace_back(user, hash);
    }
    if (out.empty()) {
        return NotStarted + std::string("the users file \"") + path + "\" names no user.";
    }
    users = std::move(out);
    return {};
}

bool BcryptMatches(const std::string& password, const std::string& hash) {
    if (!IsBcryptHash(hash)) {
        return false;
    }
    auto data = std::make_unique<crypt_data>(); // large: not on the stack
    const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    if (out == nullptr || out[0] == '*') {
        return false;
    }
    return ConstantTimeEqual(QByteArray(out), QByteArray::fromStdString(hash));
}

struct MetricsServer::Impl {
    MetricsServerLimits Limits;
    QThread Thread;
    QObject* Context = nullptr; // lives in Thread; the HTTP server is its child
    std::atomic<uint16_t> ListenPort{0};
    std::atomic<uint64_t> Scrapes{0};
    std::mutex TextMutex;
    QByteArray Text;

    QByteArray CurrentText() {
        ++Scrapes;
        std::lock_guard lock(TextMutex);
        return Text; // shares the bytes
    }
};

MetricsServer::MetricsServer(MetricsServerLimits limits) : D(std::make_unique<Impl>()) {
    D->Limits = limits;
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
        QByteArray certPem, keyPem, caPem;
        std::string problem = ReadSmallFile(options.TlsCertFile, MaxTlsFileBytes, certPem);
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
        if (!problem.empty() || chain.isEmpty()) {
            return NotStarted + std::string("cannot read a certificate from \"") + options.TlsCertFile +
                   "\" (" + (problem.empty() ? "no PEM certificate in it" : problem) + ").";
        }
        problem = ReadSmallFile(options.TlsKeyFile, MaxTlsFileBytes, keyPem);
        const QSslKey key = problem.empty() ? ReadKey(keyPem) : QSslKey();
        if (key.isNull()) {
            return NotStarted + std::string("cannot read a private key from \"") + options.TlsKeyFile +
                   "\" (" + (problem.empty() ? "no unencrypted PEM key in it" : problem) + ").";
        }
        if (!KeyFitsCertificate(keyPem, chain.first())) {
            return NotStarted + std::string("the key in \"") + options.TlsKeyFile +
                   "\" is not the key of the certificate in \"" + options.TlsCertFile + "\".";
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
            problem = ReadSmallFile(options.TlsClientCaFile, MaxTlsFileBytes, caPem);
            const QList<QSslCertificate> cas = QSslCertificate::fromData(caPem, QSsl::Pem);
            if (!problem.empty() || cas.isEmpty()) {
                return NotStarted + std::string("cannot read a certificate from \"") +
                       options.TlsClientCaFile + "\" (" +
                       (problem.empty() ? "no PEM certificate in it" : problem) + ").";
            }
            conf.setCaCertificates(cas); // the scrapers' authorities, and only these
            conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        }
    }
    Access access;
    if (!options.UsersFile.empty()) {
        std::vector<std::pair<std::string, std::string>> users;
        const std::string problem = ReadMetricsUsers(options.UsersFile, users);
        if (!problem.empty()) {
            return problem;
        }
        for (const auto& [user, hash] : users) {
            access.Users[QByteArray::fromStdString(user)] = hash;
        }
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
            auto* http = new ScrapeServer([d] { return d->CurrentText(); }, access);
            http->setParent(d->Context);
            auto* limits = new ConnectionLimits(d->Limits, http);
            QTcpServer* tcp = nullptr;
            if (tls) {
                // The HTTP server module's TLS set-up, on a TLS server of Qt's own that is bound
                // to it like any other, so that the limits apply from the handshake on.
                http->sslSetup(conf);
                auto* ssl = new QSslServer(http);
                ssl->setSslConfiguration(conf);
                ssl->setHandshakeTimeout(d->Limits.TlsHandshakeMs);
                QObject::connect(ssl, &QSslServer::startedEncryptionHandshake, limits,
                                 [limits](QSslSocket* s) { limits->Track(s); });
                tcp = ssl;
            } else {
                tcp = new BoundedTcpServer(limits, http);
            }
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

} // namespace kel
