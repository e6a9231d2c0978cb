/*
 * Draws the readings log as a chart: Tture0 and its trigger on the left axis, OnOff0 and its limit
 * on the right, and the alarm and failed-read stretches shaded from a hidden 0-to-1 axis. A
 * HistoryWorker reads the files off the window thread, and each of its snapshots comes back
 * through a queued call to Apply, which replaces the rows. Checks made while the window is open
 * are added one at a time by AddRecord, without reading the files again. Every change of range,
 * whether from a button, a drag or a new reading, goes through Rebuild, which thins each series to
 * the plot's width and resets the axes. The Rebuilding flag keeps the axis's own rangeChanged
 * signal from feeding back into Rebuild.
 */
#include "HistoryWindow.h"

#include "app/platform/QtText.h"
#include "common/Program.h"
#include "history/AxisScale.h"
#include "history/LogLine.h"
#include "history/Series.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

constexpr int64_t HourMs = 3600 * 1000;
constexpr int64_t DayMs = 24 * HourMs;
// 366 days, so that a Reload still spans a whole year across a leap day; the Last year button uses
// 365.
constexpr int64_t YearMs = 366 * DayMs;

QList<QPointF> ToQ(const std::vector<history::SeriesPoint>& pts) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(pts.size()));
    for (const auto& p : pts) {
        out.append(QPointF(p.X, p.Y));
    }
    return out;
}

// Turns spans into a 0/1 step outline for an area's upper line. Each span adds four points that
// rise and fall at its ends, and the outline is framed by 0 at from and at to. A span from 10 to
// 20 in the range 0 to 30 gives (0,0) (10,0) (10,1) (20,1) (20,0) (30,0).
QList<QPointF> Steps(const std::vector<history::Span>& spans, int64_t from, int64_t to) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(spans.size() * 4 + 2));
    out.append(QPointF(static_cast<double>(from), 0));
    for (const auto& s : spans) {
        out.append(QPointF(static_cast<double>(s.FromMs), 0));
        out.append(QPointF(static_cast<double>(s.FromMs), 1));
        out.append(QPointF(static_cast<double>(s.ToMs), 1));
        out.append(QPointF(static_cast<double>(s.ToMs), 0));
    }
    out.append(QPointF(static_cast<double>(to), 0));
    return out;
}

// Widens lo and hi to take in every y value. An empty list leaves them exactly as they were passed
// in.
void Extend(double& lo, double& hi, const QList<QPointF>& pts) {
    for (const QPointF& p : pts) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
}

// The axis's ends and ticks, with labels that tell the ticks apart (a constant series no longer
// reads "100 100 100 100").
void SetScale(QValueAxis* axis, const history::ValueScale& s) {
    axis->setRange(s.Min, s.Max);
    axis->setTickCount(s.Ticks);
    // Builds a printf format from the scale's decimals: 2 decimals give "%.2f".
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(s.Decimals) + QStringLiteral("f"));
}

QPushButton* RangeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

HistoryWindow::HistoryWindow(std::filesystem::path folder, std::function<int64_t()> nowMs, QWidget* parent)
    : QWidget(parent, Qt::Window), Folder(std::move(folder)), NowMs(std::move(nowMs)) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QString::fromLatin1(ProgramName) + QStringLiteral(" - readings history"));
    resize(900, 560);

    // The chart is handed to ChartView further down, and the view takes it over.
    Chart = new QChart();
    Chart->setAnimationOptions(QChart::NoAnimation);
    Chart->legend()->setAlignment(Qt::AlignTop);
    Chart->setMargins(QMargins(4, 4, 4, 4));

    AxisTime = new QDateTimeAxis();
    AxisTime->setTitleText(QStringLiteral("Local time"));
    AxisTture = new QValueAxis();
    AxisTture->setTitleText(QStringLiteral("Tture0"));
    AxisOnOff = new QValueAxis();
    AxisOnOff->setTitleText(QStringLiteral("OnOff0"));
    // The grid follows the left axis alone: the two may tick at different counts.
    AxisOnOff->setGridLineVisible(false);
    // The shading's own axis, fixed at 0 to 1 and hidden, so the step outlines fill the plot's
    // height whatever the value axes show.
    AxisShade = new QValueAxis();
    AxisShade->setRange(0, 1);
    AxisShade->setVisible(false);
    Chart->addAxis(AxisTime, Qt::AlignBottom);
    Chart->addAxis(AxisTture, Qt::AlignLeft);
    Chart->addAxis(AxisOnOff, Qt::AlignRight);
    Chart->addAxis(AxisShade, Qt::AlignLeft);

    // Each shade is the area under a line series that Rebuild fills from Steps. upper is passed by
    // reference so that the member pointer is set here, and the line series is parented to this
    // window.
    auto shade = [this](QLineSeries*& upper, const QString& name, QColor colour) {
        upper = new QLineSeries(this);
        auto* area = new QAreaSeries(upper);
        area->setName(name);
        area->setColor(colour);
        area->setBorderColor(Qt::transparent);
        area->setPen(Qt::NoPen);
        Chart->addSeries(area);
        area->attachAxis(AxisTime);
        area->attachAxis(AxisShade);
        return area;
    };
    FailedArea = shade(FailedUpper, QStringLiteral("Failed reads"), QColor(120, 120, 120, 70));
    AlarmArea = shade(AlarmUpper, QStringLiteral("Alarm latched"), QColor(255, 0, 0, 45));

    // Solid lines are drawn wider than the dashed trigger and limit. Each line is attached to the
    // time axis and to the value axis it is given.
    auto line = [this](const QString& name, QColor colour, Qt::PenStyle style, QValueAxis* axis) {
        auto* s = new QLineSeries();
        s->setName(name);
        QPen pen(colour);
        pen.setWidthF(style == Qt::SolidLine ? 1.6 : 1.2);
        pen.setStyle(style);
        s->setPen(pen);
        Chart->addSeries(s);
        s->attachAxis(AxisTime);
        s->attachAxis(axis);
        return s;
    };
    Tture0Series = line(QStringLiteral("Tture0"), QColor(0, 70, 200), Qt::SolidLine, AxisTture);
    TriggerSeries = line(QStringLiteral("Trigger"), QColor(200, 0, 0), Qt::DashLine, AxisTture);
    OnOff0Series = line(QStringLiteral("OnOff0"), QColor(0, 128, 128), Qt::SolidLine, AxisOnOff);
    LimitSeries = line(QStringLiteral("OnOff0 limit"), QColor(160, 100, 0), Qt::DashLine, AxisOnOff);

    ChartView = new QChartView(Chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing);
    ChartView->setRubberBand(QChartView::HorizontalRubberBand);
    ChartView->setMouseTracking(true);
    ChartView->viewport()->setMouseTracking(true);
    // The viewport's mouse moves go through eventFilter, which writes the reading under the
    // pointer. Mouse tracking makes these moves arrive even when no button is held.
    ChartView->viewport()->installEventFilter(this);
    ChartView->setAccessibleName(QStringLiteral("Readings chart"));

    buLastHour = RangeButton(this, "buLastHour", QStringLiteral("Last &hour"));
    buLastDay = RangeButton(this, "buLastDay", QStringLiteral("Last &day"));
    buLastWeek = RangeButton(this, "buLastWeek", QStringLiteral("Last &week"));
    buLastYear = RangeButton(this, "buLastYear", QStringLiteral("Last &year"));
    auto* buReload = RangeButton(this, "buReload", QStringLiteral("&Reload"));
    laStatus = new QLabel(this);
    laStatus->setObjectName(QStringLiteral("laStatus"));
    laReading =
        new QLabel(QStringLiteral("Point at the chart to see a reading; drag across it to zoom."), this);
    laReading->setObjectName(QStringLiteral("laReading"));
    laReading->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout();
    for (QPushButton* b : {buLastHour, buLastDay, buLastWeek, buLastYear, buReload}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons->addWidget(laStatus);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(ChartView, 1);
    layout->addWidget(laReading);

    connect(buLastHour, &QPushButton::clicked, this, [this] { ShowLast(HourMs); });
    connect(buLastDay, &QPushButton::clicked, this, [this] { ShowLast(DayMs); });
    connect(buLastWeek, &QPushButton::clicked, this, [this] { ShowLast(7 * DayMs); });
    connect(buLastYear, &QPushButton::clicked, this, [this] { ShowLast(365 * DayMs); });
    connect(buReload, &QPushButton::clicked, this, [this] { Reload(); });
    // Every change of the time axis reaches this handler, including a drag zoom and a right-click
    // zoom out. The setRange inside Rebuild fires it too, and that call is ignored.
    connect(AxisTime, &QDateTimeAxis::rangeChanged, this, [this] { AxisRangeChanged(); });

    // The chart opens on the last day until the first snapshot comes in; while AutoRange is still
    // on, that snapshot then moves the range to the readings.
    const int64_t now = NowMs();
    From = now - DayMs;
    To = now;
    // The worker calls back on its own thread and only queues Apply onto the window's thread. The
    // shared pointer keeps the snapshot alive until Apply runs.
    Worker = std::make_unique<history::HistoryWorker>(
        history::HistoryOptions{Folder}, [this](std::shared_ptr<const history::HistorySnapshot> s) {
            // Dropped by Qt if the window has gone meanwhile.
            QMetaObject::invokeMethod(this, [this, s] { Apply(s); }, Qt::QueuedConnection);
        });
}

HistoryWindow::~HistoryWindow() {
    // Joined before the widgets go: no delivery can reach a window half torn down.
    Worker.reset();
}

void HistoryWindow::Reload() {
    // Pending counts the reads asked for and not yet answered, so Loading stays true until every
    // snapshot has come in.
    ++Pending;
    laStatus->setText(QStringLiteral("Reading the readings log..."));
    Worker->Post({NowMs() - YearMs, 0, 0, 0});
}

void HistoryWindow::Apply(const std::shared_ptr<const history::HistorySnapshot>& s) {
    // Clamped at zero, so a snapshot that no Reload asked for cannot push the count below zero.
    Pending = std::max(0, Pending - 1);
    // The rows are copied out of the shared snapshot, and the failed-read flags are worked out
    // again for all of them, replacing any that AddRecord appended.
    Data = *s->Rows;
    FailedFlags = history::FailedReadFlags(Data);
    // Problems build up across reloads, so the status line lists every file problem seen since the
    // window was made.
    Problems.insert(Problems.end(), s->Problems.begin(), s->Problems.end());
    QString status = QStringLiteral("%1 checks read in %2 ms").arg(Data.Size()).arg(s->WorkMs);
    if (s->SkippedLines > 0) {
        status += QStringLiteral("; %1 damaged or unfinished lines skipped").arg(s->SkippedLines);
    }
    for (const std::string& p : Problems) {
        status += QStringLiteral("; ") + QString::fromStdString(p);
    }
    laStatus->setText(status);
    if (AutoRange) {
        OpenOnReadings();
    }
    Rebuild();
}

void HistoryWindow::OpenOnReadings() {
    const history::TimeRange r = history::OpeningRange(Data.TimeMs, NowMs());
    From = r.From;
    To = r.To;
}

void HistoryWindow::AddRecord(const CheckRecord& record, int utcOffsetMinutes) {
    const size_t before = Data.Size();
    // The record goes through the same line format and parser as the files. A line the parser
    // rejects adds no row and changes nothing.
    history::ParseReadings(history::FormatLogLine(record, utcOffsetMinutes), Data);
    if (Data.Size() == before) {
        return;
    }
    const auto outcome = static_cast<CheckOutcome>(Data.Outcome.back());
    // FailedFlags holds one flag per row and is kept in step with Data.
    FailedFlags.push_back(IsFailedRead(outcome) ? 1 : 0);
    if (before > 0 && Data.TimeMs[before] < Data.TimeMs[before - 1]) {
        Reload(); // the clock went back: the files put it in order
        return;
    }
    if (AutoRange) {
        OpenOnReadings();
        Rebuild();
        return;
    }
    // A range that ended at the present follows it.
    const int64_t t = Data.TimeMs.back();
    // The range follows only when it reached the previous last row and the new row lies past its
    // end; the span stays the same. For example, 10:00 to 11:00 with a new row at 11:05 becomes
    // 10:05 to 11:05. With no earlier row, the two tests cannot both hold, so the range stays as
    // it is.
    if (To >= (before > 0 ? Data.TimeMs[before - 1] : t) && t > To) {
        const int64_t span = To - From;
        To = t;
        From = t - span;
    }
    Rebuild();
}

void HistoryWindow::ShowLast(int64_t spanMs) {
    const int64_t now = NowMs();
    ShowRange(now - spanMs, now);
}

void HistoryWindow::ShowRange(int64_t fromMs, int64_t toMs) {
    // An empty or reversed range is ignored and leaves AutoRange as it was.
    if (toMs <= fromMs) {
        return;
    }
    // Any range that is chosen, by button or by zoom, ends AutoRange for good, so later snapshots
    // keep that range.
    AutoRange = false;
    From = fromMs;
    To = toMs;
    Rebuild();
}

void HistoryWindow::AxisRangeChanged() {
    if (Rebuilding) {
        return;
    }
    // A drag zoomed in, or a right click out: thin the lines anew for the range now shown.
    const int64_t from = AxisTime->min().toMSecsSinceEpoch();
    const int64_t to = AxisTime->max().toMSecsSinceEpoch();
    if (from != From || to != To) {
        ShowRange(from, to);
    }
}

void HistoryWindow::Rebuild() {
    Rebuilding = true;
    // At least 200 buckets, or one per pixel of plot width when the plot is wider: a plot 900
    // pixels wide gives 900.
    const int buckets = std::max(200, static_cast<int>(Chart->plotArea().width()));
    const auto tture = ToQ(history::Decimate(Data.TimeMs, Data.Tture0, From, To, buckets));
    const auto trigger = ToQ(history::Decimate(Data.TimeMs, Data.Trigger, From, To, buckets));
    const auto onoff = ToQ(history::Decimate(Data.TimeMs, Data.OnOff0, From, To, buckets));
    const auto limit = ToQ(history::Decimate(Data.TimeMs, Data.Limit, From, To, buckets));
    Tture0Series->replace(tture);
    TriggerSeries->replace(trigger);
    OnOff0Series->replace(onoff);
    LimitSeries->replace(limit);
    // Spans closer together than one bucket's width are joined. A day over 900 buckets gives 96000
    // ms.
    const int64_t join = (To - From) / buckets;
    AlarmUpper->replace(Steps(history::Spans(Data.TimeMs, Data.Latched, From, To, join, 60000), From, To));
    FailedUpper->replace(Steps(history::Spans(Data.TimeMs, FailedFlags, From, To, join, 60000), From, To));

    // Setting the range fires rangeChanged; Rebuilding makes AxisRangeChanged return at once.
    AxisTime->setRange(QDateTime::fromMSecsSinceEpoch(From), QDateTime::fromMSecsSinceEpoch(To));
    const int64_t span = To - From;
    // Spans of up to two days show times alone, spans of up to fourteen days add the date, and
    // longer spans show the year.
    AxisTime->setFormat(span <= 2 * DayMs    ? QStringLiteral("HH:mm")
                        : span <= 14 * DayMs ? QStringLiteral("dd MMM HH:mm")
                                             : QStringLiteral("dd MMM yyyy"));
    AxisTime->setTickCount(7);
    // The left axis takes in both Tture0 and its trigger so that both lines fit; the right axis
    // does the same for OnOff0 and its limit.
    double lo = INFINITY, hi = -INFINITY;
    Extend(lo, hi, tture);
    Extend(lo, hi, trigger);
    SetScale(AxisTture, history::NiceScale(lo, hi, 1.0, false, 0, 30));
    lo = INFINITY;
    hi = -INFINITY;
    Extend(lo, hi, onoff);
    Extend(lo, hi, limit);
    SetScale(AxisOnOff, history::NiceScale(lo, hi, 4.0, true, 0, 100));
    Rebuilding = false;
}

QString HistoryWindow::ReadingText(size_t row) const {
    // A row past the end, as with an empty log, gives a fixed line instead of a read out of range.
    if (row >= Data.Size()) {
        return QStringLiteral("No readings in the log yet.");
    }
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(Data.TimeMs[row]);
    QString s = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ");
    s += QString::fromLatin1(OutcomeName(static_cast<CheckOutcome>(Data.Outcome[row])).data());
    // NaN and infinite values print as "-"; every other value prints with up to 15 significant
    // digits.
    auto num = [](double v) { return std::isfinite(v) ? QString::number(v, 'g', 15) : QStringLiteral("-"); };
    s += QStringLiteral("  Tture0 %1 (trigger %2)  OnOff0 %3 (limit %4)")
             .arg(num(Data.Tture0[row]), num(Data.Trigger[row]), num(Data.OnOff0[row]), num(Data.Limit[row]));
    if (Data.Latched[row]) {
        // CauseIndex picks the row's cause text from the Causes list.
        s += QStringLiteral("  alarm latched: ") + QString::fromStdString(Data.Causes[Data.CauseIndex[row]]);
    }
    if (Data.FailedChecks[row] > 0) {
        s += QStringLiteral("  failed reads %1").arg(Data.FailedChecks[row]);
    }
    return s;
}

void HistoryWindow::PointAt(int64_t ms) {
    laReading->setText(ReadingText(history::NearestRow(Data.TimeMs, ms)));
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ChartView->viewport() && e->type() == QEvent::MouseMove) {
        const QPointF pos = static_cast<QMouseEvent*>(e)->position();
        // The pointer's viewport position is mapped to scene, then chart, then value coordinates
        // on the axes Tture0Series uses. Only x, the time, is used.
        const QPointF scene = ChartView->mapToScene(pos.toPoint());
        const QPointF value = Chart->mapToValue(Chart->mapFromScene(scene), Tture0Series);
        // Positions outside the plot area, such as over an axis or the legend, leave the reading
        // as it was.
        if (Chart->plotArea().contains(Chart->mapFromScene(scene))) {
            PointAt(static_cast<int64_t>(value.x()));
        }
    }
    // Returns the base filter's answer, so the event still reaches the viewport and the
    // rubber-band zoom keeps working.
    return QWidget::eventFilter(watched, e);
}

} // namespace kel
