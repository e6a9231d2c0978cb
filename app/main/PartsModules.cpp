// The modules' entries (PartsLoaded.cpp loads them): one source, built into each module with
// only its own part switched on. Each module answers kelvane_module with its ModuleEntry.
#include "app/platform/Modules.h"

#include "PartArgs.h"

#include <QtGlobal>

#ifndef KELVANE_MODULE_INTERFACE
#define KELVANE_MODULE_INTERFACE kel::ModuleInterface
#endif

#if defined(KELVANE_PART_SOUND)
#include "app/sound/QtAudioOutput.h"
namespace {
constexpr const char* Part = "sound";
void* MakePart(const void*) {
    return static_cast<kel::AudioOutput*>(new kel::QtAudioOutput());
}
} // namespace
#elif defined(KELVANE_PART_HISTORY)
#include "app/history/HistoryWindow.h"
namespace {
constexpr const char* Part = "history";
void* MakePart(const void* args) {
    const auto& a = *static_cast<const kel::HistoryArgs*>(args);
    return static_cast<kel::HistoryPane*>(new kel::HistoryWindow(a.Folder, a.NowMs, a.Parent));
}
} // namespace
#elif defined(KELVANE_PART_METRICS)
#include "app/metrics/MetricsServerService.h"
namespace {
constexpr const char* Part = "metrics";
void* MakePart(const void*) {
    return static_cast<kel::MetricsService*>(new kel::MetricsServerService());
}
} // namespace
#endif

extern "C" Q_DECL_EXPORT const kel::ModuleEntry* kelvane_module() {
    static const kel::ModuleEntry entry{KELVANE_MODULE_INTERFACE, Part, MakePart};
    return &entry;
}
