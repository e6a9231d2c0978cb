#pragma once
// The GET request as it goes on the wire, line by line.

#include <string>
#include <vector>

namespace kel {

struct RequestSettings {
    std::string Target;     // path with query, or the absolute address when a proxy is used
    std::string RequestVer; // "1.0" or "1.1"
    std::string Accept;
    std::string Connection;
    std::string AcceptLanguage;
    std::string Agent;
    std::string Host;               // the Host line's value
    double ModifiedSince = 0;       // date-time; 0 means no If-Modified-Since line
    std::string Authorization;      // the Authorization line's value; empty: no such line
    std::string ProxyAuthorization; // the Proxy-Authorization line's value; empty: no such line
};

// The value of an Authorization (or Proxy-Authorization) line for Basic authentication:
// "Basic " and the base64 of user ":" password (RFC 7617, the bytes as they are).
std::string BasicAuthorization(const std::string& user, const std::string& password);

// The line as the display log and the trace show it: the credentials of an Authorization or
// Proxy-Authorization line replaced by "***" (the scheme kept); other lines unchanged.
std::string MaskedRequestLine(const std::string& line);

// The request line and the header lines in their fixed order, without line ends and without
// the empty line that ends the header. A header whose setting is empty is left out.
std::vector<std::string> RequestLines(const RequestSettings& s);

// The bytes sent: each line and then an empty line, each followed by CR LF.
std::string RequestText(const std::vector<std::string>& lines);

} // namespace kel
