/*
 * Connects the hub's events to the metrics endpoint. Settings changes go to Start. Beeps and check
 * records feed the recorder, and while a server exists, each change republishes the exposition
 * text. The recorder outlives restarts of the server, so the counts carry across a change of
 * endpoint settings.
 */
#include "MetricsExport.h"

#include "MetricsService.h"

#include "export/MetricsSettings.h"

namespace kel {

MetricsExport::MetricsExport(EventHub& hub, std::function<void(const std::string&)> errorLine,
                             std::function<double()> unixNow)
    : ErrorLine(std::move(errorLine)), Recorder(std::move(unixNow)) {
    Subs.push_back(hub.SettingsChanged.Subscribe([this](const KelvaneSettings& s) { Start(s); }));
    // Beeps are counted even while the endpoint is off. Checks are recorded only while a server
    // exists.
    Subs.push_back(hub.Beeped.Subscribe([this] {
        Recorder.AddBeep();
        if (Server) {
            Publish();
        }
    }));
    Subs.push_back(hub.Check.Subscribe([this](const CheckRecord& record) {
        if (Server) {
            Recorder.Add(record);
            Publish();
        }
    }));
}

MetricsExport::~MetricsExport() {
    if (Server) {
        Server->Stop();
    }
}

void MetricsExport::Start(const KelvaneSettings& settings) {
    // The first call always goes on. A later call goes on only when keys tied to the endpoint
    // changed.
    if (Started && !Has(ChangedParts(settings, Applied), Restarts::Endpoint)) {
        return; // keys of other parts changed
    }
    Started = true;
    Applied = settings;
    // Only the server is replaced here. Recorder and its counts stay.
    if (Server) {
        // New values: the endpoint starts again with them (the counts go on).
        Server->Stop();
        Server.reset();
    }
    const MetricsSettings ms =
        MetricsSettingsFrom(settings.MetricsPort, settings.MetricsBind, settings.MetricsSite);
    // A settings error leaves the endpoint off. Server is already null at this point.
    if (!ms.Error.empty()) {
        ErrorLine(ms.Error);
        return;
    }
    const MetricsEndpoint& ep = ms.Endpoint;
    if (!ep.On) {
        return;
    }
    std::string why;
    Server = MakeMetricsService(why);
    if (!Server) {
        ErrorLine("Metrics endpoint not started: " + why);
        return;
    }
    Site = ep.Site;
    // The text is published before the server listens, so the first scrape already finds it.
    Publish();
    MetricsServerOptions o;
    o.Address = ep.Address;
    o.Port = ep.Port;
    o.AddressWritten = ep.AddressWritten;
    o.TlsCertFile = settings.MetricsTlsCertFile;
    o.TlsKeyFile = settings.MetricsTlsKeyFile;
    o.TlsClientCaFile = settings.MetricsTlsClientCaFile;
    o.MinTlsVersion = ChoiceWord(settings.MetricsTlsMinVersion);
    o.UsersFile = settings.MetricsUsersFile;
    o.Open = settings.MetricsOpen;
    const std::string error = Server->Start(o);
    if (!error.empty()) {
        ErrorLine(error);
        // Dropping the server makes Port() read 0, and the event handlers stop publishing.
        Server.reset();
        return;
    }
    // A server listening beyond loopback is always reported, whether or not it is guarded.
    if (!IsLoopbackAddress(ep.Address)) {
        const bool guarded = !o.TlsCertFile.empty() && !o.UsersFile.empty();
        ErrorLine("Metrics endpoint listening on " + ep.Address + " port " + std::to_string(ep.Port) +
                  (guarded ? ": reachable from other machines, over TLS and with a login."
                           : ": reachable from other machines without TLS and a login, as MetricsOpen in "
                             "[Kelvane] asks."));
    }
}

void MetricsExport::Publish() {
    // Server must be non-null here. Every caller checks this first.
    Server->Publish(ExpositionText(Recorder.State(), Site));
}

uint16_t MetricsExport::Port() const {
    return Server ? Server->Port() : 0;
}

} // namespace kel
