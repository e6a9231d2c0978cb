/*
 * Starts real servers as child processes for tests. ChildServer runs a program, polls its loopback
 * port until it accepts, and stops it with terminate, then kill. Nginx and TinyProxy each write a
 * configuration into the temporary Dir, pick a port with FreeLoopbackPort, and hand the program,
 * its arguments and the port to ChildServer::Start. Error keeps the text of the failure, and Port
 * is set before the wait.
 */
#include "testsupport/net/RealServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace kel::test {

// The probe closes as it goes out of scope, so the port is free on return, though another process
// may take it before the child binds it. 0 means no port could be had.
uint16_t FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

std::string ChildServer::Path(const std::string& relPath) const {
    return (Dir.path() + "/" + QString::fromStdString(relPath)).toStdString();
}

bool ChildServer::Put(const std::string& relPath, const std::string& bytes) {
    const QString path = QString::fromStdString(Path(relPath));
    // Makes missing parent folders, so relPath may name a subfolder such as "www/a/b.html".
    QFileInfo(path).dir().mkpath(".");
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

bool ChildServer::Start(const std::string& program, const QStringList& args, uint16_t port) {
    // A missing or non-executable path fails before anything is started, with an install hint in
    // Error.
    if (!QFileInfo(QString::fromStdString(program)).isExecutable()) {
        Error = program + " is missing: install it (make deps installs nginx-light and tinyproxy)";
        return false;
    }
    Port = port;
    // Merged channels let readAll below return both stdout and stderr for the failure text.
    Proc.setProcessChannelMode(QProcess::MergedChannels);
    Proc.start(QString::fromStdString(program), args);
    if (!Proc.waitForStarted(10000)) {
        Error = "cannot start " + program + ": " + Proc.errorString().toStdString();
        return false;
    }
    // Up to 100 rounds, each waiting up to 100 ms for the connect and up to 100 ms on the process.
    // A child that exits is caught at the top of the next round, together with its output.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Proc.state() != QProcess::Running) {
            Error = program + " ended: " + Proc.readAll().toStdString();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return true;
        }
        // Serves as the pause between attempts. It returns early if the child ends, which the next
        // round reports.
        Proc.waitForFinished(100);
    }
    Error = program + " never accepted on port " + std::to_string(port) + ": " + Proc.readAll().toStdString();
    return false;
}

void ChildServer::Stop() {
    // Returns at once when the process was never started or has already ended, so the destructor
    // can always call it.
    if (Proc.state() == QProcess::NotRunning) {
        return;
    }
    // A polite stop first; kill only if the child has not exited within five seconds.
    Proc.terminate();
    if (!Proc.waitForFinished(5000)) {
        Proc.kill();
        Proc.waitForFinished(5000);
    }
}

bool Nginx::Start(const std::string& extraServerConf) {
    return Launch("", extraServerConf);
}

bool Nginx::StartTls(const std::string& certFile, const std::string& keyFile,
                     const std::string& extraServerConf) {
    // TLS differs only by the " ssl" listen flag and the certificate lines, which come before
    // extraServerConf in the server block.
    return Launch(" ssl", "    ssl_certificate " + certFile + ";\n    ssl_certificate_key " + keyFile +
                              ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n" + extraServerConf);
}

bool Nginx::Launch(const std::string& listenSuffix, const std::string& extraServerConf) {
    if (!Dir.isValid()) {
        Error = "no temporary folder";
        return false;
    }
    const std::string d = Dir.path().toStdString();
    QDir(Dir.path()).mkpath("www");
    const uint16_t port = FreeLoopbackPort();
    // nginx stays in the foreground as a single process, so QProcess tracks the one that serves.
    // It logs to stderr, which goes into the failure text, and keeps its pid file in Dir.
    std::string conf = "daemon off;\nmaster_process off;\nerror_log stderr;\npid " + d + "/nginx.pid;\n";
    if (geteuid() == 0) {
        conf += "user root;\n";
    }
    conf += "events {}\nhttp {\n  access_log off;\n";
    // Each temporary path of nginx is a folder below Dir.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("  ") + t + "_temp_path " + d + "/" + t + ";\n";
    }
    conf += "  types { text/html htm html; text/plain txt; image/gif gif; }\n"
            "  default_type application/octet-stream;\n"
            "  server {\n    listen 127.0.0.1:" +
            std::to_string(port) + listenSuffix + ";\n    root " + d + "/www;\n" + extraServerConf + "  }\n";
    // These servers share the port and the www root. Each comes after the first server, which
    // nginx takes as the default for the port, so names not listed here get the certificate given
    // to StartTls.
    for (const NamedCert& n : Named) { // chosen by the name the client sends (SNI)
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    server_name " +
                n.Name + ";\n    root " + d + "/www;\n    ssl_certificate " + n.CertFile +
                ";\n    ssl_certificate_key " + n.KeyFile + ";\n  }\n";
    }
    conf += "}\n";
    if (!Put("nginx.conf", conf)) {
        Error = "cannot write nginx.conf";
        return false;
    }
    // -p makes Dir the prefix, and "-e stderr" sends the error log of startup to stderr as well.
    return ChildServer::Start("/usr/sbin/nginx",
                              {"-p", Dir.path(), "-c", Dir.path() + "/nginx.conf", "-e", "stderr"}, port);
}

bool TinyProxy::Start(const std::string& extraConf) {
    if (!Dir.isValid()) {
        Error = "no temporary folder";
        return false;
    }
    const uint16_t port = FreeLoopbackPort();
    // Listens on and allows only 127.0.0.1. extraConf lines are appended last and must end in
    // their own newline, e.g. "ConnectPort 443\n".
    const std::string conf = "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 4\n"
                             "DisableViaHeader Yes\n" +
                             extraConf;
    if (!Put("tinyproxy.conf", conf)) {
        Error = "cannot write tinyproxy.conf";
        return false;
    }
    // -d keeps tinyproxy in the foreground, so the QProcess is the server itself and Stop can end
    // it.
    return ChildServer::Start("/usr/bin/tinyproxy", {"-d", "-c", Dir.path() + "/tinyproxy.conf"}, port);
}

} // namespace kel::test
