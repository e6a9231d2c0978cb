/*
 * Tries both steps even when the first fails, joining their reasons with "; ". An empty result
 * means both took effect.
 */
#include "common/PrivateMemory.h"

#include <cerrno>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kel {

std::string KeepMemoryPrivate() {
    std::string why;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        why = std::string("cannot keep the process from core images and debuggers (") + std::strerror(errno) +
              ")";
    }
    // Hard and soft limits are both 0, so the process cannot raise the limit again.
    const struct rlimit none { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        if (!why.empty()) {
            why += "; ";
        }
        why += std::string("cannot set the core size limit to 0 (") + std::strerror(errno) + ")";
    }
    return why;
}

} // namespace kel
