// The parts linked into the same program (the tests' way): made directly, never missing.
#include "app/history/HistoryWindow.h"
#include "app/metrics/MetricsServerService.h"
#include "app/sound/QtAudioOutput.h"

namespace kel {

std::unique_ptr<AudioOutput> MakeAudioOutput(std::string&) {
    return std::make_unique<QtAudioOutput>();
}

HistoryPane* MakeHistoryWindow(const std::filesystem::path& folder, std::function<int64_t()> nowMs,
                               QWidget* parent, std::string&) {
    return new HistoryWindow(folder, std::move(nowMs), parent);
}

std::unique_ptr<MetricsService> MakeMetricsService(std::string&) {
    return std::make_unique<MetricsServerService>();
}

} // namespace kel
