#pragma once
// The parts of the program that need Qt modules the window and its checks do not: the sound
// output (Qt Multimedia and the sound server's libraries), the history window (Qt Charts, with
// OpenGL) and the metrics endpoint (Qt HTTP Server, with WebSockets). The program keeps them in
// modules beside it (lib/kelvane/modules, see PartsLoaded.cpp) and loads each at its first use, so that
// its start-up loads none of those libraries; the tests link them directly (PartsLinked.cpp).
// Each maker returns the part, or nothing with why filled in (for the error-messages window).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kel {

class AudioOutput;
struct CheckRecord;

// The readings history window, as the additions use it.
class HistoryPane {
public:
    virtual ~HistoryPane() = default;
    virtual QWidget* Widget() = 0;
    // Reads the last year from the files again and redraws the range shown.
    virtual void Reload() = 0;
    // A check that has just been logged, added without reading the files.
    virtual void AddRecord(const CheckRecord& record, int utcOffsetMinutes) = 0;
};

// The metrics endpoint (export/server/MetricsServer.h), as the metrics export uses it.
class MetricsService {
public:
    virtual ~MetricsService() = default;
    virtual std::string Start(const std::string& address, uint16_t port, bool addressWritten) = 0;
    virtual void Stop() = 0;
    virtual uint16_t Port() const = 0;
    virtual void Publish(const std::string& exposition) = 0;
};

std::unique_ptr<AudioOutput> MakeAudioOutput(std::string& why);
// The window is a child window of parent, which owns it.
HistoryPane* MakeHistoryWindow(const std::filesystem::path& folder, std::function<int64_t()> nowMs,
                               QWidget* parent, std::string& why);
std::unique_ptr<MetricsService> MakeMetricsService(std::string& why);

} // namespace kel
