#pragma once
// The simulated building's web server on 127.0.0.1: the control page at "/", the query interface
// at "/control", and the status page (with whatever fault is chosen) at every other path.

#include "Building.h"

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <cstdint>
#include <functional>

class QTcpSocket;

namespace kel::sim {

class SimServer : public QObject {
    Q_OBJECT
public:
    explicit SimServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1 (port 0 picks a free one). False with ErrorText() when it cannot.
    bool Listen(uint16_t port);
    QString ErrorText() const { return Server.errorString(); }
    uint16_t Port() const { return ListenPort; }
    bool Listening() const { return Server.isListening(); }

    Building& State() { return B; }

    // Milliseconds since the epoch; tests put their own clock here.
    std::function<int64_t()> Now;

private:
    void OnConnection();
    void OnRequest(QTcpSocket* s, const std::string& head);
    void Control(QTcpSocket* s, const Request& r, const std::string& base);
    void Carry(QTcpSocket* s, const Reply& reply);
    void StartRefusal(int seconds);
    void ListenAgain();

    QTcpServer Server;
    uint16_t ListenPort = 0;
    Building B;
    QTimer RefuseTimer;
};

} // namespace kel::sim
