/*
 * Starts the metrics endpoint from the window's settings file and feeds it after each check. Any
 * failure (reading the file, a settings error, the missing module, a refused listen) goes to the
 * error-messages window as one line, and the window goes on without the endpoint. The recorder,
 * site and server live in one shared block so the check observer can keep using them.
 */
#include "MetricsExport.h"

#include "HX27u1.h"

#include "Parts.h"

#include "settings/Settings.h"

#include <exception>

namespace kel {

// Shared with the window's check observer, which may outlive this object.
struct MetricsExport::Shared {
    explicit Shared(std::function<double()> unixNow) : Recorder(std::move(unixNow)) {}
    MetricsRecorder Recorder;
    std::string Site;
    // Made (its module loaded) only when the settings switch the endpoint on.
    std::unique_ptr<MetricsService> Server;
};

MetricsExport::MetricsExport(std::function<double()> unixNow)
    : S(std::make_shared<Shared>(std::move(unixNow))) {}

MetricsExport::~MetricsExport() {
    if (S->Server) {
        S->Server->Stop();
    }
}

void MetricsExport::Start(THX27f1& window) {
    MetricsSettings settings;
    try {
        // An empty IniFileName falls back to the program's default settings file.
        const std::string file = window.IniFileName.empty() ? IniFileNameDefault : window.IniFileName;
        settings = ReadMetricsSettings(IniFile::ReadFile(file));
    } catch (const std::exception& e) {
        window.AddErrMsgLine(std::string("Metrics endpoint not started: ") + e.what());
        return;
    }
    if (!settings.Error.empty()) {
        window.AddErrMsgLine(settings.Error);
        return;
    }
    const MetricsEndpoint& ep = settings.Endpoint;
    if (!ep.On) {
        return;
    }
    std::string why;
    S->Server = MakeMetricsService(why);
    if (!S->Server) {
        window.AddErrMsgLine("Metrics endpoint not started: " + why);
        return;
    }
    S->Site = ep.Site;
    // Publishing before listening gives the first request text even before any check has run.
    S->Server->Publish(ExpositionText(S->Recorder.State(), S->Site));
    const std::string error = S->Server->Start(ep.Address, ep.Port, ep.AddressWritten);
    if (!error.empty()) {
        window.AddErrMsgLine(error);
        return;
    }
    if (!IsLoopbackAddress(ep.Address)) {
        window.AddErrMsgLine("Metrics endpoint listening on " + ep.Address + " port " +
                             std::to_string(ep.Port) +
                             ": reachable from other machines, as MetricsBind in [Kelvane] asks.");
    }
    // The observer keeps its own reference to the shared block, so Add and Publish still reach a
    // live recorder and server after this object is destroyed.
    window.AddCheckObserver([shared = S](const CheckRecord& record) {
        shared->Recorder.Add(record);
        shared->Server->Publish(ExpositionText(shared->Recorder.State(), shared->Site));
    });
}

uint16_t MetricsExport::Port() const {
    // This is also 0 when the service module could not be made.
    return S->Server ? S->Server->Port() : 0;
}

} // namespace kel
