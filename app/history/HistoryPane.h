#pragma once
// The readings history window as the desk uses it. The window itself (HistoryWindow) needs Qt
// Charts, so the program keeps it in the history module and loads it at its first use
// (app/main/PartsLoaded.cpp); the tests link it directly (app/main/PartsLinked.cpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace kel {

struct CheckRecord;

class HistoryPane {
public:
    virtual ~HistoryPane() = default;
    virtual QWidget* Widget() = 0;
    // Reads the last year from the files again and redraws the range shown.
    virtual void Reload() = 0;
    // A check that has just been logged, added without reading the files.
    virtual void AddRecord(const CheckRecord& record, int utcOffsetMinutes) = 0;
};

// The window is a child window of parent, which owns it; none, with why filled in, when the
// module cannot be had.
HistoryPane* MakeHistoryWindow(const std::filesystem::path& folder, std::function<int64_t()> nowMs,
                               QWidget* parent, std::string& why);

} // namespace kel
