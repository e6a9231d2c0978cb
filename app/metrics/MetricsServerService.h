#pragma once
// The metrics endpoint behind the MetricsService interface: the metrics module's part.

#include "MetricsService.h"

#include "export/server/MetricsServer.h"

namespace kel {

class MetricsServerService : public MetricsService {
public:
    std::string Start(const MetricsServerOptions& options) override { return Server.Start(options); }
    void Stop() override { Server.Stop(); }
    uint16_t Port() const override { return Server.Port(); }
    void Publish(const std::string& exposition) override { Server.Publish(exposition); }

private:
    MetricsServer Server;
};

} // namespace kel
