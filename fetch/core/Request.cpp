#include "fetch/core/Request.h"

#include "common/DateTime.h"

namespace kel {

std::vector<std::string> RequestLines(const RequestSettings& s) {
    std::vector<std::string> lines;
    lines.push_back("GET " + s.Target + " HTTP/" + s.RequestVer);
    auto add = [&lines](const char* name, const std::string& value) {
        if (!value.empty()) {
            lines.push_back(std::string(name) + ": " + value);
        }
    };
    add("Accept", s.Accept);
    add("Connection", s.Connection);
    add("Accept-Language", s.AcceptLanguage);
    add("User-Agent", s.Agent);
    add("Host", s.Host);
    if (s.ModifiedSince != 0) {
        add("If-Modified-Since", FormatRfc1123(s.ModifiedSince));
    }
    return lines;
}

std::string RequestText(const std::vector<std::string>& lines) {
    std::string r;
    for (const auto& l : lines) {
        r += l;
        r += "\r\n";
    }
    r += "\r\n";
    return r;
}

} // namespace kel
