/*
 * Starts real servers (a generic child process, nginx, tinyproxy) on loopback ports for tests.
 * FreeLoopbackPort picks the port. Nginx::Start and TinyProxy::Start write a configuration into
 * their temporary folder and pass it to ChildServer::Start, which launches the program and polls
 * the port until it accepts. Stop, also run by the destructor, ends the process.
 */
#include "LocalServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace kel::test {

namespace {

bool WriteFile(const QString& path, const std::string& bytes) {
    // The mkpath result is ignored; a folder that cannot be made shows up as the open failing.
    QFileInfo(path).dir().mkpath(".");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // True only when every byte was written.
    return f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

} // namespace

// Port 0 lets the system choose; the port is released on close, so another process can take it
// before the server binds it, and 0 comes back if listening fails.
uint16_t FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

ChildServer::~ChildServer() {
    Stop();
}

bool ChildServer::Start(const QString& program, const QStringList& args, uint16_t port) {
    Port = port;
    // Merged channels let readAll put both stdout and stderr into Error.
    Proc.setProcessChannelMode(QProcess::MergedChannels);
    Proc.start(program, args);
    if (!Proc.waitForStarted(10000)) {
        Error = "cannot start " + program.toStdString() + ": " + Proc.errorString().toStdString();
        return false;
    }
    // Up to about ten seconds for the server to listen; a slow machine shared by others needs it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A server that exits, for example on a bad configuration, fails at once with its output
        // instead of waiting out every attempt.
        if (Proc.state() != QProcess::Running) {
            Error = program.toStdString() + " ended: " + Proc.readAll().toStdString();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return true;
        }
        // Doubles as a 100 ms pause between probes that returns early if the process ends.
        Proc.waitForFinished(100);
    }
    Error = program.toStdString() + " never accepted on port " + std::to_string(port) + ": " +
            Proc.readAll().toStdString();
    return false;
}

void ChildServer::Stop() {
    if (Proc.state() == QProcess::NotRunning) {
        return;
    }
    // The server gets 5 s to exit after terminate before kill is sent.
    Proc.terminate();
    if (!Proc.waitForFinished(5000)) {
        Proc.kill();
        Proc.waitForFinished(5000);
    }
}

bool Nginx::Start() {
    if (!Dir.isValid()) {
        Server.Error = "no temporary folder";
        return false;
    }
    const QString d = Dir.path();
    QDir(d).mkpath("www");
    const uint16_t port = FreeLoopbackPort();
    const std::string root = d.toStdString();
    // daemon off and master_process off keep nginx in the foreground as the single process
    // QProcess watches. The pid and temp paths inside the folder keep every file nginx writes in
    // the temporary folder.
    const std::string conf = "daemon off;\n"
                             "master_process off;\n"
                             "user root;\n"
                             "error_log stderr;\n"
                             "pid " +
                             root +
                             "/nginx.pid;\n"
                             "events {}\n"
                             "http {\n"
                             "  access_log off;\n"
                             "  client_body_temp_path " +
                             root +
                             "/body;\n"
                             "  proxy_temp_path " +
                             root +
                             "/proxy;\n"
                             "  fastcgi_temp_path " +
                             root +
                             "/fastcgi;\n"
                             "  uwsgi_temp_path " +
                             root +
                             "/uwsgi;\n"
                             "  scgi_temp_path " +
                             root +
                             "/scgi;\n"
                             "  types { text/html htm html; text/plain txt; }\n"
                             "  server { listen 127.0.0.1:" +
                             std::to_string(port) + "; root " + root +
                             "/www; }\n"
                             "}\n";
    if (!WriteFile(d + "/nginx.conf", conf)) {
        Server.Error = "cannot write nginx.conf";
        return false;
    }
    return Server.Start(Program, {"-p", d, "-c", d + "/nginx.conf", "-e", "stderr"}, port);
}

void Nginx::Put(const std::string& relPath, const std::string& bytes) {
    // relPath may include subfolders, since WriteFile creates them; a failed write is not
    // reported.
    WriteFile(Dir.path() + "/www/" + QString::fromStdString(relPath), bytes);
}

bool TinyProxy::Start() {
    if (!Dir.isValid()) {
        Server.Error = "no temporary folder";
        return false;
    }
    const uint16_t port = FreeLoopbackPort();
    const std::string conf = "Port " + std::to_string(port) +
                             "\n"
                             "Listen 127.0.0.1\n"
                             "Timeout 30\n"
                             "Allow 127.0.0.1\n"
                             "MaxClients 4\n"
                             "DisableViaHeader Yes\n";
    if (!WriteFile(Dir.path() + "/tinyproxy.conf", conf)) {
        Server.Error = "cannot write tinyproxy.conf";
        return false;
    }
    // -d keeps tinyproxy in the foreground, so the watched process is the server itself.
    return Server.Start(Program, {"-d", "-c", Dir.path() + "/tinyproxy.conf"}, port);
}

} // namespace kel::test
