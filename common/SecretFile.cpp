/*
 * Moves ReadSecretLine's line into secret on success and returns its problem text either way.
 */
#include "SecretFile.h"

#include "SmallFile.h"

namespace kel {

std::string ReadSecretFile(const std::string& path, std::string& secret) {
    SmallFileRead r = ReadSecretLine(path);
    if (r.Ok()) {
        secret = std::move(r.Bytes);
    }
    return r.Problem;
}

} // namespace kel
