#include "common/AtomicFile.h"

#include "common/PosixFile.h"

#include <cerrno>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

// 0 when the effective user may write the file or folder, else the system error. The superuser
// passes every permission check of the system, so for it a file or folder without any write bit
// counts as read-only: the operator made it so on purpose.
int WriteRefusal(const std::filesystem::path& p, const struct stat& st) {
    if (geteuid() == 0) {
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
    }
    return faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

constexpr size_t TempSuffixLength = 8;

// A fresh name beside the target, hidden, unlikely to meet another file.
std::filesystem::path TempNameBeside(const std::filesystem::path& target) {
    static std::mt19937 gen{std::random_device{}()};
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string suffix;
    for (size_t i = 0; i < TempSuffixLength; ++i) {
        suffix += alphabet[pick(gen)];
    }
    return target.parent_path() / ("." + target.filename().string() + ".tmp-" + suffix);
}

// The temporary file of one replace. Until it has been renamed over the target, the destructor
// removes whatever exists of it, so that a failed write leaves nothing behind.
class TempFile {
public:
    ~TempFile() {
        if (Fd >= 0) {
            ::close(Fd);
        }
        if (!Name.empty()) {
            ::unlink(Name.c_str());
        }
    }

    // Opens an unnamed file in the folder where the system offers one (nothing can be left
    // behind if the process dies while writing), else a named one. Returns 0 or the error.
    int Open(const std::filesystem::path& target, bool namedOnly) {
        if (namedOnly) {
            return OpenNamed(target);
        }
        const auto dir = target.parent_path();
        Fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, NewFileMode);
        if (Fd >= 0) {
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        return OpenNamed(target);
    }

    // Gives an unnamed file its temporary name, ready for the rename. Returns 0 or the error.
    int Link(const std::filesystem::path& target) {
        if (!Name.empty()) {
            return 0;
        }
        const std::string procPath = "/proc/self/fd/" + std::to_string(Fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto name = TempNameBeside(target);
            if (::linkat(Fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
                ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                Name = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int Close() {
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

    // The rename is done: the name now belongs to the file replaced.
    void Release() { Name.clear(); }

    int Fd = -1;
    std::filesystem::path Name;

private:
    int OpenNamed(const std::filesystem::path& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto name = TempNameBeside(target);
            Fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, NewFileMode);
            if (Fd >= 0) {
                Name = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }
};

// A name TempNameBeside gives: the prefix and eight letters or digits.
bool IsTempNameOf(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + TempSuffixLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

} // namespace

std::filesystem::path ReplaceTarget(const std::filesystem::path& file, std::error_code& ec) {
    std::filesystem::path target = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) {
        return {};
    }
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::error_code linkEc;
        const auto resolved = std::filesystem::weakly_canonical(target, linkEc);
        if (!linkEc) {
            target = resolved;
        }
    }
    return target;
}

void RemoveStaleReplaceTemps(const std::filesystem::path& file, std::chrono::seconds minAge) {
    if (file.empty()) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path target = ReplaceTarget(file, ec);
    if (ec) {
        return;
    }
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    const auto dir = target.parent_path();
    const auto now = std::chrono::system_clock::now();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsTempNameOf(name, prefix)) {
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            continue; // only plain files of this user: never a link, a folder or another's file
        }
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (now - modified < minAge) {
            continue; // a replace by another run may be under way
        }
        ::unlink(it->path().c_str());
    }
}

int ReplaceFileBytes(const std::filesystem::path& file, std::string_view bytes,
                     const AtomicReplaceHooks& hooks) {
    if (file.empty()) {
        return ENOENT;
    }
    std::error_code ec;
    const std::filesystem::path target = ReplaceTarget(file, ec);
    if (ec) {
        return ec.value();
    }
    RemoveStaleReplaceTemps(file, std::chrono::seconds(60));

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return errno;
    }
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            return EISDIR;
        }
        if (const int err = WriteRefusal(target, old); err != 0) {
            return err;
        }
    }
    const auto dir = target.parent_path();
    struct stat dirSt {};
    if (::stat(dir.c_str(), &dirSt) != 0) {
        return errno;
    }
    if (const int err = WriteRefusal(dir, dirSt); err != 0) {
        return err;
    }

    TempFile tmp;
    if (const int err = tmp.Open(target, hooks.NamedTempOnly); err != 0) {
        return err;
    }
    if (exists) {
        // Owner first: changing it may clear mode bits. An owner the process may not give away
        // stays the process's own; the mode is what guards the file.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(tmp.Fd, old.st_uid, old.st_gid);
        }
        if (::fchmod(tmp.Fd, old.st_mode & 07777) != 0) {
            return errno;
        }
    } else if (::fchmod(tmp.Fd, NewFileMode) != 0) {
        // A new file is the user's alone whatever the umask (it may hold a page address with a
        // password); an operator who wants it readable by others sets the mode, and it is kept.
        return errno;
    }
    const size_t half = bytes.size() / 2;
    if (const int err = WriteAllFd(tmp.Fd, bytes.substr(0, half)); err != 0) {
        return err;
    }
    if (hooks.AfterPartWritten) {
        if (const int err = hooks.AfterPartWritten(); err != 0) {
            return err;
        }
    }
    if (const int err = WriteAllFd(tmp.Fd, bytes.substr(half)); err != 0) {
        return err;
    }
    if (::fsync(tmp.Fd) != 0) {
        return errno;
    }
    if (const int err = tmp.Link(target); err != 0) {
        return err;
    }
    if (const int err = tmp.Close(); err != 0) {
        return err;
    }
    if (::rename(tmp.Name.c_str(), target.c_str()) != 0) {
        return errno;
    }
    tmp.Release();

    // Make the rename itself durable. The new content is complete in the file by now, so a
    // failure here is not reported: a second attempt could do no better.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

} // namespace kel
