#include "MetricsServer.h"

#include "export/Metrics.h"
#include "export/MetricsSettings.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace kel {

namespace {

// Accepts connections within the limits: a cap on open connections, an idle time-out, and a cap
// on the bytes a connection may send before it is answered (a scrape is one short GET). At the
// cap the connection quiet for longest makes way for the new one, so that clients which only
// hold connections open cannot lock a scraper out.
class BoundedTcpServer : public QTcpServer {
public:
    BoundedTcpServer(const MetricsServerLimits& limits, QObject* parent)
        : QTcpServer(parent), Limits(limits) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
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

        // Connected before the HTTP server's own handler, so it counts the bytes first. Past the
        // cap they are dropped unread, and the abort waits until the server's handler has run
        // (it would otherwise read a closed socket).
        auto unanswered = std::make_shared<int64_t>(0);
        const int64_t maxBytes = Limits.MaxRequestBytes;
        connect(socket, &QTcpSocket::readyRead, socket, [socket, active, unanswered, maxBytes] {
            active();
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
        addPendingConnection(socket);
    }

private:
    MetricsServerLimits Limits;
    uint64_t Tick = 0;                      // counts activity, to order connections by it
    std::map<QTcpSocket*, uint64_t> Active; // open connections and the tick of their last activity
};

class ScrapeServer : public QAbstractHttpServer {
public:
    using TextSource = std::function<QByteArray()>;
    explicit ScrapeServer(TextSource text) : Text(std::move(text)) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // A protocol upgrade is left unhandled: the module then answers it once, through the
        // missing handler (handling it here too would answer the request twice).
        if (!request.value("Upgrade").isEmpty()) {
            return false;
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        if (request.method() == QHttpServerRequest::Method::Get &&
            request.url().path() == QLatin1String("/metrics")) {
            responder.write(Text(), QByteArray(ExpositionContentType));
        } else {
            responder.write(QByteArray("Not found\n"), QByteArray("text/plain; charset=utf-8"),
                            QHttpServerResponder::StatusCode::NotFound);
        }
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    TextSource Text;
};

} // namespace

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
    if (D->Context) {
        return "Metrics endpoint already started.";
    }
    const std::string refusal = BindRefusal(address, addressWritten);
    if (!refusal.empty()) {
        return refusal;
    }

    D->Thread.start();
    D->Context = new QObject;
    D->Context->moveToThread(&D->Thread);
    std::string error;
    Impl* d = D.get();
    QMetaObject::invokeMethod(
        D->Context,
        [d, &error, &address, port] {
            auto* http = new ScrapeServer([d] { return d->CurrentText(); });
            http->setParent(d->Context);
            auto* tcp = new BoundedTcpServer(d->Limits, http);
            if (!tcp->listen(QHostAddress(QString::fromStdString(address)), port)) {
                error = "Metrics endpoint not started: cannot listen on " + address + " port " +
                        std::to_string(port) + " (" + tcp->errorString().toStdString() + ").";
                delete http;
                return;
            }
            http->bind(tcp);
            d->ListenPort = tcp->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!error.empty()) {
        Stop();
    }
    return error;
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
