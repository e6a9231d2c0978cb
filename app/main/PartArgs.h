#pragma once
// What the history module's maker takes, handed across the module boundary as a pointer once the
// loader has checked the module's interface (app/platform/Modules.h).

#include <cstdint>
#include <filesystem>
#include <functional>

class QWidget;

namespace kel {

struct HistoryArgs {
    std::filesystem::path Folder;
    std::function<int64_t()> NowMs;
    QWidget* Parent = nullptr;
};

} // namespace kel
