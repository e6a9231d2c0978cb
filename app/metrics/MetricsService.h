#pragma once
// The metrics endpoint (export/server/MetricsServer.h) as the metrics export uses it. The
// endpoint needs Qt's HTTP server module, so the program keeps it in the metrics module and
// loads it when the settings switch it on (app/main/PartsLoaded.cpp); the tests link it directly.

#include "export/MetricsSettings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kel {

class MetricsService {
public:
    virtual ~MetricsService() = default;
    // "" once it listens, else the line for the error-messages window.
    virtual std::string Start(const MetricsServerOptions& options) = 0;
    virtual void Stop() = 0;
    virtual uint16_t Port() const = 0;
    virtual void Publish(const std::string& exposition) = 0;
};

// None, with why filled in, when the module cannot be had.
std::unique_ptr<MetricsService> MakeMetricsService(std::string& why);

} // namespace kel
