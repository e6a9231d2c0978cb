// The service manager's notices against a notify socket of the test's own: ready once, the
// watchdog's pings only when asked for and only from the event loop, and status lines that cannot
// smuggle in an assignment.
#include "app/main/ServiceNotices.h"
#include "tests/app/NotifySocket.h"

#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using kel::test::CountOf;
using kel::test::NotifySocket;
using namespace std::chrono_literals;

namespace {

// Sets the manager's variables for one scope and puts back what was there.
class ManagerEnv {
public:
    explicit ManagerEnv(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~ManagerEnv() {
        for (const auto& [name, value] : Saved) {
            Set(name, value);
        }
    }

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> Saved;
};

// Would catch pings at the whole time-out (the manager would kill a healthy desk at the first
// late tick) or a tiny time-out rounded down to no pings at all.
TEST(ServiceNotices, PingsAtHalfTheTimeOut) {
    const struct {
        uint64_t Usec;
        int64_t Ms;
    } cases[] = {{0, 0}, {1, 1}, {1999, 1}, {4000, 2}, {60'000'000, 30'000}, {180'000'000, 90'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Usec);
        EXPECT_EQ(c.Ms, kel::WatchdogPingInterval(c.Usec).count());
    }
}

// Would catch pings when no manager listens or when the manager asks them of another process
// (a program started by the desk's own service), or none when it asks them of this one.
TEST(ServiceNotices, PingsOnlyWhenTheManagerAsksThisProcess) {
    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    const std::string self = std::to_string(::getpid());
    const std::optional<std::string> none;
    const struct {
        const char* Name;
        std::optional<std::string> Socket, Usec, Pid;
        int64_t PingMs;
        bool ReadyHeard;
    } cases[] = {
        {"no manager", none, std::string("400000"), self, 0, false},
        {"a manager without a watchdog", manager.Address(), none, none, 0, true},
        {"a watchdog for this process", manager.Address(), std::string("400000"), self, 200, true},
        {"a watchdog without a process named", manager.Address(), std::string("400000"), none, 200, true},
        {"a watchdog for another process", manager.Address(), std::string("400000"), std::string("1"), 0,
         true},
        {"a time-out of 0", manager.Address(), std::string("0"), self, 0, true},
        {"a time-out that is no number", manager.Address(), std::string("soon"), self, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        manager.Take();
        const ManagerEnv env(
            {{"NOTIFY_SOCKET", c.Socket}, {"WATCHDOG_USEC", c.Usec}, {"WATCHDOG_PID", c.Pid}});
        kel::ServiceNotices notices;
        notices.Ready();
        EXPECT_EQ(c.PingMs, notices.PingInterval().count());
        EXPECT_EQ(c.PingMs > 0, notices.Pinging());
        const auto heard = manager.Take();
        EXPECT_EQ(c.ReadyHeard ? 1u : 0u, CountOf(heard, "READY=1"));
        EXPECT_EQ(c.PingMs > 0 ? 1u : 0u, CountOf(heard, "WATCHDOG=1")); // the first ping with ready
    }
}

// Would catch a second READY, pings sent from a thread of their own (they would go on while the
// window thread hangs, and the manager would never restart the desk), or pings that do not come
// back once the loop runs again.
TEST(ServiceNotices, ReadyOncePingsFromTheLoopAndNoneWhileItIsBlocked) {
    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    const ManagerEnv env({{"NOTIFY_SOCKET", manager.Address()},
                          {"WATCHDOG_USEC", std::string("200000")},
                          {"WATCHDOG_PID", std::to_string(::getpid())}});
    kel::ServiceNotices notices;
    notices.Ready();
    notices.Ready();
    QTest::qWait(550); // pings every 100 ms
    const auto running = manager.Take();
    EXPECT_EQ(1u, CountOf(running, "READY=1"));
    EXPECT_GE(CountOf(running, "WATCHDOG=1"), 4u);
    EXPECT_EQ(running.size(), CountOf(running, "READY=1") + CountOf(running, "WATCHDOG=1"));

    // The window thread hangs for six intervals.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(0u, CountOf(manager.Take(), "WATCHDOG=1"));

    QTest::qWait(350);
    const auto after = manager.Take();
    EXPECT_GE(CountOf(after, "WATCHDOG=1"), 2u);
    EXPECT_EQ(0u, CountOf(after, "READY=1"));

    notices.Stopping();
    EXPECT_EQ(1u, CountOf(manager.Take(), "STOPPING=1"));
}

// Would catch a refused start that waits on its box without asking the manager to wait (the
// manager would kill it at its start time-out and start it again, box after box), or asks only
// once.
TEST(ServiceNotices, AStartWaitingOnTheOperatorAsksForMoreTime) {
    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    {
        const ManagerEnv env({{"NOTIFY_SOCKET", std::nullopt}});
        kel::ServiceNotices notices;
        notices.KeepStartWaiting(50ms);
        QTest::qWait(120);
        EXPECT_TRUE(manager.Take().empty());
    }
    const ManagerEnv env({{"NOTIFY_SOCKET", manager.Address()}});
    kel::ServiceNotices notices;
    notices.KeepStartWaiting(50ms);
    EXPECT_EQ((std::vector<std::string>{"EXTEND_TIMEOUT_USEC=150000"}), manager.Take());
    QTest::qWait(180);
    EXPECT_GE(CountOf(manager.Take(), "EXTEND_TIMEOUT_USEC=150000"), 2u);
}

// Would catch a status line (it names a folder, which may hold any byte) that carries a line end
// into the notice: the manager would read what follows as an assignment of its own.
TEST(ServiceNotices, AStatusLineIsOneAssignment) {
    const std::string hostile = "the folder '/srv/a\nREADY=1\nMAINPID=1' is in use\t\x7f";
    EXPECT_EQ("STATUS=the folder '/srv/a READY=1 MAINPID=1' is in use  ", kel::StatusNotice(hostile));
    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    const ManagerEnv env({{"NOTIFY_SOCKET", manager.Address()}});
    EXPECT_TRUE(kel::TellServiceManager(kel::StatusNotice(hostile)));
    const auto heard = manager.Take();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(std::string::npos, heard[0].find('\n'));
    const ManagerEnv gone({{"NOTIFY_SOCKET", std::nullopt}});
    EXPECT_FALSE(kel::TellServiceManager("READY=1"));
}

} // namespace
