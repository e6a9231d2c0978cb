#include "ReadingsHistory.h"

#include "HistoryPane.h"
#include "history/LogLine.h"

#include <QDateTime>
#include <QWidget>

namespace kel {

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
    if (Seams.LocalNow) {
        record.Time = Seams.LocalNow();
    }
    if (Log) {
        const std::string problem = Log->Append(record);
        if (problem != LastLogProblem && !problem.empty() && Seams.ErrorLine) {
            Seams.ErrorLine(problem);
        }
        LastLogProblem = problem;
    }
    if (Pane && Pane->Widget()->isVisible()) {
        Pane->AddRecord(record, Seams.UtcOffsetMinutes(record.Time));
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
