#pragma once
// Exports what each check came to through the metrics endpoint, when the program's own settings
// switch it on (MetricsPort, MetricsBind, MetricsSite in [Kelvane]; off by default). The endpoint
// starts at the first settings the hub brings (the first show) and starts again when the settings
// dialog changes its values; whatever goes wrong is one line in the error-messages window, and the
// window goes on without the endpoint.

#include "app/hub/EventHub.h"
#include "export/Metrics.h"
#include "settings/KelvaneSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

class MetricsService;

class MetricsExport {
public:
    MetricsExport(EventHub& hub, std::function<void(const std::string& line)> errorLine,
                  std::function<double()> unixNow = SystemUnixTime);
    ~MetricsExport();

    // Starts the endpoint as the settings ask; a later call that changes keys whose restart column
    // names the endpoint stops it and starts it again with them (any other call changes nothing).
    void Start(const KelvaneSettings& settings);
    // The port served on; 0 while the endpoint is off.
    uint16_t Port() const;

private:
    void Publish();

    std::function<void(const std::string&)> ErrorLine;
    MetricsRecorder Recorder;
    std::string Site;
    bool Started = false;
    KelvaneSettings Applied; // the settings the endpoint was started with
    // Made (its module loaded) only when the settings switch the endpoint on.
    std::unique_ptr<MetricsService> Server;
    std::vector<Subscription> Subs;
};

} // namespace kel
