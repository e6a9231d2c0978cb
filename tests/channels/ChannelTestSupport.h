/*
 * Lets threaded courier tests wait on outcomes instead of sleeping a fixed time. A Notices object
 * is passed as the courier's notice callback: it stores each notice under a mutex and wakes any
 * WaitFor caller. Eventually polls any condition every 10 ms. TempFolder gives each test a fresh
 * folder, removed with its contents at scope end.
 */
#pragma once
// What the channel tests share: a temporary folder, a collector of the courier's notices, and
// check records of the usual kinds.

#include "channels/Courier.h"
#include "monitor/CheckRecord.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/kelvane-channels-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable array; on failure Path
        // stays empty.
        const char* d = ::mkdtemp(tmpl);
        Path = d != nullptr ? d : "";
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    std::filesystem::path Path;
};

class Notices {
public:
    void operator()(const channels::CourierNotice& n) {
        {
            std::lock_guard<std::mutex> g(Lock);
            Seen.push_back(n);
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        Changed.notify_all();
    }
    // Wraps a plain line as a Problem notice, so test-alert lines can be counted with the other
    // notices.
    void Line(const std::string& line) { (*this)(channels::CourierNotice{channels::CourierNotice::Kind::Problem, "", line}); }
    std::vector<channels::CourierNotice> All() const {
        std::lock_guard<std::mutex> g(Lock);
        return Seen;
    }
    size_t Count(channels::CourierNotice::Kind kind) const {
        std::lock_guard<std::mutex> g(Lock);
        size_t n = 0;
        for (const auto& s : Seen) {
            n += s.What == kind ? 1 : 0;
        }
        return n;
    }
    bool WaitFor(channels::CourierNotice::Kind kind, size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lk(Lock);
        // The predicate recounts under the lock on each wake, so spurious wakeups and other kinds
        // just wait again; false if fewer than n arrive in time.
        return Changed.wait_for(lk, timeout, [&] {
            size_t c = 0;
            for (const auto& s : Seen) {
                c += s.What == kind ? 1 : 0;
            }
            return c >= n;
        });
    }

private:
    // Mutable so the const readers can lock and wait.
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::vector<channels::CourierNotice> Seen;
};

inline CheckRecord LatchedRecord(const std::string& cause = "Tture0") {
    CheckRecord r;
    r.Outcome = CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 17.5;
    r.OnOff0 = 4711;
    r.OnOff0Limit = 4720;
    r.TriggerTture = "18";
    r.Latched = true;
    r.Cause = cause;
    return r;
}

inline CheckRecord FineRecord() {
    // Differs from LatchedRecord only in latch state and cause.
    CheckRecord r = LatchedRecord();
    r.Latched = false;
    r.Cause.clear();
    return r;
}

// Polls until done() holds or the time is up.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // done is tested before the deadline, so a condition already true succeeds even with a zero
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kel::test
