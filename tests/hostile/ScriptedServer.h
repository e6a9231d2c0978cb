#pragma once
// A loopback server (127.0.0.1, port 0) that plays one script per connection, step by step:
// bytes (optionally in small writes), pauses, a generated body of any length (or without end)
// that is never held in memory, a trickle without end, a reset, a close below TLS (no close_notify), silence, and a plain close at the end.

#include "testsupport/net/CannedServer.h" // CannedListener: plain or TLS connections

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class QTcpSocket;

namespace kel::test {

struct ServerStep {
    enum Kind { Send, Pause, Stream, Trickle, Reset, Drop, Hang };
    Kind What = Send;
    std::string Bytes; // Send
    size_t Split = 0;  // Send: 0 in one go, n: writes of at most n bytes, one per event loop turn
    int Ms = 0;        // Pause
    uint64_t Count = 0; // Stream: bytes to generate (EndlessCount: without end)
    // Trickle: one byte of text every Ms, without end.
    bool Binary = false; // Stream: all byte values; else lines of text
};

inline constexpr uint64_t EndlessCount = ~uint64_t{0};

struct ServerScript {
    bool WaitForRequest = true; // start once the request header's empty line is in
    std::vector<ServerStep> Steps; // ends with a plain close unless a step ends the connection
};

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    ScriptedServer();
    ~ScriptedServer() override;

    void Add(ServerScript script) { Scripts.push_back(std::move(script)); }
    // Every connection speaks TLS with this certificate and key (PEM files).
    bool UseTls(const std::string& certFile, const std::string& keyFile);
    uint16_t Port() const { return ListenPort; }
    int Connections() const { return Accepted; }

private:
    struct Conn;
    void OnNewConnection();
    void Proceed(Conn* c);
    void Step(Conn* c);
    bool Flushed(Conn* c);

    CannedListener Server;
    uint16_t ListenPort = 0;
    std::vector<ServerScript> Scripts;
    std::vector<Conn*> Conns;
    int Accepted = 0;
};

} // namespace kel::test
