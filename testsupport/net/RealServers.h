#pragma once
// Real servers from the system's packages, started as child processes on 127.0.0.1 with a
// generated configuration in a temporary folder, and stopped when the object goes.

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

class ChildServer {
public:
    ChildServer() = default;
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;
    ~ChildServer() { Stop(); }

    uint16_t Port = 0;
    std::string Error; // why Start failed
    QTemporaryDir Dir;

    // Starts the program and waits (up to about ten seconds) until its port accepts.
    bool Start(const std::string& program, const QStringList& args, uint16_t port);
    void Stop();
    // Writes a file below Dir.
    bool Put(const std::string& relPath, const std::string& bytes);
    std::string Path(const std::string& relPath) const;

private:
    QProcess Proc;
};

// nginx serving the folder Dir/www. Missing binary: Start fails with a clear Error.
class Nginx : public ChildServer {
public:
    // With StartTls: further servers on the same port, each chosen by the name the client sends
    // in its handshake; the certificate given to StartTls is the one for every other name.
    struct NamedCert {
        std::string Name, CertFile, KeyFile;
    };
    std::vector<NamedCert> Named;

    bool Start(const std::string& extraServerConf = "");
    // The same, speaking TLS only, with the certificate (chain) and key in the given PEM files.
    bool StartTls(const std::string& certFile, const std::string& keyFile,
                  const std::string& extraServerConf = "");
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port) + path;
    }
    // "https://<host>:<port>" followed by path; the host is a test name or 127.0.0.1.
    std::string HttpsUrl(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(Port) + path;
    }

private:
    bool Launch(const std::string& listenSuffix, const std::string& serverConf);
};

// tinyproxy allowing 127.0.0.1 only; extra lines go into its configuration (ConnectPort ...).
class TinyProxy : public ChildServer {
public:
    bool Start(const std::string& extraConf = "");
};

} // namespace kel::test
