#pragma once
// The readings history: Tture0 with its trigger and OnOff0 with its limit on one time axis, the
// stretches of alarm and of failed reads shaded, the last hour, day, week or year at a click,
// zoom by dragging across the chart (a right click zooms back out), and the reading nearest the
// pointer written under the chart. It reads the readings log's files of the working folder.
// The history module's part (HistoryPane.h).

#include "HistoryPane.h"
#include "history/HistoryModel.h"
#include "history/Readings.h"
#include "monitor/CheckRecord.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;
class QChart;
class QChartView;
class QDateTimeAxis;
class QValueAxis;
class QLineSeries;
class QAreaSeries;

namespace kel {

class HistoryWindow : public QWidget, public HistoryPane {
    Q_OBJECT
public:
    // nowMs: the present as milliseconds since 1970-01-01 UTC.
    HistoryWindow(std::filesystem::path folder, std::function<int64_t()> nowMs, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    QWidget* Widget() override { return this; }
    void Reload() override;
    void AddRecord(const CheckRecord& record, int utcOffsetMinutes) override;
    // Shows the span up to now (hour, day, week, year buttons).
    void ShowLast(int64_t spanMs);
    void ShowRange(int64_t fromMs, int64_t toMs);

    const history::ReadingColumns& Rows() const { return Data; }
    // The files are being read (on the history's own thread); the rows shown are the last ones read.
    bool Loading() const { return Pending > 0; }
    int64_t RangeFrom() const { return From; }
    int64_t RangeTo() const { return To; }
    // The text under the chart for a row.
    QString ReadingText(size_t row) const;
    // Shows the reading nearest to a point in time, as the pointer does.
    void PointAt(int64_t ms);

    QChartView* ChartView = nullptr;
    QPushButton* buLastHour = nullptr;
    QPushButton* buLastDay = nullptr;
    QPushButton* buLastWeek = nullptr;
    QPushButton* buLastYear = nullptr;
    QLabel* laReading = nullptr;
    QLabel* laStatus = nullptr;
    QLineSeries* Tture0Series = nullptr;
    QLineSeries* TriggerSeries = nullptr;
    QLineSeries* OnOff0Series = nullptr;
    QLineSeries* LimitSeries = nullptr;
    QAreaSeries* AlarmArea = nullptr;
    QAreaSeries* FailedArea = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The rows the history's thread has read, taken over on the window thread.
    void Apply(const std::shared_ptr<const history::HistorySnapshot>& snapshot);
    void Rebuild();
    void OpenOnReadings();
    void AxisRangeChanged();

    std::filesystem::path Folder;
    std::function<int64_t()> NowMs;
    history::ReadingColumns Data;
    std::vector<uint8_t> FailedFlags;
    int64_t From = 0;
    int64_t To = 0;
    // Until the operator picks a range, the chart shows the range that holds the readings.
    bool AutoRange = true;
    bool Rebuilding = false;
    int Pending = 0;
    std::vector<std::string> Problems; // of the files, since the window was made
    // Reads the files off the window thread: a long or hostile log never holds the window up.
    std::unique_ptr<history::HistoryWorker> Worker;

    QChart* Chart = nullptr;
    QDateTimeAxis* AxisTime = nullptr;
    QValueAxis* AxisTture = nullptr;
    QValueAxis* AxisOnOff = nullptr;
    QValueAxis* AxisShade = nullptr;
    QLineSeries* AlarmUpper = nullptr;
    QLineSeries* FailedUpper = nullptr;
};

} // namespace kel
