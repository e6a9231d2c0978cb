#include "ReadingsHistory.h"

#include "HistoryPane.h"
#include "common/DateTime.h"
#include "history/LogLine.h"

#include <QDateTime>
#include <QWidget>

#include <algorithm>
#include <ctime>

namespace kel {

namespace {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 in days since 1899-12-30

// The local date-time of an instant by the system's time zone, and its offset from UTC then
// (minutes east): taken from the instant, so the hour that repeats at the end of summer time
// keeps its two offsets apart.
double LocalTimeOf(int64_t unixMs, int& utcOffsetMinutes) {
    const int64_t ms = ((unixMs % 1000) + 1000) % 1000;
    const std::time_t t = static_cast<std::time_t>((unixMs - ms) / 1000);
    std::tm local{};
    if (!localtime_r(&t, &local)) {
        utcOffsetMinutes = 0;
        return static_cast<double>(unixMs) / 86400000.0 + UnixEpochDays;
    }
    utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), static_cast<int>(ms));
}

} // namespace

ReadingsHistory::ReadingsHistory(EventHub& hub, ReadingsHistorySeams seams) : Seams(std::move(seams)) {
    if (!Seams.UtcOffsetMinutes) {
        Seams.UtcOffsetMinutes = history::SystemUtcOffsetMinutes;
    }
    // The defaults until the settings are read: a check before then is logged too.
    Apply(KelvaneSettings{});
    Subs.push_back(hub.SettingsChanged.Subscribe([this](const KelvaneSettings& s) { Apply(s); }));
    Subs.push_back(hub.Check.Subscribe([this](const CheckRecord& r) { OnCheck(r); }));
}

ReadingsHistory::~ReadingsHistory() = default;

void ReadingsHistory::Apply(const KelvaneSettings& s) {
    if (s.ReadingsLog) {
        history::ReadingsLogOptions o;
        o.Folder = Seams.Folder;
        o.KeepMonths = s.ReadingsLogKeepMonths;
        o.UtcOffsetMinutes = Seams.UtcOffsetMinutes;
        Log = std::make_unique<history::ReadingsLog>(o);
    } else {
        Log.reset();
    }
}

void ReadingsHistory::OnCheck(const CheckRecord& checked) {
    // The monitor's clock runs on a steady clock from the start (its differences must not jump);
    // the log says when each check happened by the local wall clock, as the operator reads it:
    // after a change of summer time, a clock that was set and a sleep of the machine alike.
    CheckRecord record = checked;
    int offset = 0;
    if (Seams.WallClockMs) {
        record.Time = LocalTimeOf(Seams.WallClockMs(), offset);
    } else {
        offset = Seams.UtcOffsetMinutes(record.Time);
    }
    if (Log) {
        const std::string problem = Log->Append(record, offset);
        if (problem != LastLogProblem && !problem.empty() && Seams.ErrorLine) {
            Seams.ErrorLine(problem);
        }
        LastLogProblem = problem;
    }
    if (Pane && Pane->Widget()->isVisible()) {
        Pane->AddRecord(record, offset);
    }
}

void ReadingsHistory::Show() {
    if (!Pane) {
        std::string why;
        Pane = MakeHistoryWindow(
            Seams.Folder, [] { return QDateTime::currentMSecsSinceEpoch(); }, Seams.Parent, why);
        if (!Pane) {
            if (Seams.ErrorLine) {
                Seams.ErrorLine("Readings history not shown: " + why);
            }
            return;
        }
    }
    Pane->Reload();
    QWidget* w = Pane->Widget();
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace kel
