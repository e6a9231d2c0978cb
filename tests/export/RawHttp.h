#pragma once
// Blocking HTTP exchanges over plain sockets to 127.0.0.1, usable from any thread and while the
// test's own thread runs no event loop; and running a command-line tool on a text.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kel::test {

class RawConn {
public:
    // from: the loopback address to connect from (127.0.0.2 and so on: another client address
    // on this machine), or nullptr for the system's choice.
    explicit RawConn(uint16_t port, int timeoutMs = 10000, const char* from = nullptr) {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                ::bind(Fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                return;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConn() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // True when the peer has sent something (or closed) that is not read yet.
    bool HasInput() const {
        char byte = 0;
        return ::recv(Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

    // Everything until the peer closes (true) or the time-out passes (false).
    bool ReadToClose(std::string& out) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            if (n == 0) {
                return true;
            }
            if (n < 0) {
                return errno == ECONNRESET;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // One response with a Content-Length: status line and headers in head, then the body.
    // Status 0 when the connection closed or timed out first.
    int ReadResponse(std::string& head, std::string& body) {
        std::string in;
        char buf[4096];
        size_t headEnd = std::string::npos;
        size_t want = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = in.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    head = in.substr(0, headEnd);
                    const size_t cl = LowerCopy(head).find("content-length:");
                    want = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10);
                }
            }
            if (headEnd != std::string::npos && in.size() >= headEnd + 4 + want) {
                body = in.substr(headEnd + 4, want);
                return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
            }
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return 0;
            }
            in.append(buf, static_cast<size_t>(n));
        }
    }

    bool Connected = false;
    int Fd = -1;

private:
    static std::string LowerCopy(std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return s;
    }
};

struct HttpResult {
    int Status = 0; // 0: no complete response
    std::string Head;
    std::string Body;
};

inline HttpResult HttpGet(uint16_t port, const std::string& target, int timeoutMs = 10000) {
    HttpResult r;
    RawConn c(port, timeoutMs);
    if (!c.Connected || !c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        return r;
    }
    r.Status = c.ReadResponse(r.Head, r.Body);
    return r;
}

// The full path of a program found on PATH, or "".
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path full = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(full.c_str(), X_OK) == 0) {
            return full.string();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

struct ToolResult {
    int ExitCode = -1;
    std::string Output; // standard output and error together
};

// Runs argv (program path first; every argument is quoted for the shell) with the given text
// on its standard input.
inline ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {}) {
    ToolResult r;
    const std::filesystem::path in =
        std::filesystem::temp_directory_path() / ("kelvane-tool-" + std::to_string(::getpid()) + ".in");
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    std::string cmd;
    for (const std::string& a : argv) {
        std::string q = "'";
        for (const char c : a) {
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        cmd += q + "' ";
    }
    cmd += "< '" + in.string() + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            r.Output.append(buf, n);
        }
        const int status = ::pclose(p);
        r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(in);
    return r;
}

} // namespace kel::test
