#pragma once
// One desk per working folder. A desk holds an advisory lock (flock) on a file of its own in the
// folder, "kelvane.lock", from right after it enters the folder until it ends; the kernel lets go
// of the lock when the process dies, however it dies. The file holds the holder's process id, so
// that a second start can say who has the folder. The lock is a value: a process may hold the
// locks of several folders, each released when its value goes.
//
// Taking the lock reads or writes nothing else in the folder; a start that finds the folder
// taken changes nothing there, not even the lock file.

#include <filesystem>
#include <string>
#include <utility>

namespace kel {

struct FolderLockResult;
FolderLockResult LockFolder(const std::filesystem::path& folder);

class FolderLock {
public:
    // Holds nothing.
    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const { return Fd >= 0; }
    // The folder whose lock this is; empty when nothing is held.
    const std::filesystem::path& Folder() const { return Where; }
    // Lets go of the lock now (as the destructor would). The file stays: removing it could let a
    // start that has just opened it and one that makes it anew both hold a lock.
    void Release();

private:
    friend FolderLockResult LockFolder(const std::filesystem::path& folder);
    FolderLock(int fd, std::filesystem::path folder) : Fd(fd), Where(std::move(folder)) {}

    int Fd = -1;
    std::filesystem::path Where;
};

struct FolderLockResult {
    enum class Status {
        Held,  // Lock holds the folder
        InUse, // another holder has it: HolderPid (0 when its file does not say), Message
        Failed // the lock could not be taken (a read-only folder, a planted file): Message
    };
    Status What = Status::Failed;
    FolderLock Lock;
    long HolderPid = 0;
    // InUse, Failed: one line without the program's name, naming the folder.
    std::string Message;
};

// Takes the lock of the folder, which must exist. Never waits: a folder another holder has is
// InUse at once. The lock file must be a plain file of this user with no other name (a link,
// a FIFO, another user's file or a hard link is refused); it is made (mode 0600) when missing.
// The descriptor is closed on exec, so a program the desk starts never holds its lock.
FolderLockResult LockFolder(const std::filesystem::path& folder);

} // namespace kel
