#include "SecretFile.h"

#include "PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

std::string ReadSecretFile(const std::string& path, std::string& secret) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) {
        return std::string("cannot be opened (") + std::strerror(errno) + ")";
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "not a plain file";
    }
    if (st.st_uid != ::geteuid()) {
        return "belongs to another user";
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "may be read by others (chmod 600 it)";
    }
    if (st.st_size > 4096) {
        return "larger than 4 KiB";
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "cannot be read";
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string first = bytes.substr(0, bytes.find_first_of("\r\n"));
    if (first.empty()) {
        return "empty";
    }
    secret = first;
    return {};
}

} // namespace kel
