#pragma once
// A small HTTP receiver on 127.0.0.1 for the channel tests and the benchmark: records each
// request (method, target, headers, body) and answers with a set status; it can hang (hold the
// request without answering until told) and be stopped and started again on the same port.
// Plain POSIX sockets and a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

struct ReceivedRequest {
    std::string Method;
    std::string Target;
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;
    std::chrono::steady_clock::time_point At;
    std::string Header(const std::string& lowerName) const {
        auto h = Headers.find(lowerName);
        return h == Headers.end() ? std::string() : h->second;
    }
};

class HttpReceiver {
public:
    HttpReceiver() = default;
    ~HttpReceiver() { Stop(); }
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    // port 0: any free one. false when it cannot listen.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return ListenPort; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(ListenPort) + path;
    }

    std::atomic<int> Status{200};
    // While set, requests are read and recorded but not answered until Release (or Stop).
    std::atomic<bool> Hang{false};
    void Release();

    // Called on the receiver's thread for each request, after it is recorded.
    std::function<void(const ReceivedRequest&)> OnRequest;

    std::vector<ReceivedRequest> Requests() const;
    size_t Count() const;
    // Waits (up to timeout) until at least n requests were recorded.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Requests read but held unanswered now.
    int Held() const { return HeldCount.load(); }

private:
    void Serve();
    void Handle(int fd);

    int ListenFd = -1;
    uint16_t ListenPort = 0;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::vector<ReceivedRequest> Seen;
    std::atomic<int> HeldCount{0};
    bool Released = false;
};

} // namespace kel::test
