#pragma once
// A service manager's notify socket of the test's own: a datagram socket bound in a folder of its
// own, whose path goes into NOTIFY_SOCKET. It hands out the notices received so far.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kel::test {

class NotifySocket {
public:
    NotifySocket() {
        char folder[] = "/tmp/kelvane-notify-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        Folder = folder;
        Path = Folder + "/notify";
        Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path.c_str());
        if (Fd < 0 || ::bind(Fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            Path.clear();
        }
    }
    ~NotifySocket() {
        if (Fd >= 0) {
            ::close(Fd);
        }
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The path for NOTIFY_SOCKET; empty when the socket could not be made.
    const std::string& Address() const { return Path; }

    // Every notice received so far (each datagram one entry), without waiting.
    std::vector<std::string> Take() {
        std::vector<std::string> got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    std::string Folder;
    std::string Path;
    int Fd = -1;
};

inline size_t CountOf(const std::vector<std::string>& notices, const std::string& notice) {
    size_t n = 0;
    for (const std::string& s : notices) {
        n += s == notice ? 1 : 0;
    }
    return n;
}

} // namespace kel::test
