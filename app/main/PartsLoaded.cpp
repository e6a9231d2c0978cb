// The parts as the program makes them: from the modules installed beside it
// (KELVANE_MODULE_DIR, relative to the program's folder unless absolute), each loaded at its
// first use and kept loaded.
#include "app/history/HistoryPane.h"
#include "app/metrics/MetricsService.h"
#include "app/platform/Modules.h"
#include "app/sound/AudioOutput.h"

#include "PartArgs.h"

#ifndef KELVANE_MODULE_DIR
#define KELVANE_MODULE_DIR "../lib/kelvane/modules"
#endif

namespace kel {

namespace {

void* Make(const char* part, const void* args, std::string& why) {
    const ModuleEntry* e = LoadModule(part, KELVANE_MODULE_DIR, why);
    return e ? e->Make(args) : nullptr;
}

} // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput(std::string& why) {
    return std::unique_ptr<AudioOutput>(static_cast<AudioOutput*>(Make("sound", nullptr, why)));
}

HistoryPane* MakeHistoryWindow(const std::filesystem::path& folder, std::function<int64_t()> nowMs,
                               QWidget* parent, std::string& why) {
    const HistoryArgs args{folder, std::move(nowMs), parent};
    return static_cast<HistoryPane*>(Make("history", &args, why));
}

std::unique_ptr<MetricsService> MakeMetricsService(std::string& why) {
    return std::unique_ptr<MetricsService>(static_cast<MetricsService*>(Make("metrics", nullptr, why)));
}

} // namespace kel
