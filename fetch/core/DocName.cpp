/*
 * Derives the file name a response body is stored under from the request's path, and gives it the
 * "htm" extension when the server sends HTML under a name with no extension or an ".exe" one.
 */
#include "fetch/core/DocName.h"

#include "common/Text.h"
#include "fetch/core/Url.h"

namespace kel {

std::string DocNameFromUrl(std::string_view url) {
    std::string path = SplitUrl(url).Path;
    // SplitUrl's path may still carry the query; "/a/b.cgi?x=/y" becomes "/a/b.cgi", so a "/"
    // inside the query cannot pick the name.
    path = path.substr(0, path.find('?'));
    if (path.empty() || path.back() == '/') {
        return "document.htm";
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, 255);
}

std::string ReplaceExt(std::string_view name, std::string_view ext) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::string(name) + "." + std::string(ext);
    }
    return std::string(name.substr(0, dot + 1)) + std::string(ext);
}

std::string DocNameForContent(std::string_view name, std::string_view contentType) {
    if (contentType != "text/html") {
        return std::string(name);
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return ReplaceExt(name, "htm");
    }
    // Only the extension is compared, in lower case: "setup.EXE" served as text/html becomes
    // "setup.htm", while "page.php" stays as it is.
    return LowerAscii(name.substr(dot)) == ".exe" ? ReplaceExt(name, "htm") : std::string(name);
}

} // namespace kel
