#pragma once
// The endpoint's Basic logins, in plain C++: the users file, bcrypt through the system's crypt,
// the decoy an unknown user is checked against, the limit on failed logins per client, and the
// thread the bcrypt checks run on (so that a guessing client never holds up the thread that
// answers scrapes).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {

using MetricsUsers = std::vector<std::pair<std::string, std::string>>; // user, bcrypt hash

// The users of a users file: each line "user:bcrypt-hash"; blank lines and lines starting with
// "#" are skipped. Returns "" or the reason the file cannot be used (a line for the
// error-messages window). The file holds password hashes: it is read as a secret (this user's
// own regular file, no link, closed to group and others, at most 64 KiB).
std::string ReadMetricsUsers(const std::string& path, MetricsUsers& users);

// True when password matches the bcrypt hash (the system's crypt does the hashing; the result is
// compared in constant time).
bool BcryptMatches(const std::string& password, const std::string& hash);

// The cost of a bcrypt hash ("$2y$05$..." is 5), or -1 when it is not one.
int BcryptCost(const std::string& hash);

// A bcrypt hash of no password anyone knows, at the highest cost among the users' hashes: a
// login of an unknown user is checked against it, so that it takes as long as a known user's
// wrong password and the time taken does not tell which users exist. Its salt is random.
std::string LoginDecoyHash(const MetricsUsers& users);

// Failed logins per client: each client may have Burst logins that bcrypt has still to judge,
// and gets one more every RefillMs. A login the cache of accepted ones cannot answer takes one
// before bcrypt runs; a right one gives it back. A client with none left is told when to come
// back, and no bcrypt work is done for it meanwhile. Times are milliseconds of a monotonic
// clock, given by the caller.
struct LoginLimitRules {
    int Burst = 10;
    int64_t RefillMs = 6000;
    std::size_t MaxClients = 4096; // clients remembered; beyond, those with a full allowance go first
};

class LoginLimiter {
public:
    explicit LoginLimiter(LoginLimitRules rules = {});

    // 0 when the client may have its login checked (one taken from its allowance), else the
    // whole seconds until it may (at least 1).
    int64_t Take(const std::string& client, int64_t nowMs);
    // The login taken for turned out right: the client gets it back.
    void GiveBack(const std::string& client, int64_t nowMs);
    // True while the client has taken logins that its allowance has not yet made up for: one
    // that failed lately, most likely.
    bool Owes(const std::string& client, int64_t nowMs) const;
    std::size_t Clients() const { return Due.size(); }

private:
    void MakeRoom(int64_t nowMs);

    LoginLimitRules Rules;
    // Per client, the time at which its allowance is whole again (generic cell rate): a login
    // is allowed while that time is at most Burst - 1 refills ahead of now.
    std::map<std::string, int64_t> Due;
};

// bcrypt checks on a thread of their own, one at a time, at most MaxWaiting queued or under way.
// The password is wiped from memory once checked.
class BcryptWorker {
public:
    explicit BcryptWorker(std::size_t maxWaiting);
    ~BcryptWorker(); // finishes the check under way; the queued ones are dropped unreported

    BcryptWorker(const BcryptWorker&) = delete;
    BcryptWorker& operator=(const BcryptWorker&) = delete;

    // Queues a check; done(match) runs on the worker's thread. False, and nothing queued, when
    // MaxWaiting checks are queued or under way already.
    bool Submit(std::string password, std::string hash, std::function<void(bool)> done);
    // Checks done so far.
    uint64_t Checked() const;

private:
    struct Job {
        std::string Password;
        std::string Hash;
        std::function<void(bool)> Done;
    };
    void Run();

    const std::size_t MaxWaiting;
    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<Job> Jobs;
    std::size_t Busy = 0; // 1 while a check is under way
    uint64_t Done = 0;
    bool Stopping = false;
    std::thread Thread;
};

} // namespace kel
