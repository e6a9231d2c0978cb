#pragma once
// The few POSIX file chores the program does in several places: a descriptor that closes itself,
// and writing a whole buffer through signals and short writes.

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <unistd.h>

namespace kel {

// A file descriptor closed when it goes out of scope; -1 holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : Fd(fd) {}
    ~UniqueFd() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }

private:
    int Fd;
};

// Writes all of bytes, going on after a signal or a short write. 0, or the errno of the write
// that failed.
inline int WriteAllFd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace kel
