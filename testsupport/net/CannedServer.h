#pragma once
// A scripted HTTP server for tests: a QTcpServer on 127.0.0.1 (port 0) that answers each
// connection with the next canned reply, byte for byte, and records what each connection sent.
// It can split its writes down to single bytes, close early, stay silent or close unanswered, and
// speak TLS with a certificate the test gives it.

#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <cstdint>
#include <string>
#include <vector>

class QTcpSocket;

namespace kel::test {

struct CannedReply {
    std::string Bytes;          // raw response; empty with CloseAfter: close without answering
    size_t Split = 0;           // 0: one write; n: writes of at most n bytes, one per event loop turn
    bool WaitForRequest = true; // answer once the request header (up to its empty line) is in
    int DelayMs = 0;            // pause before the first byte
    bool CloseAfter = true;     // close the connection once the reply is out
    bool Silent = false;        // never answer and never close (a hung server)

    // Common shapes.
    static CannedReply Raw(std::string bytes) { return CannedReply{std::move(bytes)}; }
    static CannedReply CloseWithoutAnswer() { return CannedReply{}; }
    static CannedReply Hang() {
        CannedReply r;
        r.Silent = true;
        return r;
    }
};

// "HTTP/1.1 <status>" with Content-Length, Content-Type and the extra header lines (each without
// its line end), then the body.
std::string HttpResponse(const std::string& status, const std::string& body,
                         const std::vector<std::string>& extraHeaders = {},
                         const std::string& contentType = "text/html", const std::string& version = "1.1");

// Listens, and wraps each connection in TLS when given a configuration.
class CannedListener : public QTcpServer {
    Q_OBJECT
public:
    bool UseTls = false;
    QSslConfiguration Tls;

    // Every connection speaks TLS with this certificate and EC key (PEM files); false when they
    // cannot be read.
    bool UseTlsFiles(const std::string& certFile, const std::string& keyFile);

protected:
    void incomingConnection(qintptr descriptor) override;
};

class CannedServer : public QObject {
    Q_OBJECT
public:
    explicit CannedServer(QObject* parent = nullptr);
    ~CannedServer() override;

    // Replies are used one per connection, in order; connections beyond the script are closed
    // at once.
    void Add(CannedReply reply);
    void Add(std::string rawBytes) { Add(CannedReply::Raw(std::move(rawBytes))); }

    // Every connection from now on speaks TLS with this certificate and key (PEM files); false
    // when they cannot be read.
    bool UseTls(const std::string& certFile, const std::string& keyFile);

    uint16_t Port() const;
    // "http://127.0.0.1:<port>" (https once TLS is used) followed by path.
    std::string Url(const std::string& path = "/") const;
    // "127.0.0.1:<port>" for Host lines.
    std::string HostPort() const;

    // The raw bytes received on each connection, in connection order.
    const std::vector<std::string>& Requests() const { return Received; }
    int Connections() const { return static_cast<int>(Received.size()); }
    // Connections still open on the server side.
    int OpenConnections() const;

    // Stops listening, so that a later connect to Port() is refused.
    void StopListening();

private:
    struct Conn;
    void OnNewConnection();
    void OnData(Conn* c);
    void StartReply(Conn* c);
    void WriteNext(Conn* c);

    CannedListener Server;
    uint16_t ListenPort = 0; // kept after StopListening
    std::vector<CannedReply> Script;
    size_t NextReply = 0;
    std::vector<std::string> Received;
    std::vector<Conn*> Conns;
};

} // namespace kel::test
