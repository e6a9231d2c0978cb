/*
 * Reads the users file, checks passwords against bcrypt hashes through crypt_rn, builds the decoy
 * hash, limits logins per client, and runs bcrypt checks on one worker thread. LoginLimiter keeps,
 * per client, the time its allowance is whole again: Take charges one refill, GiveBack refunds it,
 * and MakeRoom evicts entries at the cap. BcryptWorker starts its thread in its constructor.
 * Submit queues a job under Mutex, and Run takes one job at a time, wipes its password, then
 * reports on the worker thread. The destructor wipes what is still queued and joins.
 */
#include "Logins.h"

#include "common/SmallFile.h"
#include "common/Text.h"

#include <crypt.h>
#include <string.h> // explicit_bzero
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kel {

namespace {

constexpr const char* NotStarted = "Metrics endpoint not started: ";
constexpr std::size_t MaxUsersFileBytes = 64 * 1024;

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    // Every byte pair is XORed into diff, so the loop's time depends only on the length and not on
    // where the strings differ.
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// "$2a$", "$2b$" or "$2y$", a cost of 04 to 31, "$", then 53 characters of salt and checksum.
bool IsBcryptHash(const std::string& h) {
    if (h.size() != 60 || h[0] != '$' || h[1] != '2' || (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') ||
        h[3] != '$' || !IsAsciiDigit(h[4]) || !IsAsciiDigit(h[5]) || h[6] != '$') {
        return false;
    }
    // For "$2y$12$...", this is 1*10+2 = 12.
    const int cost = (h[4] - '0') * 10 + (h[5] - '0');
    return cost >= 4 && cost <= 31;
}

void Wipe(std::string& s) {
    if (!s.empty()) {
        // explicit_bzero is not dropped by the optimizer the way a memset on a string about to be
        // cleared may be.
        explicit_bzero(s.data(), s.size());
    }
    s.clear();
}

} // namespace

std::string ReadMetricsUsers(const std::string& path, MetricsUsers& users) {
    const std::string shown = EscapeForLog(path, 400);
    SmallFileRead file = ReadSmallFile(path, MaxUsersFileBytes, FileHolds::Secret);
    if (!file.Ok()) {
        return NotStarted + std::string("cannot read the users file \"") + shown + "\": " + file.Problem +
               ".";
    }
    MetricsUsers out;
    int number = 0;
    std::size_t start = 0;
    // With <=, a last line without a newline is still read. For "a:h\n" (4 bytes), the second pass
    // has start 4, find gives npos, end is 4, and the empty line is skipped.
    while (start <= file.Bytes.size()) {
        const std::size_t end = std::min(file.Bytes.find('\n', start), file.Bytes.size());
        const std::string line = Trim(std::string_view(file.Bytes).substr(start, end - start));
        start = end + 1;
        // Blank and comment lines are counted too, so an error names the line as an editor shows
        // it.
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        // colon > 0 refuses a line such as ":hash" that has no user before the colon.
        const std::string user = colon != std::string::npos && colon > 0 ? Trim(line.substr(0, colon)) : "";
        const std::string hash = colon != std::string::npos && colon > 0 ? Trim(line.substr(colon + 1)) : "";
        if (user.empty() || !IsBcryptHash(hash)) {
            return NotStarted + std::string("line ") + std::to_string(number) + " of the users file \"" +
                   shown + "\" is not a user and a bcrypt hash (user:$2y$..., as htpasswd -B writes it).";
        }
        out.emplace_back(user, hash);
    }
    if (out.empty()) {
        return NotStarted + std::string("the users file \"") + shown + "\" names no user.";
    }
    // users is written only on success; on any error the caller's list is left as it was.
    users = std::move(out);
    return {};
}

bool BcryptMatches(const std::string& password, const std::string& hash) {
    if (!IsBcryptHash(hash)) {
        return false;
    }
    auto data = std::make_unique<crypt_data>(); // large: not on the stack
    const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    // A result starting with '*' is crypt's failure token and never counts as a match.
    const bool match = out != nullptr && out[0] != '*' && ConstantTimeEqual(out, hash);
    explicit_bzero(data.get(), sizeof(crypt_data)); // the state bcrypt derived from the password
    return match;
}

int BcryptCost(const std::string& hash) {
    return IsBcryptHash(hash) ? (hash[4] - '0') * 10 + (hash[5] - '0') : -1;
}

std::string LoginDecoyHash(const MetricsUsers& users) {
    int cost = 4; // bcrypt's lowest
    for (const auto& [user, hash] : users) {
        // BcryptCost gives -1 for a non-hash; the max keeps the cost at 4 or more.
        cost = std::max(cost, BcryptCost(hash));
    }
    // A setting with a random salt, completed to a whole hash with checksum characters no
    // password gives (31 of them from bcrypt's alphabet; the chance that one matches is nil).
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // Passing nullptr with 0 bytes lets crypt_gensalt_rn draw its own random salt. The
    // 29-character setting plus 31 checksum characters makes the 60 that IsBcryptHash requires.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) ==
        nullptr) {
        // No random source: a fixed salt still costs what a user's hash costs.
        const std::string c = std::to_string(100 + cost).substr(1);
        return "$2b$" + c + "$abcdefghijklmnopqrstuuFGyM8/5nAnnYQMLBg/XfAiTg/1IgAkC";
    }
    std::string hash = setting;
    hash += "FGyM8/5nAnnYQMLBg/XfAiTg/1IgAkC";
    return hash;
}

LoginLimiter::LoginLimiter(LoginLimitRules rules) : Rules(rules) {
    Rules.Burst = std::max(1, Rules.Burst);
    Rules.RefillMs = std::max<int64_t>(1, Rules.RefillMs);
    // Without these floors, a cap of 0 would leave MakeRoom's loop erasing from an empty map.
    Rules.MaxClients = std::max<std::size_t>(1, Rules.MaxClients);
}

int64_t LoginLimiter::Take(const std::string& client, int64_t nowMs) {
    auto it = Due.find(client);
    if (it == Due.end()) {
        // Room is made before the new client is inserted, so the newcomer is never its own victim.
        MakeRoom(nowMs);
        it = Due.emplace(client, nowMs).first;
    }
    const int64_t from = std::max(it->second, nowMs);
    const int64_t ahead = from + Rules.RefillMs - nowMs;
    // With the defaults (6000 ms, Burst 10), ten takes at the same instant push Due to now+60000.
    // The eleventh has ahead 66000, 6000 over the tolerance, and gets a 6-second wait.
    const int64_t tolerance = Rules.RefillMs * Rules.Burst;
    if (ahead > tolerance) {
        const int64_t waitMs = ahead - tolerance;
        // Rounds up to whole seconds: 1 ms gives 1 and 6000 ms gives 6.
        return std::max<int64_t>(1, (waitMs + 999) / 1000);
    }
    it->second = from + Rules.RefillMs;
    return 0;
}

void LoginLimiter::GiveBack(const std::string& client, int64_t nowMs) {
    const auto it = Due.find(client);
    if (it == Due.end()) {
        return;
    }
    it->second -= Rules.RefillMs;
    // Once nothing is owed, the entry goes, so Owes is false and the entry no longer takes a slot
    // toward MaxClients.
    if (it->second <= nowMs) {
        Due.erase(it); // its allowance is whole
    }
}

bool LoginLimiter::Owes(const std::string& client, int64_t nowMs) const {
    const auto it = Due.find(client);
    return it != Due.end() && it->second > nowMs;
}

void LoginLimiter::MakeRoom(int64_t nowMs) {
    if (Due.size() < Rules.MaxClients) {
        return;
    }
    // Entries whose allowance is whole go first; a new entry for such a client starts at nowMs
    // anyway. After that, the entry due soonest goes.
    std::erase_if(Due, [nowMs](const auto& entry) { return entry.second <= nowMs; });
    while (Due.size() >= Rules.MaxClients) {
        Due.erase(std::min_element(Due.begin(), Due.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
}

BcryptWorker::BcryptWorker(std::size_t maxWaiting) : MaxWaiting(std::max<std::size_t>(1, maxWaiting)) {
    Thread = std::thread([this] { Run(); });
}

BcryptWorker::~BcryptWorker() {
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
        // Queued jobs are dropped with their passwords wiped; their done callbacks never run.
        for (Job& job : Jobs) {
            Wipe(job.Password);
        }
        Jobs.clear();
    }
    Wake.notify_all();
    Thread.join();
}

bool BcryptWorker::Submit(std::string password, std::string hash, std::function<void(bool)> done) {
    {
        std::lock_guard lock(Mutex);
        // Busy is counted, so MaxWaiting bounds the queued and the running checks together: with
        // 1, a Submit during a check is refused.
        if (Stopping || Jobs.size() + Busy >= MaxWaiting) {
            Wipe(password);
            return false;
        }
        Jobs.push_back({std::move(password), std::move(hash), std::move(done)});
    }
    Wake.notify_one();
    return true;
}

uint64_t BcryptWorker::Checked() const {
    std::lock_guard lock(Mutex);
    return Done;
}

void BcryptWorker::Run() {
    // Below the desk's own threads: a flood of logins to check takes the time the window thread
    // and the scrapes leave over, not theirs (a thread's own nice value, on Linux).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
            if (Stopping) {
                return;
            }
            job = std::move(Jobs.front());
            Jobs.pop_front();
            // Busy is set under the same lock as the pop, so Submit never sees the job as neither
            // queued nor running.
            Busy = 1;
        }
        const bool match = BcryptMatches(job.Password, job.Hash);
        Wipe(job.Password);
        {
            std::lock_guard lock(Mutex);
            Busy = 0;
            ++Done;
        }
        // done runs outside the lock, so it may call Submit or Checked without deadlocking on
        // Mutex.
        job.Done(match);
    }
}

} // namespace kel
