/*
 * Checks the HTTP version a request announces: exactly "1.0" or "1.1".
 */
#include "fetch/core/HttpRequest.h"

#include "common/PlatformError.h"

namespace kel {

void HttpRequest::SetRequestVer(const std::string& ver) {
    if (ver != "1.0" && ver != "1.1") {
        throw PlatformError("Insupported HTTP version");
    }
    Ver = ver;
}

} // namespace kel
