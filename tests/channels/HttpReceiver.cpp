/*
 * A loopback HTTP server for tests. Start binds and listens, then a thread of its own runs Serve,
 * which polls every 50 ms and hands each accepted connection to Handle, one at a time. Handle
 * reads the headers and the Content-Length body, records the request under Lock and wakes waiters
 * on Changed. It then either answers with Status or, while Hang is set, waits until Release or
 * Stop. Stop sets Stopping, wakes held requests, joins the thread and closes the socket, so Start
 * can run again.
 */
#include "HttpReceiver.h"

#include "common/Text.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel::test {

bool HttpReceiver::Start(uint16_t port) {
    // Stop first, so a restart joins the old thread and closes the old socket. Released is cleared
    // after it because Stop sets it.
    Stop();
    Stopping = false;
    Released = false;
    ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd < 0) {
        return false;
    }
    // SO_REUSEADDR lets a restart bind the same port again right after Stop closed it.
    const int one = 1;
    ::setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ListenFd, 64) != 0) {
        ::close(ListenFd);
        ListenFd = -1;
        return false;
    }
    // With port 0 the kernel picks a free port, and getsockname reads it back so that Url names
    // the real one.
    socklen_t len = sizeof a;
    ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&a), &len);
    ListenPort = ntohs(a.sin_port);
    Thread = std::thread([this] { Serve(); });
    return true;
}

void HttpReceiver::Stop() {
    Stopping = true;
    Release();
    if (Thread.joinable()) {
        Thread.join();
    }
    if (ListenFd >= 0) {
        ::close(ListenFd);
        ListenFd = -1;
    }
}

void HttpReceiver::Release() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Released = true;
    }
    Changed.notify_all();
}

std::vector<ReceivedRequest> HttpReceiver::Requests() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Seen;
}

size_t HttpReceiver::Count() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Seen.size();
}

bool HttpReceiver::WaitFor(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(Lock);
    return Changed.wait_for(lk, timeout, [&] { return Seen.size() >= n; });
}

void HttpReceiver::Serve() {
    while (!Stopping) {
        pollfd p{ListenFd, POLLIN, 0};
        // The short timeout lets the loop see Stopping within about 50 ms even when no connection
        // comes.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        Handle(fd);
        ::close(fd);
    }
}

// One request per connection (the channels send one and close), answered with Connection: close.
void HttpReceiver::Handle(int fd) {
    std::string in;
    char buf[8192];
    size_t headEnd = std::string::npos;
    size_t need = 0;
    ReceivedRequest r;
    // The 10 s deadline bounds a slow or silent client so the serving thread moves on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Stopping && std::chrono::steady_clock::now() < deadline) {
        // The request is complete once the bytes after the blank line reach Content-Length. For
        // example, with headEnd 100 and need 17 it stops at 121 bytes.
        if (headEnd != std::string::npos && in.size() >= headEnd + 4 + need) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // If the peer closes or fails before a full request, the request is dropped without being
        // recorded.
        if (n <= 0) {
            return;
        }
        in.append(buf, static_cast<size_t>(n));
        // Headers are parsed only once, when the blank line first appears in the buffer.
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            size_t lineEnd = in.find("\r\n");
            const std::string first = in.substr(0, lineEnd);
            const size_t sp1 = first.find(' ');
            const size_t sp2 = first.find(' ', sp1 + 1);
            r.Method = first.substr(0, sp1);
            r.Target = first.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t pos = lineEnd + 2;
            while (pos < headEnd) {
                const size_t e = in.find("\r\n", pos);
                const std::string line = in.substr(pos, e - pos);
                const size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    r.Headers[LowerAscii(line.substr(0, colon))] = Trim(line.substr(colon + 1));
                }
                pos = e + 2;
            }
            // A missing header gives an empty string, so atol yields 0 and no body is waited for.
            need = static_cast<size_t>(std::atol(r.Header("content-length").c_str()));
        }
    }
    // On timeout or stop before the headers end, nothing is recorded.
    if (headEnd == std::string::npos) {
        return;
    }
    // substr takes what arrived if the deadline cut the body short.
    r.Body = in.substr(headEnd + 4, need);
    r.At = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(Lock);
        Seen.push_back(r);
    }
    Changed.notify_all();
    if (OnRequest) {
        OnRequest(r);
    }
    // Released stays true after one Release, so later requests are answered at once until the next
    // Start.
    if (Hang) {
        ++HeldCount;
        std::unique_lock<std::mutex> lk(Lock);
        Changed.wait(lk, [this] { return Released || Stopping.load(); });
        --HeldCount;
        return; // closed without an answer
    }
    // A status below 300 gets the reason OK and any other gets Refused. The body is always "ok".
    const int status = Status.load();
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Refused") +
                               "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

} // namespace kel::test
