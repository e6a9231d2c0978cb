// The parts as the program makes them: from modules installed beside it (KELVANE_MODULE_DIR,
// relative to the program's folder unless absolute), each loaded at its first use and kept
// loaded.
#include "Parts.h"

#include "AudioOutput.h"
#include "QtText.h"

#include <QCoreApplication>
#include <QLibrary>

#ifndef KELVANE_MODULE_DIR
#define KELVANE_MODULE_DIR "../lib/kelvane/modules"
#endif

namespace kel {

namespace {

// The module's entry point, or nothing with why filled in.
QFunctionPointer Entry(const char* what, const char* file, const char* symbol, std::string& why) {
    const QString dir = QStringLiteral(KELVANE_MODULE_DIR);
    const QString path = (dir.startsWith(QLatin1Char('/')) ? dir : QCoreApplication::applicationDirPath() + '/' + dir) +
                         '/' + QString::fromLatin1(file);
    QLibrary lib(path);
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    if (!lib.load()) {
        why = std::string("the ") + what + " module could not be loaded: " + FromQ(lib.errorString());
        return nullptr;
    }
    const QFunctionPointer f = lib.resolve(symbol);
    if (f == nullptr) {
        why = std::string("the ") + what + " module " + FromQ(path) + " is not this program's";
    }
    return f;
}

} // namespace

std::unique_ptr<AudioOutput> MakeAudioOutput(std::string& why) {
    using Fn = AudioOutput* (*)();
    const auto f = reinterpret_cast<Fn>(Entry("sound", "sound.so", "kelvane_audio_output", why));
    return std::unique_ptr<AudioOutput>(f ? f() : nullptr);
}

HistoryPane* MakeHistoryWindow(const std::filesystem::path& folder, std::function<int64_t()> nowMs,
                               QWidget* parent, std::string& why) {
    using Fn = HistoryPane* (*)(const std::filesystem::path&, std::function<int64_t()>, QWidget*);
    const auto f = reinterpret_cast<Fn>(Entry("history", "history.so", "kelvane_history_window", why));
    return f ? f(folder, std::move(nowMs), parent) : nullptr;
}

std::unique_ptr<MetricsService> MakeMetricsService(std::string& why) {
    using Fn = MetricsService* (*)();
    const auto f = reinterpret_cast<Fn>(Entry("metrics", "metrics.so", "kelvane_metrics_service", why));
    return std::unique_ptr<MetricsService>(f ? f() : nullptr);
}

} // namespace kel
