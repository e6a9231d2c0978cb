/*
 * Plays one ServerScript per accepted connection, the n-th connection getting the n-th script
 * added, and closes any connection beyond them at once. Each connection's Conn records its step
 * and progress, so Step always resumes where it stopped. Step runs first when the request header's
 * empty line arrives, or at accept when WaitForRequest is false. After that, bytesWritten and
 * single-shot timers call it again through Proceed. The server owns every Conn and deletes them,
 * aborting their sockets, when it is destroyed.
 */
#include "ScriptedServer.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

namespace kel::test {

struct ScriptedServer::Conn {
    QTcpSocket* Sock = nullptr;
    ServerScript Script;
    size_t Step = 0;
    // For a Pause step, Done instead holds its state: 0 before the timer, 1 while it runs, 2 once
    // it has fired.
    uint64_t Done = 0; // bytes of the current step written
    bool Started = false;
    // True while a timer queued by later() is pending, so at most one such timer is queued at a
    // time.
    bool Scheduled = false;
    bool Inside = false; // Proceed runs (a TLS socket's flush can signal back into it)
    // Set when Proceed is called while Inside, so the running loop calls Step once more instead of
    // nesting.
    bool Again = false;
    // Set once a reset or drop is queued, so further calls queue no second abort.
    bool Ending = false;
    std::string Request;
};

namespace {

// Send and Stream stop writing while more than 1 MiB waits in the socket, and resume on
// bytesWritten.
constexpr qint64 HighWater = 1 << 20;

// Piece of a generated body starting at offset: text lines of 64 bytes, or every byte value.
void Generate(std::string& out, uint64_t offset, size_t n, bool binary) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t at = offset + i;
        out[i] = binary ? static_cast<char>((at * 131 + (at >> 8)) & 0xFF)
                        : (at % 64 == 63 ? '\n' : static_cast<char>('a' + at % 26));
    }
}

} // namespace

ScriptedServer::ScriptedServer() {
    if (!Server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("ScriptedServer: cannot listen on 127.0.0.1");
    }
    ListenPort = Server.serverPort();
    connect(&Server, &QTcpServer::newConnection, this, &ScriptedServer::OnNewConnection);
}

ScriptedServer::~ScriptedServer() {
    for (Conn* c : Conns) {
        if (c->Sock) {
            c->Sock->disconnect(this);
            c->Sock->abort();
        }
        delete c;
    }
}

bool ScriptedServer::UseTls(const std::string& certFile, const std::string& keyFile) {
    return Server.UseTlsFiles(certFile, keyFile);
}

void ScriptedServer::OnNewConnection() {
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket* s = Server.nextPendingConnection()) {
        auto* c = new Conn;
        c->Sock = s;
        Conns.push_back(c);
        const size_t index = static_cast<size_t>(Accepted++);
        if (index >= Scripts.size()) {
            s->close();
            continue;
        }
        c->Script = Scripts[index];
        connect(s, &QTcpSocket::readyRead, this, [this, c] {
            const QByteArray data = c->Sock->readAll();
            c->Request.append(data.constData(), static_cast<size_t>(data.size()));
            // Started is set before Proceed, so later request bytes are only collected and never
            // restart the script.
            if (!c->Started && c->Request.find("\r\n\r\n") != std::string::npos) {
                c->Started = true;
                Proceed(c);
            }
        });
        connect(s, &QTcpSocket::bytesWritten, this, [this, c] {
            if (c->Started) {
                Proceed(c);
            }
        });
        if (!c->Script.WaitForRequest) {
            c->Started = true;
            Proceed(c);
        }
    }
}

bool ScriptedServer::Flushed(Conn* c) {
    c->Sock->flush();
    // On TLS both the plaintext and the encrypted buffers must be empty, or a reset or drop would
    // cut off data not yet sent.
    if (auto* ssl = qobject_cast<QSslSocket*>(c->Sock)) {
        return ssl->bytesToWrite() == 0 && ssl->encryptedBytesToWrite() == 0;
    }
    return c->Sock->bytesToWrite() == 0;
}

void ScriptedServer::Proceed(Conn* c) {
    if (c->Inside) {
        c->Again = true;
        return;
    }
    c->Inside = true;
    do {
        c->Again = false;
        Step(c);
    } while (c->Again);
    c->Inside = false;
}

void ScriptedServer::Step(Conn* c) {
    QTcpSocket* s = c->Sock;
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    auto later = [this, c](int ms) {
        if (!c->Scheduled) {
            c->Scheduled = true;
            QTimer::singleShot(ms, this, [this, c] {
                c->Scheduled = false;
                Proceed(c);
            });
        }
    };
    while (c->Step < c->Script.Steps.size()) {
        if (s->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        const ServerStep& st = c->Script.Steps[c->Step];
        switch (st.What) {
        case ServerStep::Send: {
            if (s->bytesToWrite() > HighWater) {
                return; // bytesWritten brings us back
            }
            const size_t left = st.Bytes.size() - c->Done;
            // For 10 bytes with Split 4, this writes 4, then 4, then 2, one write per event loop
            // turn through later(0).
            const size_t n = st.Split == 0 ? left : std::min(left, st.Split);
            s->write(st.Bytes.data() + c->Done, static_cast<qint64>(n));
            c->Done += n;
            if (c->Done < st.Bytes.size()) {
                s->flush();
                later(0);
                return;
            }
            break;
        }
        case ServerStep::Pause:
            if (c->Done == 0) {
                c->Done = 1;
                s->flush();
                c->Scheduled = false;
                QTimer::singleShot(st.Ms, this, [this, c] {
                    c->Done = 2;
                    Proceed(c);
                });
                return;
            }
            if (c->Done == 1) {
                return;
            }
            break;
        case ServerStep::Stream: {
            std::string piece;
            // With EndlessCount, Done never reaches Count, so this fills the buffer up to
            // HighWater on each call without end.
            while (c->Done < st.Count && s->bytesToWrite() <= HighWater) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(st.Count - c->Done, 64 * 1024));
                Generate(piece, c->Done, n, st.Binary);
                s->write(piece.data(), static_cast<qint64>(n));
                c->Done += n;
            }
            if (c->Done < st.Count) {
                return; // bytesWritten brings us back
            }
            break;
        }
        case ServerStep::Trickle:
            // Writes only when no timer is pending, so bytesWritten calls in between add no bytes.
            if (!c->Scheduled) {
                s->write("x", 1);
                s->flush();
                later(st.Ms);
            }
            return; // never ends: the client gives up
        case ServerStep::Reset:
        case ServerStep::Drop:
            if (c->Ending) {
                return;
            }
            // Polls every millisecond until everything buffered has left, so the client receives
            // all earlier steps before the cut.
            if (!Flushed(c)) {
                later(1);
                return;
            }
            c->Ending = true;
            // Outside the socket's own signals, which may be on the stack here.
            QTimer::singleShot(0, this, [s, reset = st.What == ServerStep::Reset] {
                // A linger of zero seconds makes the close send a reset, while shutdown ends the
                // connection below TLS.
                const int fd = static_cast<int>(s->socketDescriptor());
                if (reset) {
                    const linger hard{1, 0}; // the close sends a reset
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                } else {
                    ::shutdown(fd, SHUT_RDWR); // no TLS close_notify
                }
                s->abort();
            });
            return;
        case ServerStep::Hang:
            // The step never advances, so the connection stays open and silent.
            s->flush();
            return;
        }
        ++c->Step;
        c->Done = 0;
    }
    // Moving Step past the end makes this close happen only once.
    if (c->Step == c->Script.Steps.size()) {
        ++c->Step;
        s->disconnectFromHost(); // sends what is buffered, then closes
    }
}

} // namespace kel::test
