// The peer of the monitor's start-up: the least a Qt Widgets program does to show one window
// and make one GET once it is shown. It exits when the answer has arrived (or at once when the
// connection fails). With --stay it keeps running instead, so that its memory can be read.
//   startup-peer URL-PORT [--stay]     (the page is GET / from 127.0.0.1:PORT)
#include <QApplication>
#include <QLabel>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

class Window : public QWidget {
public:
    Window(quint16 port, bool stay) : Port(port), Stay(stay) {
        resize(400, 200);
        setWindowTitle(QStringLiteral("peer"));
        auto* label = new QLabel(QStringLiteral("Waiting for the page"), this);
        label->move(10, 10);
    }

protected:
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (Sent) {
            return;
        }
        Sent = true;
        QObject::connect(&Socket, &QTcpSocket::connected, this, [this] {
            Socket.write("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        });
        QObject::connect(&Socket, &QTcpSocket::readyRead, this, [this] { Socket.readAll(); });
        QObject::connect(&Socket, &QTcpSocket::disconnected, this, [this] { Done(); });
        QObject::connect(&Socket, &QTcpSocket::errorOccurred, this, [this] { Done(); });
        Socket.connectToHost(QStringLiteral("127.0.0.1"), Port);
    }

private:
    void Done() {
        if (!Stay) {
            QCoreApplication::quit();
        }
    }

    quint16 Port;
    bool Stay;
    bool Sent = false;
    QTcpSocket Socket;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const auto port = static_cast<quint16>(std::atoi(argv[1]));
    const bool stay = argc > 2 && std::strcmp(argv[2], "--stay") == 0;
    int appArgc = 1;
    QApplication app(appArgc, argv);
    Window w(port, stay);
    w.show();
    return app.exec();
}
