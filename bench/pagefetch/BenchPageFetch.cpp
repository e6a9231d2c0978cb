// One whole check through GetHTML against a page server on 127.0.0.1: connect, GET, store the
// 4 KB body in the working folder, load it into the document view and evaluate.
#include "check/PageFetch.h"
#include "form/PageText.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Answers every request on a connection with the same 4 KB page, then closes it.
class PageServer : public QObject {
public:
    explicit PageServer(std::string response) : Response(std::move(response)) {
        Server.listen(QHostAddress::LocalHost, 0);
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = Server.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                auto request = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
                    request->append(s->readAll());
                    if (request->contains("\r\n\r\n")) {
                        s->write(Response.data(), static_cast<qint64>(Response.size()));
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    uint16_t Port() const { return Server.serverPort(); }

private:
    QTcpServer Server;
    std::string Response;
};

std::string Page4K() {
    std::string body = "<html><body><pre>\r\n";
    int line = 0;
    while (body.size() < 4096 - 40) {
        body += "Line " + std::to_string(++line) + "  Tture0  21.5  OnOff0  1234\r\n";
    }
    body.resize(4096 - 16, ' ');
    body += "</pre></body>\r\n";
    body.resize(4096, '\n');
    return body;
}

void BM_GetHTML_4KB(benchmark::State& state) {
    const std::string body = Page4K();
    PageServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
    QTemporaryDir work;
    kel::test::TableResolver resolver; // answers 127.0.0.1 as itself, asks nothing
    kel::HttpCli client(resolver);
    kel::test::FakeFormView view;
    kel::PageFetch fetch(view, client);
    fetch.WorkDir = work.path().toStdString();
    view.SetText(kel::Ctl::URLEdit, "http://127.0.0.1:" + std::to_string(server.Port()) + "/harvest.htm");
    view.SetText(kel::Ctl::ProxyHostEdit, "");
    view.SetText(kel::Ctl::DateTimeEdit, "");
    view.SetItemIndex(kel::Ctl::HttpVersionComboBox, 0);
    size_t evaluatedBytes = 0;
    fetch.QaxProcessSuccessfulRequest = [&] { evaluatedBytes += view.DocumentText().size(); };

    for (auto _ : state) {
        fetch.GetHTML();
        // The request-done notice arrives through the event queue.
        QCoreApplication::processEvents();
    }
    // The evaluation reads the part of the page that holds the lines it needs.
    if (evaluatedBytes != static_cast<size_t>(state.iterations()) * kel::ExcerptOfPage(body).Text.size()) {
        state.SkipWithError("a check did not evaluate the whole page");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetHTML_4KB)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
