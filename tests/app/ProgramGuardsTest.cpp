// The real program's guards, each run as the built program: one desk per folder (a second start
// refused and touching nothing, the lock gone with a killed holder, a read-only folder named),
// the service manager told it is ready and pinged from the running desk, and a process whose
// memory no core image and no other process of the user may read.
#include "tests/app/NotifySocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kel::test::CountOf;
using kel::test::NotifySocket;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A settings file whose checks fail at once (nothing listens on port 9 of loopback) and come
// ten minutes apart: after the first check the desk writes nothing in its folder for a while.
void WriteSettings(const fs::path& folder) {
    std::ofstream(folder / "Wy3ini.txt", std::ios::binary)
        << "[Data]\r\nURL=http://127.0.0.1:9/"
           "harvest.htm\r\n\r\n[QaxAdded]\r\nCheckMerrowindIntMinutes=10\r\n\r\n";
}

// Every file of the folder with its bytes and its time of last change, to the nanosecond.
std::map<std::string, std::pair<std::string, long long>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, long long>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        files[entry.path().filename().string()] = {ReadAll(entry.path()),
                                                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return files;
}

// The test's environment for a desk: offscreen, no session bus, no manager unless vars name one.
QProcessEnvironment DeskEnvironment(const std::map<QString, QString>& vars) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const char* name :
         {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QString::fromLatin1(name));
    }
    for (const auto& [name, value] : vars) {
        env.insert(name, value);
    }
    return env;
}

void StartDesk(QProcess& desk, const QStringList& args, const std::map<QString, QString>& vars = {}) {
    desk.setProcessEnvironment(DeskEnvironment(vars));
    desk.start(QStringLiteral(KELVANE_PROGRAM), args);
}

QStringList InFolder(const fs::path& folder) {
    return {QStringLiteral("--folder"), QString::fromStdString(folder.string())};
}

bool Heard(NotifySocket& manager, std::vector<std::string>& heard, const std::string& notice, int ms) {
    return QTest::qWaitFor(
        [&] {
            for (auto& n : manager.Take()) {
                heard.push_back(std::move(n));
            }
            return CountOf(heard, notice) > 0;
        },
        ms);
}

// Would catch a second desk opening in a folder a desk works in (two windows checking one page,
// writing one journal, resending its mail), a second start that writes anything there (settings,
// lock file, logs), a refusal that does not name the holder or exits as a success or as a bad
// option, and a folder that stays locked after its desk was killed with SIGKILL.
TEST(ProgramGuards, OneDeskPerFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::canonical(dir.path().toStdString());
    WriteSettings(folder);

    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    const std::map<QString, QString> withManager{
        {QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(manager.Address())}};
    QProcess first;
    StartDesk(first, InFolder(folder), withManager);
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string firstPid = std::to_string(first.processId());
    std::vector<std::string> heard;
    ASSERT_TRUE(Heard(manager, heard, "READY=1", 20000)) << first.readAllStandardError().toStdString();
    // Settled once its first check is in the readings log.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(folder / "kelvane-readings.csv").find("failed") != std::string::npos; }, 20000));
    EXPECT_EQ(firstPid + "\n", ReadAll(folder / "kelvane.lock"));
    const auto before = Snapshot(folder);

    NotifySocket secondManager;
    QProcess second;
    StartDesk(second, InFolder(folder),
              {{QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(secondManager.Address())}});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(QProcess::NormalExit, second.exitStatus());
    EXPECT_EQ(3, second.exitCode());
    const std::string said =
        "the folder '" + folder.string() + "' is in use by process " + firstPid +
        "; one desk works in a folder: use that one, or start this one with --folder naming "
        "another folder";
    EXPECT_EQ("kelvane: " + said + "\n", second.readAllStandardError().toStdString());
    EXPECT_EQ(std::vector<std::string>{"STATUS=" + said}, secondManager.Take());
    EXPECT_EQ(before, Snapshot(folder));
    EXPECT_EQ(QProcess::Running, first.state());

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    heard.clear();
    manager.Take();
    QProcess third;
    StartDesk(third, InFolder(folder), withManager);
    ASSERT_TRUE(third.waitForStarted(10000));
    ASSERT_TRUE(Heard(manager, heard, "READY=1", 20000)) << third.readAllStandardError().toStdString();
    EXPECT_EQ(std::to_string(third.processId()) + "\n", ReadAll(folder / "kelvane.lock"));
    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(0, third.exitCode());
    EXPECT_TRUE(Heard(manager, heard, "STOPPING=1", 1000));
}

// Would catch a desk that runs in a folder it cannot lock (and so cannot keep a second desk
// out), or a refusal that does not say why. The folder is mounted read-only in a mount namespace
// of the test's own.
TEST(ProgramGuards, AReadOnlyFolderIsRefusedWithItsReason) {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                            QStringLiteral("--mount"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        GTEST_SKIP() << "no user and mount namespaces here to mount a folder read-only";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::canonical(dir.path().toStdString());
    WriteSettings(folder);
    const auto before = Snapshot(folder);
    QProcess desk;
    desk.setProcessEnvironment(DeskEnvironment({}));
    desk.start(QStringLiteral("unshare"),
               {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && exec \"$2\" --folder \"$1\""),
                QStringLiteral("sh"), QString::fromStdString(folder.string()),
                QStringLiteral(KELVANE_PROGRAM)});
    ASSERT_TRUE(desk.waitForFinished(20000));
    EXPECT_EQ(1, desk.exitCode());
    EXPECT_EQ(
        "kelvane: cannot lock the folder '" + folder.string() +
            "': kelvane.lock cannot be made or opened (Read-only file system); a desk needs a folder it may "
            "write in\n",
        desk.readAllStandardError().toStdString());
    EXPECT_EQ(before, Snapshot(folder));
}

// Would catch a desk whose crash leaves a core image holding its passwords, or whose memory
// another process of the same user may read (a debugger attached, /proc/<pid>/mem): the process
// must be marked not dumpable and its core size limited to 0, unless KELVANE_DEBUGGABLE=1 asks
// otherwise, which the desk then says. The desk runs as a user other than root (as nobody when
// the test runs as root), since /proc shows the memory of a process that is not dumpable as
// root's.
TEST(ProgramGuards, NoCoreImageAndNoAttaching) {
    if (::geteuid() == 0) {
        // A build tree below a folder only root may enter cannot be run as nobody.
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        const pid_t probe = ::fork();
        ASSERT_NE(-1, probe);
        if (probe == 0) {
            const bool can = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
                             ::access(KELVANE_PROGRAM, X_OK) == 0;
            ::_exit(can ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(probe, ::waitpid(probe, &status, 0));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            GTEST_SKIP() << "nobody may not run " << KELVANE_PROGRAM
                         << "; run this test as another user than root";
        }
    }
    const struct {
        const char* Name;
        const char* Debuggable; // nullptr: not set
        bool Guarded;
    } cases[] = {
        {"as started from the menu", nullptr, true},
        {"asked to stay debuggable", "1", false},
        {"any other value", "yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path folder = fs::canonical(dir.path().toStdString());
        WriteSettings(folder);
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (uid == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            uid = nobody ? nobody->pw_uid : 65534;
            gid = nobody ? nobody->pw_gid : 65534;
            ASSERT_EQ(0, ::chown(folder.c_str(), uid, gid));
            ASSERT_EQ(0, ::chown((folder / "Wy3ini.txt").c_str(), uid, gid));
        }
        QProcess desk;
        if (::geteuid() == 0) {
            desk.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                    ::_exit(126);
                }
            });
        }
        std::map<QString, QString> vars{{QStringLiteral("HOME"), QString::fromStdString(folder.string())}};
        if (c.Debuggable != nullptr) {
            vars[QStringLiteral("KELVANE_DEBUGGABLE")] = QString::fromLatin1(c.Debuggable);
        }
        StartDesk(desk, InFolder(folder), vars);
        ASSERT_TRUE(desk.waitForStarted(10000));
        const std::string pid = std::to_string(desk.processId());
        // Up and watching once its first check is in the readings log.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ReadAll(folder / "kelvane-readings.csv").find("failed") != std::string::npos; },
            20000))
            << desk.readAllStandardError().toStdString();

        if (c.Guarded) {
            const std::string limits = ReadAll("/proc/" + pid + "/limits");
            const auto line = limits.find("Max core file size");
            ASSERT_NE(std::string::npos, line) << limits;
            std::istringstream fields(limits.substr(line + 18));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            EXPECT_EQ("0", soft);
            EXPECT_EQ("0", hard);
        }
        // The files of /proc/<pid> that show the process's memory and environment are its user's
        // while it is dumpable, root's when it is not.
        ASSERT_NE(0u, uid);
        for (const char* file : {"environ", "mem", "maps"}) {
            SCOPED_TRACE(file);
            struct stat st {};
            ASSERT_EQ(0, ::stat(("/proc/" + pid + "/" + file).c_str(), &st));
            EXPECT_EQ(c.Guarded ? 0u : uid, st.st_uid);
        }

        ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
        ASSERT_TRUE(desk.waitForFinished(20000));
        EXPECT_EQ(0, desk.exitCode());
        const std::string said = desk.readAllStandardError().toStdString();
        EXPECT_EQ(c.Guarded ? std::string::npos : 0,
                  said.find("kelvane: KELVANE_DEBUGGABLE=1: this process may leave a core image"))
            << said;
    }
}

// Would catch a desk under a service manager that never says it is ready (the manager would
// kill it at its start time-out) or says so twice, or that does not ping the watchdog from its
// running event loop (the manager would kill a healthy desk every minute).
TEST(ProgramGuards, TheServiceManagerHearsReadyAndPings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::canonical(dir.path().toStdString());
    WriteSettings(folder);
    NotifySocket manager;
    ASSERT_FALSE(manager.Address().empty());
    QProcess desk;
    // Without WATCHDOG_PID the time-out is asked of the process that reads it.
    StartDesk(desk, InFolder(folder),
              {{QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(manager.Address())},
               {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000")}});
    ASSERT_TRUE(desk.waitForStarted(10000));
    std::vector<std::string> heard;
    ASSERT_TRUE(Heard(manager, heard, "READY=1", 20000)) << desk.readAllStandardError().toStdString();
    heard.clear();
    QTest::qWait(1000); // pings every 200 ms
    for (auto& n : manager.Take()) {
        heard.push_back(std::move(n));
    }
    EXPECT_GE(CountOf(heard, "WATCHDOG=1"), 3u);
    EXPECT_EQ(0u, CountOf(heard, "READY=1"));
    ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
    ASSERT_TRUE(desk.waitForFinished(20000));
    EXPECT_EQ(0, desk.exitCode());
}

} // namespace
