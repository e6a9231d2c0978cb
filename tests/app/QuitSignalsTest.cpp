// The signals that ask the program to end (a logout, a shutdown, a service manager, a terminal)
// close it as its "Quit" does, the settings saved.
#include "app/platform/QuitSignals.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// Would catch a signal that kills the program outright, or is handled inside the signal handler
// (where nothing may be saved): each arrives as a call on the event loop, once.
TEST(QuitSignals, EachSignalArrivesOnTheEventLoop) {
    std::vector<int> got;
    kel::QuitSignals quit([&](int s) { got.push_back(s); });
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(0, std::raise(s));
    }
    EXPECT_TRUE(got.empty()) << "handled inside the signal handler";
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 3; }, 5000));
    EXPECT_EQ((std::vector<int>{SIGTERM, SIGINT, SIGHUP}), got);
}

std::string ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Would catch a SIGTERM that drops what the operator set: the real program, sent SIGTERM while it
// watches, saves its settings file and ends normally.
TEST(QuitSignals, TheProgramSavesItsSettingsOnSigterm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Wy3ini.txt"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Port 9 on loopback: nothing listens, so each check fails at once.
        f.write("[Data]\r\nURL=http://127.0.0.1:9/harvest.htm\r\n\r\n[QaxAdded]\r\nCheckMerrowindIntMinutes=1\r\n\r\n");
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // In a sanitizer's build the program's exit code is about the signal and the save, not about
    // what the desktop libraries keep until the process ends.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KELVANE_PROGRAM), {QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Up and watching once its first check is in the readings log.
    const QString log = dir.filePath(QStringLiteral("kelvane-readings.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadAll(log).find("failed") != std::string::npos; }, 20000))
        << program.readAllStandardError().toStdString();
    EXPECT_EQ(std::string::npos, ReadAll(ini).find("[WindowMain]"));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus());
    EXPECT_EQ(0, program.exitCode());
    const std::string saved = ReadAll(ini);
    EXPECT_NE(std::string::npos, saved.find("[WindowMain]")) << saved;
    EXPECT_NE(std::string::npos, saved.find("URL=http://127.0.0.1:9/harvest.htm")) << saved;
}

} // namespace
