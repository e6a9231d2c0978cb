#pragma once
// The readings log and the history window, on the desk's events: every check is appended to the
// log (when the program's own settings keep one), and added to the history window while it is
// open. A problem writing the log goes to the error-messages window once when it begins or
// changes, not at every check while it lasts.

#include "app/hub/EventHub.h"
#include "history/ReadingsLog.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace kel {

class HistoryPane;

struct ReadingsHistorySeams {
    std::filesystem::path Folder = ".";
    // The offset from UTC of a local date-time, in minutes east; the system's when empty.
    std::function<int(double localTime)> UtcOffsetMinutes;
    // The error-messages window.
    std::function<void(const std::string& line)> ErrorLine;
    // The history window's parent window.
    QWidget* Parent = nullptr;
    // The wall clock a check's line is stamped with, in milliseconds since 1970-01-01 UTC, shown
    // in the system's time zone; the check's own time, by the monitor's clock, when empty.
    std::function<int64_t()> WallClockMs;
};

class ReadingsHistory {
public:
    ReadingsHistory(EventHub& hub, ReadingsHistorySeams seams);
    ~ReadingsHistory();

    // Opens the history window (its module is loaded at the first call).
    void Show();
    // The history window once it has been shown.
    HistoryPane* Window() const { return Pane; }

private:
    void Apply(const KelvaneSettings& s);
    void OnCheck(const CheckRecord& record);

    ReadingsHistorySeams Seams;
    std::unique_ptr<history::ReadingsLog> Log;
    std::string LastLogProblem;
    HistoryPane* Pane = nullptr;
    std::vector<Subscription> Subs;
};

} // namespace kel
