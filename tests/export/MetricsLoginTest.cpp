// The endpoint's logins under guessing: the limit on failed logins per client address (on a
// clock of the test's own), the decoy that keeps unknown users as slow as known ones, and the
// bcrypt checks kept off the thread that answers scrapes. The endpoint serves plain HTTP on
// 127.0.0.1; other client addresses are other loopback addresses (127.0.0.2 and on).
#include "export/server/Logins.h"
#include "export/server/MetricsServer.h"

#include "RawHttp.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::RawConn;

// A bcrypt hash of password at cost, made with the system's crypt as htpasswd -B would.
std::string Hash(const std::string& password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) ==
        nullptr) {
        return {};
    }
    crypt_data data{};
    const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
    return out != nullptr && out[0] != '*' ? std::string(out) : std::string();
}

std::string Basic(const std::string& user, const std::string& password) {
    return "Authorization: Basic " +
           QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
}

// One GET /metrics on c with the given header lines: the status, and Retry-After's value in
// retryAfter ("" without one).
int Scrape(RawConn& c, const std::string& headers, std::string* retryAfter = nullptr) {
    std::string head, body;
    if (!c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n")) {
        return 0;
    }
    const int status = c.ReadResponse(head, body);
    if (retryAfter != nullptr) {
        const size_t at = head.find("\r\nRetry-After: ");
        *retryAfter =
            at == std::string::npos ? "" : head.substr(at + 15, head.find("\r\n", at + 15) - at - 15);
    }
    return status;
}

// The same on a connection of its own from the address from.
int ScrapeFrom(uint16_t port, const char* from, const std::string& headers,
               std::string* retryAfter = nullptr) {
    RawConn c(port, 20000, from);
    return c.Connected ? Scrape(c, headers, retryAfter) : 0;
}

class Logins : public ::testing::Test {
protected:
    // Starts the endpoint on 127.0.0.1 with a users file of these lines ("user:hash").
    void Start(const std::vector<std::string>& lines, MetricsServerLimits limits) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        const std::string users = Dir.path().toStdString() + "/users";
        std::ofstream(users) << text;
        ASSERT_EQ(0, ::chmod(users.c_str(), 0600));
        limits.ClockMs = [this] { return Now.load(); };
        Server = std::make_unique<MetricsServer>(std::move(limits));
        Server->Publish("text A\n");
        MetricsServerOptions o;
        o.UsersFile = users;
        ASSERT_EQ("", Server->Start(o));
        Port = Server->Port();
    }

    QTemporaryDir Dir;
    std::atomic<int64_t> Now{1000000};
    std::unique_ptr<MetricsServer> Server;
    uint16_t Port = 0;
};

// Would catch failed logins left unlimited, a limited client still costing bcrypt work or let
// through with the right password (a free oracle), no Retry-After, a limit that never lifts, a
// right login counted as a failure, one address's failures limiting another, a kept-alive
// scraper thrown out because its address is limited, or a 429 sent at once (a guesser could then
// send thousands a second), also when the guesses come in one go on one connection.
TEST_F(Logins, FailedLoginsAreLimitedPerClientAddress) {
    const std::string hash = Hash("right", 4);
    ASSERT_FALSE(hash.empty());
    MetricsServerLimits limits;
    limits.Logins.Burst = 3;
    limits.Logins.RefillMs = 10000;
    limits.RefusalDelayMs = 200;
    Start({"prometheus:" + hash}, limits);
    const std::string right = Basic("prometheus", "right");
    const std::string wrong = Basic("prometheus", "wrong");

    // A scraper at 127.0.0.1 logs in on a connection it keeps.
    RawConn kept(Port, 20000, "127.0.0.1");
    ASSERT_EQ(200, Scrape(kept, right));
    EXPECT_EQ(1u, Server->LoginChecks());

    struct Step {
        const char* Name;
        int64_t AdvanceMs;
        const char* From;
        std::string Login;
        int Status;
        std::string RetryAfter;
        uint64_t Checks; // bcrypt checks done after the step
    } steps[] = {
        {"a right login is not a failure", 0, "127.0.0.1", right, 200, "", 1},
        {"first failure", 0, "127.0.0.1", wrong, 401, "", 2},
        {"an unknown user is a failure too", 0, "127.0.0.1", Basic("nobody", "x"), 401, "", 3},
        {"third failure", 0, "127.0.0.1", wrong, 401, "", 4},
        {"limited: no bcrypt", 0, "127.0.0.1", wrong, 429, "10", 4},
        {"limited: the right password no more than a wrong one", 1000, "127.0.0.1", right, 429, "9", 4},
        {"another address is not limited", 0, "127.0.0.2", right, 200, "", 4},
        {"no login at all is a 401, not a failure", 0, "127.0.0.1", "", 401, "", 4},
        {"after the wait, one more try", 9000, "127.0.0.1", wrong, 401, "", 5},
        {"and then the wait again", 0, "127.0.0.1", right, 429, "10", 5},
        {"after the wait, the right login", 10000, "127.0.0.1", right, 200, "", 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        Now += s.AdvanceMs;
        std::string retryAfter;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Status, ScrapeFrom(Port, s.From, s.Login, &retryAfter));
        if (s.Status == 429) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        }
        EXPECT_EQ(s.RetryAfter, retryAfter);
        EXPECT_EQ(s.Checks, Server->LoginChecks());
    }
    // The right login gave its try back: one more guess, then the wait. The connection whose
    // login bcrypt accepted is served throughout, with no further check.
    EXPECT_EQ(401, ScrapeFrom(Port, "127.0.0.1", wrong));
    EXPECT_EQ(429, ScrapeFrom(Port, "127.0.0.1", wrong));
    EXPECT_EQ(200, Scrape(kept, right));
    EXPECT_EQ(6u, Server->LoginChecks());
    // Three guesses in one go: three 429s, one after the other.
    RawConn burst(Port, 20000, "127.0.0.1");
    const std::string guess = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + wrong + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(burst.Send(guess + guess + guess.substr(0, guess.size() - 2) + "Connection: close\r\n\r\n"));
    std::string all;
    EXPECT_TRUE(burst.ReadToClose(all));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    size_t refusals = 0;
    for (size_t at = all.find("HTTP/1.1 429 "); at != std::string::npos;
         at = all.find("HTTP/1.1 429 ", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(3u, refusals) << all;
    EXPECT_EQ(6u, Server->LoginChecks());
}

// Would catch the time a failed login takes telling which users exist: an unknown user checked
// against a decoy cheaper or dearer than the users' hashes (a fixed cost 10 against a file of
// cost 7 took four times as long), or not checked at all. Medians of several tries, alternated,
// so that a busy machine slows both alike.
TEST_F(Logins, UnknownAndKnownUsersTakeAlike) {
    const std::string hash = Hash("right", 7);
    ASSERT_FALSE(hash.empty());
    MetricsServerLimits limits;
    limits.Logins.Burst = 1000;
    Start({"prometheus:" + hash}, limits);
    using Clock = std::chrono::steady_clock;
    const auto timed = [this](const std::string& login) {
        RawConn c(Port, 20000);
        const auto start = Clock::now();
        EXPECT_EQ(401, Scrape(c, login));
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::vector<double> unknown, known;
    for (int i = 0; i < 9; ++i) {
        unknown.push_back(timed(Basic("nobody" + std::to_string(i), "guess")));
        known.push_back(timed(Basic("prometheus", "guess" + std::to_string(i))));
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double u = median(unknown);
    const double k = median(known);
    std::cout << "[login timing] median of 9: unknown user " << u << " ms, known user, wrong password " << k
              << " ms\n";
    EXPECT_LT(u, 2 * k);
    EXPECT_LT(k, 2 * u);
    EXPECT_EQ(18u, Server->LoginChecks());
}

// Would catch bcrypt run on the thread that answers scrapes (a scraper whose login is known
// waits behind every guess), or bcrypt work without bound (guesses queued without end): while
// slow checks are under way, a known login is answered before them, and guesses beyond the
// checks that may wait are told to come back at once, unchecked.
TEST_F(Logins, GuessesNeitherHoldUpScrapesNorPileUp) {
    const std::string fast = Hash("right", 4);
    const std::string slow = Hash("slow", 12); // most of a second per check here
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(slow.empty());
    MetricsServerLimits limits;
    limits.MaxLoginChecks = 2;
    Start({"scraper:" + fast, "other:" + slow}, limits);
    ASSERT_EQ(200, ScrapeFrom(Port, "127.0.0.1", Basic("scraper", "right"))); // accepted once

    // Four guesses from four addresses: two take both checks, two are refused unchecked.
    std::vector<std::unique_ptr<RawConn>> guesses;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        guesses.push_back(std::make_unique<RawConn>(Port, 30000, from));
        ASSERT_TRUE(guesses.back()->Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                         Basic("other", "guess") + "\r\n"));
    }
    // The known login is answered while a guess still waits for its check.
    EXPECT_EQ(200, ScrapeFrom(Port, "127.0.0.1", Basic("scraper", "right")));
    int waiting = 0;
    for (auto& g : guesses) {
        waiting += g->HasInput() ? 0 : 1;
    }
    EXPECT_GE(waiting, 1) << "every guess was checked before the scrape was answered";
    int checked = 0;
    int refused = 0;
    for (auto& g : guesses) {
        std::string head, body;
        const int status = g->ReadResponse(head, body);
        checked += status == 401 ? 1 : 0;
        refused += status == 429 && head.find("\r\nRetry-After: 1\r\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(2, checked);
    EXPECT_EQ(2, refused);
    EXPECT_EQ(3u, Server->LoginChecks());
}

// Would catch a scraper's connection closed to make room at the cap while a guesser's stays
// open (a connection whose last answer refused a login goes before any other open one, however
// quiet that one is), or a guesser's new connection pushing a scraper out (at the cap, an address
// with failed logins outstanding gets no new connection).
TEST_F(Logins, AtTheCapGuessersMakeWayBeforeScrapers) {
    const std::string hash = Hash("right", 4);
    ASSERT_FALSE(hash.empty());
    MetricsServerLimits limits;
    limits.MaxConnections = 3;
    Start({"prometheus:" + hash}, limits);
    const std::string right = Basic("prometheus", "right");
    RawConn scraper(Port, 5000);
    ASSERT_EQ(200, Scrape(scraper, right));
    RawConn guesser(Port, 5000, "127.0.0.2");
    ASSERT_EQ(401, Scrape(guesser, Basic("prometheus", "wrong")));
    RawConn other(Port, 5000);
    ASSERT_EQ(200, Scrape(other, right));
    // At the cap: the guesser's second connection is closed unanswered, and no one else goes.
    RawConn again(Port, 5000, "127.0.0.2");
    std::string rest;
    EXPECT_TRUE(again.ReadToClose(rest)) << "the guesser's second connection stayed open";
    EXPECT_EQ("", rest);
    EXPECT_EQ(401, Scrape(guesser, Basic("prometheus", "wrong"))); // its first one is still open
    // At the cap: the newcomer is served, the guesser goes, the quieter scraper stays.
    RawConn newcomer(Port, 5000);
    EXPECT_EQ(200, Scrape(newcomer, right));
    EXPECT_TRUE(guesser.ReadToClose(rest)) << "the guesser's connection stayed open";
    EXPECT_EQ(200, Scrape(scraper, right));
}

// Would catch the decoy at a fixed cost instead of the users file's (the time of a failed login
// would tell which users exist), a decoy that is no bcrypt hash (checked in no time), one any
// password matches, or the same salt for every start.
TEST(LoginDecoy, FollowsTheCostOfTheUsersHashes) {
    const std::string h5 = "$2y$05$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG";
    const std::string h12 = "$2y$12$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG";
    const std::string h10 = "$2b$10$O1KLsa.ZLKTR18Nj3vYfWeb5X6DhOsdK4.S8NDTA4eqEcuYgZufFG";
    struct Case {
        const char* Name;
        MetricsUsers Users;
        int Cost;
    } cases[] = {
        {"cost 5", {{"a", h5}}, 5},
        {"cost 12", {{"a", h12}}, 12},
        {"cost 10, $2b$", {{"a", h10}}, 10},
        {"mixed: the highest", {{"a", h5}, {"b", h12}, {"c", h10}}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string decoy = LoginDecoyHash(c.Users);
        EXPECT_EQ(c.Cost, BcryptCost(decoy)) << decoy;
    }
    const std::string decoy = LoginDecoyHash({{"a", h5}});
    EXPECT_NE(decoy, LoginDecoyHash({{"a", h5}}));
    for (const char* password : {"", "s3cret", "guess"}) {
        EXPECT_FALSE(BcryptMatches(password, decoy)) << password;
    }
}

// Would catch the allowance miscounted: too many or too few logins before the limit, a wrong
// wait (too short lets guessing go on, too long locks a scraper out), a refill that never comes
// or comes all at once, a right login not given back, or the table of clients growing without
// bound; or a client taken for a guesser (it owes) when it failed nothing, or long after.
TEST(LoginLimiter, AllowanceWaitAndRefill) {
    LoginLimiter limiter({3, 10000, 4});
    struct Step {
        const char* Name;
        int64_t AtMs;
        const char* Client;
        bool GiveBack; // else: take
        int64_t Wait;
    } steps[] = {
        {"first", 0, "a", false, 0},
        {"second", 0, "a", false, 0},
        {"third", 0, "a", false, 0},
        {"fourth: wait a refill", 0, "a", false, 10},
        {"still waiting, rounded up", 1, "a", false, 10},
        {"a right login given back", 2, "a", true, 0},
        {"one more after the give-back", 2, "a", false, 0},
        {"and then the wait", 2, "a", false, 10},
        {"another client is apart", 2, "b", false, 0},
        {"one refill later, one more", 10000, "a", false, 0},
        {"but only one", 10000, "a", false, 10},
        {"a long time later, the whole allowance: 1", 100000, "a", false, 0},
        {"2", 100000, "a", false, 0},
        {"3", 100000, "a", false, 0},
        {"4: wait", 100000, "a", false, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        if (s.GiveBack) {
            limiter.GiveBack(s.Client, s.AtMs);
        } else {
            EXPECT_EQ(s.Wait, limiter.Take(s.Client, s.AtMs));
        }
    }
    // A client owes while its allowance is not whole: after a failure, until a refill makes up
    // for it; a right login given back owes nothing.
    LoginLimiter owing({3, 10000, 4});
    EXPECT_FALSE(owing.Owes("x", 0));
    owing.Take("x", 0);
    EXPECT_TRUE(owing.Owes("x", 9999));
    EXPECT_FALSE(owing.Owes("x", 10000));
    owing.Take("y", 0);
    owing.GiveBack("y", 5);
    EXPECT_FALSE(owing.Owes("y", 5));
    // At most four clients are remembered: those with a whole allowance go first, then the one
    // closest to it; a client still being limited stays.
    for (const char* c : {"c", "d", "e", "f", "g"}) {
        limiter.Take(c, 100000);
    }
    EXPECT_LE(limiter.Clients(), 4u);
    EXPECT_EQ(10, limiter.Take("a", 100000));
}

} // namespace
} // namespace kel
