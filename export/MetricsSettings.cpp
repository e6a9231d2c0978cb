/*
 * Turns the metrics port, bind address and site settings into a MetricsSettings. A port outside
 * 1–65535 returns at once with no Error. Otherwise BindRefusal checks the address, and the
 * endpoint is on only when it gave no reason. Host names are refused, and a non-loopback address
 * is accepted only when written in the settings.
 */
#include "MetricsSettings.h"

#include "common/Convert.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace kel {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

bool IsNumericAddress(std::string_view address) {
    const std::string a(address);
    in_addr v4{};
    in6_addr v6{};
    // inet_pton needs a NUL-terminated string, hence the copy; it returns 1 only for a complete
    // numeric address.
    return inet_pton(AF_INET, a.c_str(), &v4) == 1 || inet_pton(AF_INET6, a.c_str(), &v6) == 1;
}

bool IsLoopbackAddress(std::string_view address) {
    const std::string a(address);
    in_addr v4{};
    if (inet_pton(AF_INET, a.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string BindRefusal(std::string_view address, bool addressWritten) {
    if (!IsNumericAddress(address)) {
        return "Metrics endpoint not started: MetricsBind " + Quoted(address) +
               " in [Kelvane] is not a numeric IP address (host names are not looked up).";
    }
    if (!IsLoopbackAddress(address) && !addressWritten) {
        return "Metrics endpoint not started: " + std::string(address) +
               " is not a loopback address, and an address other machines can reach is used only when "
               "written in MetricsBind in [Kelvane].";
    }
    return {};
}

MetricsSettings MetricsSettingsFrom(int port, const std::string& bind, const std::string& site) {
    MetricsSettings out;
    MetricsEndpoint& ep = out.Endpoint;
    ep.Site = site;
    if (port <= 0 || port > 65535) {
        return out;
    }
    ep.Port = static_cast<uint16_t>(port);
    // An empty bind keeps the endpoint's own address, which BindRefusal then accepts only if it is
    // loopback.
    if (!bind.empty()) {
        ep.Address = bind;
        ep.AddressWritten = true;
    }
    out.Error = BindRefusal(ep.Address, ep.AddressWritten);
    ep.On = out.Error.empty();
    return out;
}

} // namespace kel
