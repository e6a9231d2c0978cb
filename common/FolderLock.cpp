#include "common/FolderLock.h"

#include "common/FileNames.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

std::string Quoted(const std::filesystem::path& folder) {
    return "'" + folder.string() + "'";
}

FolderLockResult Failure(const std::filesystem::path& folder, const std::string& why) {
    FolderLockResult r;
    r.What = FolderLockResult::Status::Failed;
    r.Message = "cannot lock the folder " + Quoted(folder) + ": " + FolderLockFileName + " " + why;
    return r;
}

// The process id at the start of the lock file's first line; 0 when it holds none.
long ReadHolder(int fd) {
    char text[32] = {};
    ssize_t n = -1;
    do {
        n = ::pread(fd, text, sizeof text - 1, 0);
    } while (n < 0 && errno == EINTR);
    long pid = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (pid > 99'999'999) {
            return 0; // longer than any process id
        }
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

// Writes the text at the start of the file and cuts the file to its length. First the id, then
// the cut, so that a start reading the file meanwhile sees a whole id.
bool WriteFromStart(int fd, std::string_view text) {
    off_t at = 0;
    while (!text.empty()) {
        const ssize_t n = ::pwrite(fd, text.data(), text.size(), at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return ::ftruncate(fd, at) == 0;
}

} // namespace

FolderLock::~FolderLock() {
    Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : Fd(std::exchange(other.Fd, -1)), Where(std::move(other.Where)) {
    other.Where.clear();
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        Fd = std::exchange(other.Fd, -1);
        Where = std::move(other.Where);
        other.Where.clear();
    }
    return *this;
}

void FolderLock::Release() {
    if (Fd >= 0) {
        // Closing the only descriptor of its open file lets go of the flock.
        ::close(Fd);
        Fd = -1;
    }
    Where.clear();
}

FolderLockResult LockFolder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / FolderLockFileName;
    // Not through a link, never waiting on a FIFO, never the desk's terminal; closed on exec so
    // that a program the desk starts cannot keep the lock after the desk has gone. O_CREAT leaves
    // an existing file as it is.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) {
            return Failure(folder, "is a link, not a file of its own");
        }
        std::string why = std::string("cannot be made or opened (") + std::strerror(err) + ")";
        if (err == EROFS || err == EACCES || err == EPERM) {
            why += "; a desk needs a folder it may write in";
        }
        return Failure(folder, why);
    }
    FolderLock lock(fd, folder);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Failure(folder, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        return Failure(folder, "is not a plain file");
    }
    if (st.st_uid != ::geteuid()) {
        return Failure(folder, "belongs to another user");
    }
    if (st.st_nlink != 1) {
        return Failure(folder, "has other names (a hard link)");
    }

    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            return Failure(folder, std::string("cannot be locked (") + std::strerror(err) + ")");
        }
        FolderLockResult r;
        r.What = FolderLockResult::Status::InUse;
        r.HolderPid = ReadHolder(fd);
        r.Message =
            "the folder " + Quoted(folder) + " is in use by " +
            (r.HolderPid > 0 ? "process " + std::to_string(r.HolderPid) : std::string("another process"));
        return r; // the descriptor closes with the lock value; nothing was written
    }

    // Ours now. When the id cannot be written (a full disk) the lock holds all the same; a
    // second start then names no process.
    (void)WriteFromStart(fd, std::to_string(static_cast<long>(::getpid())) + "\n");
    if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
        ::fchmod(fd, S_IRUSR | S_IWUSR); // no one else may open it, and so hold it against us
    }
    FolderLockResult r;
    r.What = FolderLockResult::Status::Held;
    r.Lock = std::move(lock);
    return r;
}

} // namespace kel
