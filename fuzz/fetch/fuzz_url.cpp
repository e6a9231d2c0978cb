// Splits arbitrary addresses and checks that nothing built from an accepted one could add or
// split a request line, and that document names stay plain names.
#include "fetch/core/DocName.h"
#include "fetch/core/Request.h"
#include "fetch/core/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool Clean(const std::string& s) {
    return !kel::HasControlChar(s) && s.find(' ') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\x01'); // a second text after the first \x01: a location
    const std::string url = input.substr(0, cut);
    const kel::UrlParts u = kel::SplitUrl(url);
    const std::string name = kel::DocNameFromUrl(url);
    Check(!name.empty() && name.size() <= 255 && name.find('/') == std::string::npos);
    if (u.Error.empty()) {
        const std::string target = kel::RequestTarget(u);
        Check(!target.empty() && target[0] == '/');
        Check(target.find('#') == std::string::npos && u.Host.find('#') == std::string::npos);
        // The log's masking cuts where the split does: only the password changes.
        const kel::UrlParts m = kel::SplitUrl(kel::MaskUrlPassword(url));
        Check(m.Host == u.Host && m.Path == u.Path && m.User == u.User && m.Port == u.Port);
        Check(m.Password.empty() || m.Password == "***");
        Check(u.Password.empty() || m.Password == "***");
        Check(Clean(target));
        Check(Clean(kel::AbsoluteUrl(u)));
        Check(Clean(kel::HostHeaderValue(u)));
        Check(kel::AbsoluteUrl(u).find('@') == std::string::npos || u.Path.find('@') != std::string::npos);
        kel::RequestSettings s;
        s.Target = target;
        s.RequestVer = "1.1";
        s.Host = kel::HostHeaderValue(u);
        const std::string text = kel::RequestText(kel::RequestLines(s));
        Check(text.find("\r\n\r\n") == text.size() - 4);
        if (cut != std::string::npos) {
            const std::string next = kel::ResolveLocation(u, input.substr(cut + 1));
            kel::SplitUrl(next);
        }
    }
    kel::SplitProxy(url, input.substr(cut == std::string::npos ? size : cut));
    return 0;
}
