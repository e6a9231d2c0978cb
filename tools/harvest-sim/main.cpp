// A simulated building: serves the data logger's status page on 127.0.0.1 so that the
// monitor can be tried and demonstrated without a real site.
//
//   harvest-sim [--port N] [--layout nk60|tessary]
//
// GET /control?temp=35&rate=0&stalled=1&mode=ok|error|close|silent&layout=nk60|tessary
// changes the building; any other path serves the page.

#include "HarvestPage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using kel::sim::Layout;

struct Building {
    Layout PageLayout = Layout::NK60;
    double BaseTture = 21.5;
    double CountPerMinute = 2;
    bool Stalled = false;
    std::string Mode = "ok";
    QDateTime Start = QDateTime::currentDateTime();
    kel::sim::Reading Frozen;

    kel::sim::Reading Now() {
        if (Stalled) {
            return Frozen;
        }
        const QDateTime now = QDateTime::currentDateTime();
        const double minutes = Start.msecsTo(now) / 60000.0;
        kel::sim::Reading r;
        // a gentle swing around the base value, as a room's temperature drifts
        r.Tture0 = std::round((BaseTture + 0.4 * std::sin(minutes / 3.0)) * 10) / 10;
        r.OnOff0 = 100 + static_cast<int>(CountPerMinute * minutes);
        r.Stamp = now.toString("yyyy-MM-dd hh:mm:ss").toStdString();
        Frozen = r;
        return r;
    }

    std::string Describe() const {
        char buf[256];
        std::snprintf(buf, sizeof buf, "layout=%s temp=%s rate=%g stalled=%d mode=%s\r\n",
                      PageLayout == Layout::NK60 ? "nk60" : "tessary",
                      kel::sim::FormatTture(BaseTture).c_str(), CountPerMinute, Stalled ? 1 : 0,
                      Mode.c_str());
        return buf;
    }

    void Apply(const QUrlQuery& q) {
        if (q.hasQueryItem("temp")) {
            BaseTture = q.queryItemValue("temp").toDouble();
        }
        if (q.hasQueryItem("rate")) {
            CountPerMinute = q.queryItemValue("rate").toDouble();
        }
        if (q.hasQueryItem("stalled")) {
            Stalled = q.queryItemValue("stalled") == "1";
        }
        if (q.hasQueryItem("mode")) {
            Mode = q.queryItemValue("mode").toStdString();
        }
        if (q.hasQueryItem("layout")) {
            PageLayout = q.queryItemValue("layout") == "tessary" ? Layout::Tessary : Layout::NK60;
        }
    }
};

QByteArray Response(int status, const char* reason, const char* type, const std::string& body) {
    QByteArray r = QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " " + reason + "\r\n";
    r += QByteArray("Content-Type: ") + type + "\r\n";
    r += "Content-Length: " + QByteArray::number(static_cast<qlonglong>(body.size())) + "\r\n";
    r += "Connection: close\r\n\r\n";
    r += QByteArray::fromStdString(body);
    return r;
}

void Serve(Building& b, QTcpSocket* s) {
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [&b, s, pending] {
        QByteArray& buf = *pending;
        buf += s->readAll();
        if (buf.size() > 65536) {
            s->abort();
            return;
        }
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QList<QByteArray> parts = buf.left(buf.indexOf("\r\n")).split(' ');
        const QUrl url(parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString("/"));
        buf.clear();
        if (url.path() == "/control") {
            b.Apply(QUrlQuery(url));
            s->write(Response(200, "OK", "text/plain", b.Describe()));
        } else if (b.Mode == "error") {
            s->write(Response(503, "Service Unavailable", "text/html",
                              "<HTML><BODY>Logger busy</BODY></HTML>\r\n"));
        } else if (b.Mode == "close") {
            s->abort();
            return;
        } else if (b.Mode == "silent") {
            return;
        } else {
            s->write(Response(200, "OK", "text/html", kel::sim::MakePage(b.PageLayout, b.Now())));
        }
        s->disconnectFromHost();
    });
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Building building;
    quint16 port = 8060;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--port") {
            port = static_cast<quint16>(args[i + 1].toUInt());
        } else if (args[i] == "--layout") {
            building.PageLayout = args[i + 1] == "tessary" ? Layout::Tessary : Layout::NK60;
        }
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "harvest-sim: cannot listen on 127.0.0.1:%u: %s\n", port,
                     server.errorString().toLocal8Bit().constData());
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            Serve(building, s);
        }
    });
    std::printf("harvest-sim: serving http://127.0.0.1:%u/harvest.htm (%s)\n", server.serverPort(),
                building.Describe().c_str());
    std::fflush(stdout);
    return app.exec();
}
