/*
 * Reads the small files named in the settings whole, with a size bound and, for secrets, owner and
 * permission checks. ReadSmallFile opens without blocking and checks the open descriptor with
 * fstat. It then reads up to one byte past the reported size to notice growth. ReadSecretLine adds
 * the 4 KiB bound and the first-line cut, PrivateFileProblem gives the owner and mode test, and
 * SettingsFileProblem with BytesInWords builds the operator's message. Failures come back as
 * Problem text, with Bytes left empty.
 */
#include "SmallFile.h"

#include "PosixFile.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

// The bound ReadSecretLine passes on; BytesInWords(4096) shows it as "4 KiB".
constexpr std::size_t SecretLineMaxBytes = 4096;

} // namespace

std::string BytesInWords(std::size_t bytes) {
    // A larger unit is used only when it divides exactly: 2097152 gives "2 MiB", while 1536 fails
    // both tests and gives "1536 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

SmallFileRead ReadSmallFile(const std::string& path, std::size_t maxBytes, FileHolds holds) {
    SmallFileRead out;
    // O_NONBLOCK keeps a FIFO from holding the open, O_NOCTTY keeps a terminal from becoming the
    // controlling one, and O_CLOEXEC keeps the descriptor out of child processes.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (holds == FileHolds::Secret) {
        flags |= O_NOFOLLOW; // a link planted in the secret's place is not followed
    }
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.Valid()) {
        // With O_NOFOLLOW, ELOOP means the last path component is a symbolic link, so it gets its
        // own words.
        out.Problem = errno == ELOOP && holds == FileHolds::Secret
                          ? std::string("is a link (name the file itself)")
                          : std::string("cannot be opened (") + std::strerror(errno) + ")";
        return out;
    }
    struct stat st {};
    // The type is taken from the open descriptor, so it describes the very file that is then read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.Problem = "not a regular file";
        return out;
    }
    if (holds == FileHolds::Secret) {
        // geteuid: the file must belong to the user the process acts as.
        out.Problem = PrivateFileProblem(st.st_mode, st.st_uid, ::geteuid());
        if (!out.Ok()) {
            return out;
        }
    }
    // An oversized file is refused before any buffer is allocated.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        out.Problem = "larger than " + BytesInWords(maxBytes);
        return out;
    }
    // One byte more than the size said, so that a file that grew since is told apart.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            out.Problem = std::string("cannot be read (") + std::strerror(errno) + ")";
            return out;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // A file that grew while open yields st_size + 1 bytes; a 4096-byte file that grew gives 4097
    // and is refused here.
    if (got > maxBytes) {
        out.Problem = "larger than " + BytesInWords(maxBytes);
        return out;
    }
    // Drops the spare byte, or more when the file shrank.
    bytes.resize(got);
    out.Bytes = std::move(bytes);
    return out;
}

std::string PrivateFileProblem(unsigned mode, unsigned owner, unsigned expectedOwner) {
    if (!S_ISREG(mode)) {
        return "not a regular file";
    }
    if (owner != expectedOwner) {
        return "belongs to another user";
    }
    // Any rwx bit for group or others counts: 0640 and 0601 are refused, 0600 and 0400 pass.
    if ((mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "may be read by others (chmod 600 it)";
    }
    return "";
}

SmallFileRead ReadSecretLine(const std::string& path) {
    SmallFileRead r = ReadSmallFile(path, SecretLineMaxBytes, FileHolds::Secret);
    if (!r.Ok()) {
        return r;
    }
    // find_first_of gives npos when there is no line end, and min turns that into the size so
    // nothing is erased; "abc\r\nxyz" leaves "abc".
    r.Bytes.erase(std::min(r.Bytes.find_first_of("\r\n"), r.Bytes.size()));
    if (r.Bytes.empty()) {
        r.Problem = "empty";
    }
    return r;
}

std::string SettingsFileProblem(std::string_view key, std::string_view path, std::string_view why,
                                std::string_view consequence) {
    // The path is escaped and cut at 400 characters, keeping the message to one line of bounded
    // length.
    return "Settings file [Kelvane] " + std::string(key) + "=" + EscapeForLog(path, 400) + ": " +
           std::string(why) + "; " + std::string(consequence);
}

} // namespace kel
