// The modules' entry points (PartsLoaded.cpp loads them); one source, built into each module
// with only its own part switched on.
#include "Parts.h"

#include <QtGlobal>

#if defined(KELVANE_PART_SOUND)
#include "QtAudioOutput.h"
extern "C" Q_DECL_EXPORT kel::AudioOutput* kelvane_audio_output() {
    return new kel::QtAudioOutput();
}
#elif defined(KELVANE_PART_HISTORY)
#include "HistoryWindow.h"
extern "C" Q_DECL_EXPORT kel::HistoryPane* kelvane_history_window(const std::filesystem::path& folder,
                                                                   std::function<int64_t()> nowMs,
                                                                   QWidget* parent) {
    return new kel::HistoryWindow(folder, std::move(nowMs), parent);
}
#elif defined(KELVANE_PART_METRICS)
#include "MetricsService.h"
extern "C" Q_DECL_EXPORT kel::MetricsService* kelvane_metrics_service() {
    return new kel::MetricsServerService();
}
#endif
