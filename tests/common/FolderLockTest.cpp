// The lock a desk holds on its working folder: taken once per folder, across processes and within
// one; released when its holder dies or lets go; a second start touches nothing; files planted
// under its name are refused.
#include "common/FolderLock.h"
#include "common/FileNames.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using kel::FolderLockResult;
using Status = FolderLockResult::Status;

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Root =
            fs::temp_directory_path() / ("kelvane-lock-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(Root);
        fs::create_directories(Root);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(Root, fs::perms::owner_all, ec);
        fs::remove_all(Root, ec);
    }
    fs::path Folder(const std::string& name) {
        const fs::path p = Root / name;
        fs::create_directories(p);
        return p;
    }

    fs::path Root;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string OwnId() {
    return std::to_string(::getpid()) + "\n";
}

// Would catch a lock file left holding an old holder's id (a stale longer one not cut), no id
// at all, or a mode that lets another user open the file and so hold the lock against the desk.
TEST_F(FolderLockTest, TakesTheFolderAndWritesItsOwnId) {
    const struct {
        const char* Name;
        const char* Before; // nullptr: no lock file yet
        mode_t Mode;
    } cases[] = {
        {"no lock file yet", nullptr, 0},
        {"a longer id of a holder gone", "1234567890\n", 0600},
        {"an empty file", "", 0600},
        {"a file others may read", "77\n", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path folder = Folder(c.Name);
        const fs::path file = folder / kel::FolderLockFileName;
        if (c.Before != nullptr) {
            Write(file, c.Before);
            ASSERT_EQ(0, ::chmod(file.c_str(), c.Mode));
        }
        const FolderLockResult r = kel::LockFolder(folder);
        ASSERT_EQ(Status::Held, r.What) << r.Message;
        EXPECT_TRUE(r.Lock.Held());
        EXPECT_EQ(folder, r.Lock.Folder());
        EXPECT_EQ(OwnId(), ReadAll(file));
        struct stat st {};
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
}

// Would catch a link or a FIFO planted under the lock's name being followed or waited on (the
// desk writing its id into another file, or hanging at the start), a hard link letting the id
// overwrite another name's bytes, or a file of another user (who could hold it against the desk)
// being accepted. Whatever was planted stays as it was.
TEST_F(FolderLockTest, RefusesAFilePlantedUnderItsName) {
    const fs::path elsewhere = Root / "elsewhere.txt";
    const struct {
        const char* Name;
        std::function<void(const fs::path& file)> Plant;
        const char* Says;
        bool RootOnly;
    } cases[] = {
        {"a link to a file", [&](const fs::path& f) { fs::create_symlink(elsewhere, f); }, "is a link",
         false},
        {"a link to nowhere", [&](const fs::path& f) { fs::create_symlink(Root / "none", f); }, "is a link",
         false},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(0, ::mkfifo(f.c_str(), 0600)); }, "is not a plain file",
         false},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "cannot be made or opened", false},
        {"a hard link", [&](const fs::path& f) { fs::create_hard_link(elsewhere, f); }, "has other names",
         false},
        {"another user's file",
         [](const fs::path& f) {
             Write(f, "1\n");
             ASSERT_EQ(0, ::chown(f.c_str(), 65534, 65534));
         },
         "belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.RootOnly && ::geteuid() != 0) {
            continue; // only root can give a file to another user
        }
        Write(elsewhere, "someone else's bytes\n");
        const fs::path folder = Folder(c.Name);
        const fs::path file = folder / kel::FolderLockFileName;
        c.Plant(file);
        const FolderLockResult r = kel::LockFolder(folder);
        EXPECT_EQ(Status::Failed, r.What);
        EXPECT_FALSE(r.Lock.Held());
        EXPECT_EQ(0u, r.Message.rfind("cannot lock the folder '" + folder.string() + "': kelvane.lock ", 0))
            << r.Message;
        EXPECT_NE(std::string::npos, r.Message.find(c.Says)) << r.Message;
        EXPECT_EQ("someone else's bytes\n", ReadAll(elsewhere));
        EXPECT_FALSE(fs::exists(Root / "none"));
    }
}

// Would catch a folder the desk may not write in passing as locked (the desk would then run
// without a lock), or a message that does not say what to do. Root may write anywhere, so this
// runs for other users; the program's test tries a read-only mount.
TEST_F(FolderLockTest, AFolderItMayNotWriteInIsNamed) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes in a folder of mode 0555";
    }
    const fs::path folder = Folder("read-only");
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
    const FolderLockResult r = kel::LockFolder(folder);
    EXPECT_EQ(Status::Failed, r.What);
    EXPECT_EQ(
        "cannot lock the folder '" + folder.string() +
            "': kelvane.lock cannot be made or opened (Permission denied); a desk needs a folder it may "
            "write in",
        r.Message);
    const FolderLockResult missing = kel::LockFolder(Root / "missing");
    EXPECT_EQ(Status::Failed, missing.What);
    EXPECT_NE(std::string::npos, missing.Message.find("(No such file or directory)")) << missing.Message;
}

// Would catch a second process taking a folder that a live one holds (two desks checking one
// page and writing one journal), a second start that changes the holder's file, a message that
// does not name the holder, or a lock that outlives a holder killed with SIGKILL.
TEST_F(FolderLockTest, AnotherProcessHoldsItUntilItDies) {
    const fs::path folder = Folder("shared");
    const fs::path file = folder / kel::FolderLockFileName;
    int ready[2];
    int hold[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(hold));
    const pid_t holder = ::fork();
    ASSERT_NE(-1, holder);
    if (holder == 0) {
        const FolderLockResult mine = kel::LockFolder(folder);
        const char said = mine.What == Status::Held ? 'y' : 'n';
        (void)::write(ready[1], &said, 1);
        char c;
        (void)::read(hold[0], &c, 1); // until the test ends it
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(1, ::read(ready[0], &said, 1));
    ASSERT_EQ('y', said);

    struct stat before {};
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    const std::string bytes = ReadAll(file);
    EXPECT_EQ(std::to_string(holder) + "\n", bytes);

    const FolderLockResult second = kel::LockFolder(folder);
    EXPECT_EQ(Status::InUse, second.What);
    EXPECT_FALSE(second.Lock.Held());
    EXPECT_EQ(holder, second.HolderPid);
    EXPECT_EQ("the folder '" + folder.string() + "' is in use by process " + std::to_string(holder),
              second.Message);
    struct stat after {};
    ASSERT_EQ(0, ::stat(file.c_str(), &after));
    EXPECT_EQ(bytes, ReadAll(file));
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);

    ASSERT_EQ(0, ::kill(holder, SIGKILL));
    int status = 0;
    ASSERT_EQ(holder, ::waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    const FolderLockResult third = kel::LockFolder(folder);
    EXPECT_EQ(Status::Held, third.What) << third.Message;
    EXPECT_EQ(OwnId(), ReadAll(file));
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) {
        ::close(fd);
    }
}

// Would catch a lock that cannot be held for several folders at once (one process watching
// several buildings), one process taking the same folder twice, a moved lock that lets go, or a
// lock kept after its value has gone.
TEST_F(FolderLockTest, OneProcessHoldsSeveralFoldersEachOnce) {
    const fs::path north = Folder("north");
    const fs::path south = Folder("south");
    FolderLockResult a = kel::LockFolder(north);
    FolderLockResult b = kel::LockFolder(south);
    ASSERT_EQ(Status::Held, a.What) << a.Message;
    ASSERT_EQ(Status::Held, b.What) << b.Message;

    const FolderLockResult again = kel::LockFolder(north);
    EXPECT_EQ(Status::InUse, again.What);
    EXPECT_EQ(::getpid(), again.HolderPid);

    kel::FolderLock moved = std::move(a.Lock);
    EXPECT_FALSE(a.Lock.Held());
    EXPECT_TRUE(moved.Held());
    EXPECT_EQ(north, moved.Folder());
    EXPECT_EQ(Status::InUse, kel::LockFolder(north).What);

    moved.Release();
    EXPECT_FALSE(moved.Held());
    FolderLockResult retaken = kel::LockFolder(north);
    EXPECT_EQ(Status::Held, retaken.What) << retaken.Message;
    { const kel::FolderLock gone = std::move(b.Lock); }
    EXPECT_EQ(Status::Held, kel::LockFolder(south).What);
}

// Would catch the lock's descriptor being inherited by a program the desk starts: the program
// would go on holding the folder after the desk has gone, and the restarted desk be refused.
TEST_F(FolderLockTest, AProgramTheDeskStartsDoesNotKeepIt) {
    const fs::path folder = Folder("spawns");
    FolderLockResult r = kel::LockFolder(folder);
    ASSERT_EQ(Status::Held, r.What) << r.Message;
    pid_t child = 0;
    char sleepName[] = "sleep";
    char seconds[] = "60";
    char* args[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(0, ::posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ));
    r.Lock.Release();
    const FolderLockResult after = kel::LockFolder(folder);
    EXPECT_EQ(Status::Held, after.What) << after.Message;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
