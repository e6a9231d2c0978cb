// The settings file's write-out killed at random moments: a forked writer gets SIGKILL after a
// random delay, two hundred times in a row in one folder.
#include "common/FileNames.h"
#include "settings/IniFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel {
namespace {

constexpr int Kills = 200;

// A settings file of about 150 KB whose every line names its generation, so that any mix of two
// generations, or a cut one, differs from both.
IniFile Generation(int gen) {
    IniFile ini;
    ini.WriteString("Data", "URL", "http://127.0.0.1:8060/harvest.htm?gen=" + std::to_string(gen));
    for (int i = 0; i < 1500; ++i) {
        ini.WriteString("Padding", "Line" + std::to_string(i),
                        std::string(90, static_cast<char>('a' + gen % 26)) + std::to_string(gen));
    }
    return ini;
}

std::vector<std::filesystem::path> TempFilesOf(const std::filesystem::path& dir, const std::string& name) {
    std::vector<std::filesystem::path> found;
    const std::string prefix = "." + name + ".tmp-";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

// Dates a file two minutes back, past the age under which a temporary file may belong to a
// write-out under way.
void MakeOld(const std::filesystem::path& p) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct timeval times[2] = {now, now};
    times[0].tv_sec -= 120;
    times[1].tv_sec -= 120;
    ::utimes(p.c_str(), times);
}

// Runs one write-out in a child; killed after delayUs unless it is done by then. True when the
// kill landed before the child finished.
bool WriteAndKill(const std::filesystem::path& file, const IniFile& ini, bool namedTemp, long delayUs) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            IniWriteHooks hooks;
            hooks.NamedTempOnly = namedTemp;
            ini.WriteFile(file, hooks);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (delayUs > 0) {
        ::usleep(static_cast<useconds_t>(delayUs));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the write-out failed on its own";
        return false;
    }
    return true;
}

// Would catch a save that a kill leaves cut short or mixed (the file must always be the old or
// the new one, whole), one that leaves more than one temporary file behind, or stale temporary
// files (which may hold the page address's password) that the next save or load does not remove.
TEST(KillMidSave, FileIsAlwaysWholeAndAtMostOneTempFileIsLeft) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path / IniFileNameDefault;
    std::string current = Generation(0).ToBytes();
    test::WriteBytes(file, current);

    // How long one whole write-out takes here, so that the kills spread over all of it (the
    // child's start included).
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        Generation(1).WriteFile(file);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const long fullUs = std::max<long>(
        200, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                 .count());
    current = Generation(1).ToBytes();
    ASSERT_EQ(current, test::ReadBytes(file));

    std::mt19937 rng(20261214);
    std::uniform_int_distribution<long> delay(0, fullUs + fullUs / 4);
    int killedMidway = 0, completed = 0, newAfterKill = 0;
    for (int i = 0; i < Kills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        const IniFile next = Generation(i + 2);
        const std::string nextBytes = next.ToBytes();
        const bool killed = WriteAndKill(file, next, i % 2 == 1, delay(rng));
        killed ? ++killedMidway : ++completed;

        const std::string now = test::ReadBytes(file);
        const bool isOld = now == current, isNew = now == nextBytes;
        ASSERT_TRUE(isOld || isNew) << "settings file of " << now.size() << " bytes is neither generation";
        if (killed && isNew) {
            ++newAfterKill;
        }
        if (!killed) {
            EXPECT_TRUE(isNew);
        }
        current = now;

        const auto temps = TempFilesOf(dir.Path, IniFileNameDefault);
        ASSERT_LE(temps.size(), 1u);
        for (const auto& t : temps) {
            MakeOld(t); // the next save must remove it
        }
    }
    std::printf("kills: %d mid-save (%d after the rename), %d saves completed; a whole save took %ld us\n",
                killedMidway, newAfterKill, completed, fullUs);
    EXPECT_GT(killedMidway, 0);
    EXPECT_GT(completed, 0);

    // The load's clean-up (as at the program's start) leaves no temporary file, and the file
    // reads back as the last generation that made it.
    IniFile::RemoveStaleTempFiles(file);
    EXPECT_TRUE(TempFilesOf(dir.Path, IniFileNameDefault).empty());
    EXPECT_EQ(current, IniFile::ReadFile(file).ToBytes());
}

} // namespace
} // namespace kel
