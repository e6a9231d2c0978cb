/*
 * Turns the request settings into the lines and bytes that are sent. RequestLines builds the GET
 * line and the headers, and RequestText ends each of them with CR LF. BasicAuthorization makes the
 * credential value, and MaskedRequestLine hides it for display.
 */
#include "fetch/core/Request.h"

#include "common/DateTime.h"
#include "fetch/core/Fingerprint.h"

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
    add("Authorization", s.Authorization);
    add("Proxy-Authorization", s.ProxyAuthorization);
    return lines;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
    // User "u" and password "p": the base64 of "u:p" gives "Basic dTpw".
    return "Basic " + Base64Encode(user + ":" + password);
}

std::string MaskedRequestLine(const std::string& line) {
    // Only the text before the first colon is taken as the name; the request line, even with a
    // colon in its address, matches neither name and stays as it is.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return line;
    }
    std::string name = line.substr(0, colon);
    for (char& c : name) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (name != "authorization" && name != "proxy-authorization") {
        return line;
    }
    // The scheme is the first word after the blanks, kept only when a blank follows it:
    // "Authorization: Basic dTpw" gives "Authorization: Basic ***", while "Authorization: xyz"
    // gives "Authorization: ***".
    const size_t schemeStart = line.find_first_not_of(' ', colon + 1);
    const size_t schemeEnd =
        schemeStart == std::string::npos ? std::string::npos : line.find(' ', schemeStart);
    const std::string scheme = schemeEnd == std::string::npos
                                   ? std::string()
                                   : line.substr(schemeStart, schemeEnd - schemeStart) + " ";
    return line.substr(0, colon + 1) + " " + scheme + "***";
}

std::string RequestText(const std::vector<std::string>& lines) {
    std::string r;
    for (const auto& l : lines) {
        r += l;
        r += "\r\n";
    }
    // The empty line ends the header; with no lines the text is CR LF alone.
    r += "\r\n";
    return r;
}

} // namespace kel
