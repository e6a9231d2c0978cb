#include "common/PrivateFolder.h"

#include <cerrno>

#include <sys/stat.h>

namespace kel {

bool MakePrivateFolders(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    std::filesystem::path sofar;
    for (const auto& part : folder.lexically_normal()) {
        sofar /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        if (::mkdir(sofar.c_str(), NewFolderMode) == 0) {
            // mkdir takes the umask off the mode; a umask like 0277 must not leave the user
            // locked out of a folder the program itself made.
            if (::chmod(sofar.c_str(), NewFolderMode) != 0) {
                ec.assign(errno, std::generic_category());
                return false;
            }
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        ec.assign(err == EEXIST ? ENOTDIR : err, std::generic_category());
        return false;
    }
    return true;
}

} // namespace kel
