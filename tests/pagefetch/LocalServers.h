#pragma once
// Real web servers for tests, started as child processes on 127.0.0.1 with a generated
// configuration in a temporary folder, and stopped when the object goes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace kel::test {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
uint16_t FreeLoopbackPort();

// A child process serving on 127.0.0.1:Port.
class ChildServer {
public:
    ChildServer() = default;
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    // Starts program and waits until the port accepts a connection; false with Error set when
    // the program ends first or the port never accepts (the wait is bounded).
    bool Start(const QString& program, const QStringList& args, uint16_t port);
    void Stop();

    uint16_t Port = 0;
    std::string Error;

private:
    QProcess Proc;
};

// nginx serving the folder Www() as its root.
class Nginx {
public:
    static constexpr const char* Program = "/usr/sbin/nginx";
    bool Start();
    uint16_t Port() const { return Server.Port; }
    std::string Error() const { return Server.Error; }
    // Writes a file under the served root.
    void Put(const std::string& relPath, const std::string& bytes);

    QTemporaryDir Dir;
    ChildServer Server;
};

// tinyproxy accepting clients from 127.0.0.1 only.
class TinyProxy {
public:
    static constexpr const char* Program = "/usr/bin/tinyproxy";
    bool Start();
    uint16_t Port() const { return Server.Port; }
    std::string Error() const { return Server.Error; }

    QTemporaryDir Dir;
    ChildServer Server;
};

} // namespace kel::test
