#pragma once
// Exports what each check came to through the metrics endpoint, when the settings file's section
// [Kelvane] asks for it (see export/MetricsSettings.h). Off by default.

#include "export/Metrics.h"
#include "export/MetricsSettings.h"

#include <cstdint>
#include <functional>
#include <memory>

class THX27f1;

namespace kel {

class MetricsExport {
public:
    explicit MetricsExport(std::function<double()> unixNow = SystemUnixTime);
    ~MetricsExport();

    // Reads [Kelvane] from the window's settings file and, when the endpoint is on, starts it
    // and publishes after every check of the window. Whatever goes wrong is written to the
    // error-messages window as one line; the window goes on without the endpoint.
    void Start(THX27f1& window);

    // The port served on; 0 while the endpoint is off.
    uint16_t Port() const;

private:
    struct Shared;
    std::shared_ptr<Shared> S;
};

} // namespace kel
