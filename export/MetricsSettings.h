#pragma once
// Where the metrics endpoint listens, from the values of the settings file's section [Kelvane]
// (read by settings/KelvaneSettings.h):
//   MetricsPort  the TCP port to serve on; 0 leaves the endpoint off
//   MetricsBind  the numeric IP address to listen on; 127.0.0.1 when empty
//   MetricsSite  a site label put on every series (optional)
// Host names are not accepted for MetricsBind: the endpoint never asks a name service.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

inline constexpr const char* MetricsDefaultBind = "127.0.0.1";

struct MetricsEndpoint {
    bool On = false;
    std::string Address = MetricsDefaultBind;
    uint16_t Port = 0;
    bool AddressWritten = false; // the operator wrote the address in MetricsBind
    std::string Site;
    bool operator==(const MetricsEndpoint&) const = default;
};

struct MetricsSettings {
    MetricsEndpoint Endpoint;
    std::string Error; // a line for the error-messages window when the settings are unusable
                       // (the endpoint is then off)
};

MetricsSettings MetricsSettingsFrom(int port, const std::string& bind, const std::string& site);

// A numeric IPv4 or IPv6 address (no host names, no zone).
bool IsNumericAddress(std::string_view address);
// 127.0.0.0/8, ::1 and the IPv4-mapped 127.x addresses.
bool IsLoopbackAddress(std::string_view address);

// Why the endpoint may not listen on the address, or "" when it may: the address must be
// numeric, and an address other machines can reach is taken only when the operator wrote it in
// MetricsBind.
std::string BindRefusal(std::string_view address, bool addressWritten);

// Where and how the endpoint serves. A loopback address serves this desk alone. An address other
// machines can reach is served only with both TLS and a login, or when Open says plainly that
// the endpoint may serve there without them.
struct MetricsServerOptions {
    std::string Address = "127.0.0.1"; // numeric; an IPv4-mapped IPv6 address is served as IPv4
    uint16_t Port = 0;                 // 0: any free port
    bool AddressWritten = false;       // the operator wrote the address (else: loopback only)
    // TLS (Qt's TLS server): the certificate (a PEM file, chain allowed) and its private key (PEM,
    // unencrypted), both or neither. With ClientCaFile, a scraper must show a certificate issued
    // by one of its authorities. MinTlsVersion: "1.2" or "1.3".
    std::string TlsCertFile;
    std::string TlsKeyFile;
    std::string TlsClientCaFile;
    std::string MinTlsVersion = "1.2";
    // Basic authentication: a file of "user:hash" lines with bcrypt hashes, as `htpasswd -B`
    // writes them (and as exporter-toolkit's basic_auth_users hold them); empty: no login.
    std::string UsersFile;
    bool Open = false;
};

} // namespace kel
