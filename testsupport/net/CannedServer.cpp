/*
 * Runs the scripted server. OnNewConnection pairs each accepted socket with a Conn that takes the
 * next scripted reply and a fresh slot in Received. OnData appends every read to that slot and
 * starts the reply once the header's empty line is in. StartReply arms a timer for the delay, and
 * WriteNext pushes the bytes in Split-sized pieces, then disconnects when CloseAfter is set. Conn
 * objects are deleted only in the destructor, so the pointers the lambdas capture outlive every
 * callback made while the server exists.
 */
#include "testsupport/net/CannedServer.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace kel::test {

// Index picks the connection's slot in Received. Started keeps the reply from starting twice, once
// from OnNewConnection and again from OnData. Sent counts bytes already written, so WriteNext can
// resume where it stopped.
struct CannedServer::Conn {
    QTcpSocket* Sock = nullptr;
    size_t Index = 0; // into Received
    CannedReply Reply;
    bool HasReply = false;
    bool Started = false;
    size_t Sent = 0;
};

// Example: status "200 OK", body "hi" and the defaults give "HTTP/1.1 200 OK\r\nContent-Type:
// text/html\r\nContent-Length: 2\r\n\r\nhi". An empty contentType omits that line, and
// Content-Length is always body.size().
std::string HttpResponse(const std::string& status, const std::string& body,
                         const std::vector<std::string>& extraHeaders, const std::string& contentType,
                         const std::string& version) {
    std::string s = "HTTP/" + version + " " + status + "\r\n";
    if (!contentType.empty()) {
        s += "Content-Type: " + contentType + "\r\n";
    }
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& h : extraHeaders) {
        s += h + "\r\n";
    }
    s += "\r\n" + body;
    return s;
}

// Without TLS the base class makes a plain socket. With TLS the QSslSocket is queued as pending
// before its handshake starts, so nextPendingConnection hands it out while encryption is still
// under way. A descriptor the socket cannot adopt is dropped.
void CannedListener::incomingConnection(qintptr descriptor) {
    if (!UseTls) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* s = new QSslSocket(this);
    if (!s->setSocketDescriptor(descriptor)) {
        delete s;
        return;
    }
    s->setSslConfiguration(Tls);
    addPendingConnection(s);
    s->startServerEncryption();
}

bool CannedListener::UseTlsFiles(const std::string& certFile, const std::string& keyFile) {
    QFile cert(QString::fromStdString(certFile));
    QFile key(QString::fromStdString(keyFile));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QSslCertificate c(cert.readAll(), QSsl::Pem);
    // The key is read as EC only, so a key of another kind comes out null and the call returns
    // false.
    const QSslKey k(key.readAll(), QSsl::Ec, QSsl::Pem);
    if (c.isNull() || k.isNull()) {
        return false;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(c);
    conf.setPrivateKey(k);
    // The server does not ask clients for a certificate.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    Tls = conf;
    UseTls = true;
    return true;
}

bool CannedServer::UseTls(const std::string& certFile, const std::string& keyFile) {
    return Server.UseTlsFiles(certFile, keyFile);
}

CannedServer::CannedServer(QObject* parent) : QObject(parent) {
    // Port 0 lets the system pick a free port. The port is cached because serverPort() reports 0
    // once StopListening has run.
    if (!Server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("CannedServer: cannot listen on 127.0.0.1");
    }
    ListenPort = Server.serverPort();
    connect(&Server, &QTcpServer::newConnection, this, &CannedServer::OnNewConnection);
}

CannedServer::~CannedServer() {
    // The socket's signals to this object are cut before abort, so no late readyRead reaches
    // OnData for a Conn about to be deleted.
    for (Conn* c : Conns) {
        if (c->Sock) {
            c->Sock->disconnect(this);
            c->Sock->abort();
        }
        delete c;
    }
}

void CannedServer::Add(CannedReply reply) {
    Script.push_back(std::move(reply));
}

uint16_t CannedServer::Port() const {
    return ListenPort;
}

std::string CannedServer::Url(const std::string& path) const {
    return (Server.UseTls ? "https://" : "http://") + HostPort() + path;
}

std::string CannedServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(Port());
}

int CannedServer::OpenConnections() const {
    return static_cast<int>(std::count_if(Conns.begin(), Conns.end(), [](const Conn* c) {
        return c->Sock && c->Sock->state() == QAbstractSocket::ConnectedState;
    }));
}

void CannedServer::StopListening() {
    Server.close();
}

void CannedServer::OnNewConnection() {
    // Drains every pending socket in one signal, since several can queue before the slot runs.
    while (QTcpSocket* s = Server.nextPendingConnection()) {
        auto* c = new Conn;
        c->Sock = s;
        // Every connection gets a slot, answered or not, so Connections() also counts the ones
        // closed at once.
        c->Index = Received.size();
        Received.emplace_back();
        Conns.push_back(c);
        if (NextReply < Script.size()) {
            c->Reply = Script[NextReply++];
            c->HasReply = true;
        }
        connect(s, &QTcpSocket::readyRead, this, [this, c] { OnData(c); });
        if (!c->HasReply) {
            s->close();
            continue;
        }
        // The OnData call after this still picks up request bytes that arrived before readyRead
        // was connected. For a waiting reply, it may already find a whole header.
        if (!c->Reply.WaitForRequest) {
            StartReply(c);
        }
        OnData(c);
    }
}

void CannedServer::OnData(Conn* c) {
    if (!c->Sock) {
        return;
    }
    const QByteArray data = c->Sock->readAll();
    std::string& got = Received[c->Index];
    got.append(data.constData(), static_cast<size_t>(data.size()));
    // The search runs over all bytes so far. A header sent as "GET / HTTP/1.1\r\n" and then "\r\n"
    // starts the reply on the second read. Reads after Started are only recorded.
    if (c->HasReply && !c->Started && got.find("\r\n\r\n") != std::string::npos) {
        StartReply(c);
    }
}

void CannedServer::StartReply(Conn* c) {
    c->Started = true;
    // A Silent reply is still marked started, so OnData never starts it, and nothing is ever
    // written or closed.
    if (c->Reply.Silent) {
        return;
    }
    // A DelayMs of 0 still defers the first write to a later event-loop turn.
    QTimer::singleShot(c->Reply.DelayMs, this, [this, c] { WriteNext(c); });
}

void CannedServer::WriteNext(Conn* c) {
    if (!c->Sock || c->Sock->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const std::string& bytes = c->Reply.Bytes;
    const size_t left = bytes.size() - c->Sent;
    // Example: 10 bytes with Split 4 go out as 4, 4, then 2 over three calls, while Split 0 writes
    // all 10 at once.
    const size_t n = c->Reply.Split == 0 ? left : std::min(left, c->Reply.Split);
    if (n > 0) {
        c->Sock->write(bytes.data() + c->Sent, static_cast<qint64>(n));
        c->Sock->flush();
        c->Sent += n;
    }
    if (c->Sent < bytes.size()) {
        // The zero-delay timer makes each piece go out on its own event-loop turn.
        QTimer::singleShot(0, this, [this, c] { WriteNext(c); });
        return;
    }
    // With an empty Bytes this is reached on the first call, which closes without sending
    // anything.
    if (c->Reply.CloseAfter) {
        c->Sock->disconnectFromHost(); // sends what is buffered, then closes
    }
}

} // namespace kel::test
