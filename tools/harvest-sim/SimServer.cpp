/*
 * Serves the simulated building over HTTP on 127.0.0.1. Each accepted connection gets one request
 * head, which goes to the control page, to the control interface or to the building's answer. That
 * answer is then carried out as its reply kind says: sent whole, trickled, streamed, closed at
 * once or left silent. All state is in the Building B, which also keeps a log with times from Now.
 * Now is the wall clock unless replaced, and it should be replaced before Listen, which fixes the
 * port and restarts the building at Now(). A refuse fault closes the listening socket, and a
 * single-shot timer reopens it on the same port.
 */
#include "SimServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kel::sim {

namespace {

// A head that grows past this many bytes without its blank line aborts the connection.
constexpr int MaxHead = 65536;
// A stream tops up the socket's queue in chunks of this size, keeping at most four queued (1 MiB).
constexpr qint64 StreamChunk = 256 * 1024;

int64_t WallClock() {
    return QDateTime::currentMSecsSinceEpoch();
}

void Write(QTcpSocket* s, const std::string& bytes) {
    s->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string Simple(int status, const char* reason, const char* type, const std::string& body,
                   const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

std::string PeerOf(QTcpSocket* s) {
    return s->peerAddress().toString().toStdString() + ":" + std::to_string(s->peerPort());
}

} // namespace

// B is built here from the wall clock, but Listen builds it again from Now(), so a clock replaced
// before Listen takes effect.
SimServer::SimServer(QObject* parent) : QObject(parent), Now(WallClock), B(WallClock()) {
    RefuseTimer.setSingleShot(true);
    connect(&RefuseTimer, &QTimer::timeout, this, &SimServer::ListenAgain);
    connect(&Server, &QTcpServer::newConnection, this, &SimServer::OnConnection);
}

bool SimServer::Listen(uint16_t port) {
    if (!Server.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    // With port 0 the system picks a free port; the one chosen is kept for ListenAgain and for the
    // Host fallback.
    ListenPort = Server.serverPort();
    B = Building(Now());
    return true;
}

void SimServer::OnConnection() {
    while (QTcpSocket* s = Server.nextPendingConnection()) {
        // The lambda's copies share these, so the buffered bytes and the answered flag last across
        // readyRead calls on this connection.
        auto pending = std::make_shared<std::string>();
        auto answered = std::make_shared<bool>(false);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, pending, answered] {
            const QByteArray in = s->readAll();
            if (*answered) {
                return; // one request per connection; anything after it is ignored
            }
            pending->append(in.constData(), static_cast<size_t>(in.size()));
            if (pending->size() > MaxHead) {
                s->abort();
                return;
            }
            // The head ends at the first blank line; the substring keeps the last header's CR LF.
            // For "GET / HTTP/1.0\r\n\r\n", end is 14 and 16 characters are passed.
            const size_t end = pending->find("\r\n\r\n");
            if (end == std::string::npos) {
                return;
            }
            *answered = true;
            OnRequest(s, pending->substr(0, end + 2));
        });
    }
}

void SimServer::OnRequest(QTcpSocket* s, const std::string& head) {
    Request r;
    if (!ParseRequestHead(head, r)) {
        Write(s, Simple(400, "Bad Request", "text/plain", "not a request\r\n"));
        s->disconnectFromHost();
        return;
    }
    // The base URL for Location takes the request's Host, or the listening port when there is
    // none.
    const std::string base =
        "http://" + (r.Host.empty() ? "127.0.0.1:" + std::to_string(ListenPort) : r.Host);
    if (r.Path == "/" || r.Path == "/index.html") {
        Write(s, Simple(200, "OK", "text/html; charset=utf-8", ControlPage(B, Now(), base)));
        s->disconnectFromHost();
        return;
    }
    if (r.Path == "/favicon.ico") {
        Write(s, Simple(404, "Not Found", "text/plain", "none\r\n"));
        s->disconnectFromHost();
        return;
    }
    if (r.Path == "/control") {
        Control(s, r, base);
        return;
    }
    // Only these requests and control requests are logged; the control page and the favicon are
    // not.
    const Reply reply = B.Answer(r, Now());
    B.Log(Now(), PeerOf(s), r.RequestLine, reply.Summary);
    Carry(s, reply);
}

void SimServer::Control(QTcpSocket* s, const Request& r, const std::string& base) {
    const auto settings = ParseQuery(r.Query);
    // Any key "back", whatever its value, marks a button of the control page. Those get HTML and a
    // 303 back to "/", while a script gets plain text.
    const bool fromPage =
        std::any_of(settings.begin(), settings.end(), [](const auto& p) { return p.first == "back"; });
    const std::string error = B.Apply(settings, Now());
    B.Log(Now(), PeerOf(s), r.RequestLine, error.empty() ? "applied" : "refused: " + error);
    if (!error.empty()) {
        if (fromPage) {
            Write(s,
                  Simple(400, "Bad Request", "text/html; charset=utf-8",
                         "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Simulated "
                         "building</title></head><body><p>Not changed: " +
                             HtmlEscape(error) +
                             "</p><p><a href=\"/\">Back to the control page</a></p></body></html>\n"));
        } else {
            Write(s, Simple(400, "Bad Request", "text/plain", "not changed: " + error + "\r\n"));
        }
        s->disconnectFromHost();
        return;
    }
    // The answer is queued before the listening socket closes, and disconnectFromHost still sends
    // the queued bytes.
    if (B.Mode == Fault::Refuse) {
        const int seconds = B.RefuseSeconds;
        Write(s, fromPage ? Simple(200, "OK", "text/html; charset=utf-8", RefusingPage(seconds))
                          : Simple(200, "OK", "text/plain", B.Describe(Now())));
        s->disconnectFromHost();
        StartRefusal(seconds);
        return;
    }
    if (fromPage) {
        Write(s, Simple(303, "See Other", "text/plain", "back to the control page\r\n",
                        "Location: " + base + "/\r\n"));
    } else {
        Write(s, Simple(200, "OK", "text/plain", B.Describe(Now())));
    }
    s->disconnectFromHost();
}

void SimServer::Carry(QTcpSocket* s, const Reply& reply) {
    switch (reply.Kind) {
    case ReplyKind::Close:
        s->abort();
        return;
    case ReplyKind::Silent:
        return; // the client gives up in its own time
    case ReplyKind::Send:
        Write(s, reply.Head + reply.Body);
        s->disconnectFromHost();
        return;
    case ReplyKind::Trickle: {
        auto bytes = std::make_shared<std::string>(reply.Head + reply.Body);
        auto sent = std::make_shared<size_t>(0);
        // The timer is parented to the socket, so it is deleted along with the socket once it
        // disconnects.
        auto* timer = new QTimer(s); // goes with the socket
        connect(timer, &QTimer::timeout, s, [s, bytes, sent, timer] {
            // Each tick sends at most TrickleBytes, and the last tick sends what remains.
            const size_t n = std::min(TrickleBytes, bytes->size() - *sent);
            Write(s, bytes->substr(*sent, n));
            *sent += n;
            if (*sent >= bytes->size()) {
                timer->stop();
                s->disconnectFromHost();
            }
        });
        timer->start(TrickleIntervalMs);
        return;
    }
    case ReplyKind::Stream: {
        // The filler is generated as the socket drains, so the page is never held whole.
        Write(s, reply.Head + reply.Body);
        // sent counts the head-less bytes already queued, so the filler's offset *sent - pageSize
        // starts at 0 right after the page. With a 3000-byte page, the first call is Filler(0,
        // 262144).
        auto sent = std::make_shared<uint64_t>(reply.Body.size());
        const uint64_t total = reply.StreamLength;
        const uint64_t pageSize = reply.Body.size();
        auto more = [s, sent, total, pageSize] {
            // bytesWritten calls this again as the queue drains, so the 50 MB page is never built
            // in memory.
            while (*sent < total && s->bytesToWrite() < 4 * StreamChunk) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(StreamChunk, total - *sent));
                Write(s, Filler(*sent - pageSize, n));
                *sent += n;
            }
            // bytesWritten can fire after the last chunk; the state check asks for the disconnect
            // only while still connected.
            if (*sent >= total && s->state() == QAbstractSocket::ConnectedState) {
                s->disconnectFromHost();
            }
        };
        connect(s, &QTcpSocket::bytesWritten, s, more);
        more();
        return;
    }
    }
}

void SimServer::StartRefusal(int seconds) {
    // The control page's own answer is already queued; the connections accepted so far stay.
    Server.close();
    RefuseTimer.start(seconds * 1000);
    std::printf("harvest-sim: refusing connections for %d s\n", seconds);
    std::fflush(stdout);
}

void SimServer::ListenAgain() {
    if (!Server.listen(QHostAddress::LocalHost, ListenPort)) {
        std::fprintf(stderr, "harvest-sim: cannot listen on 127.0.0.1:%u again (%s); retrying\n", ListenPort,
                     Server.errorString().toLocal8Bit().constData());
        // While the port is still taken, the refusal goes on and the listen is retried each
        // second.
        RefuseTimer.start(1000);
        return;
    }
    // The building learns the refusal is over only once the listen has succeeded.
    B.RefusalOver();
    B.Log(Now(), "-", "(listening again)", "connections accepted");
    std::printf("harvest-sim: listening again\n");
    std::fflush(stdout);
}

} // namespace kel::sim
