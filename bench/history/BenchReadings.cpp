// Opening the readings history on a year of one-minute checks (525,600 lines in twelve month
// files and the live file): reading the files into columns, then thinning the four lines and
// finding the shaded stretches for a chart 1000 pixels wide. The goal is under half a second for
// the whole opening; a zoom redraws from the columns alone.
#include "common/DateTime.h"
#include "history/FileNames.h"
#include "history/HistoryModel.h"
#include "history/LogLine.h"
#include "history/Readings.h"
#include "history/Series.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int Minutes = 365 * 24 * 60;

struct YearFolder {
    std::filesystem::path Path;
    int64_t FromMs = 0;
    int64_t ToMs = 0;

    YearFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        Path = tmpl;
        const double start = kel::EncodeDateTime(2025, 12, 14, 12, 0, 0);
        std::map<int, std::string> months; // year*12+month-1 -> bytes
        kel::CheckRecord r;
        r.TriggerTture = "18";
        r.OnOff0Limit = 4720;
        int32_t onoff = 1000;
        for (int i = 0; i < Minutes; ++i) {
            r.Time = start + i / 1440.0;
            const int phase = i % 10000;
            r.Outcome = phase < 40 ? kel::CheckOutcome::Failed : kel::CheckOutcome::Read;
            r.HaveReading = r.Outcome == kel::CheckOutcome::Read;
            r.Tture0 = 20.0 + (i % 1440) / 240.0 - (phase > 5000 && phase < 5030 ? 5.0 : 0.0);
            onoff += (i % 7 == 0);
            r.OnOff0 = onoff;
            r.Latched = phase > 5000 && phase < 5200;
            r.Cause = r.Latched ? "Tture0" : "";
            r.FailedChecks = phase < 40 ? phase + 1 : 0;
            const kel::DateTimeParts p = kel::DecodeDateTime(r.Time);
            std::string& bytes = months[p.Year * 12 + p.Month - 1];
            if (bytes.empty()) {
                bytes = std::string(kel::history::LogHeader);
            }
            bytes += kel::history::FormatLogLine(r, 60);
        }
        for (auto it = months.begin(); it != months.end(); ++it) {
            const bool live = std::next(it) == months.end();
            const std::string name =
                live ? std::string(kel::history::ReadingsLogName)
                     : kel::history::ReadingsArchiveName(it->first / 12, it->first % 12 + 1);
            std::ofstream(Path / name, std::ios::binary) << it->second;
        }
        FromMs = *kel::history::ParseIsoTime("2025-12-14T12:00:00+01:00");
        ToMs = FromMs + int64_t{Minutes} * 60000;
    }
    ~YearFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

const YearFolder& Year() {
    static const YearFolder y;
    return y;
}

void BM_ReadYear(benchmark::State& state) {
    const YearFolder& y = Year();
    for (auto _ : state) {
        kel::history::LoadedReadings r = kel::history::LoadReadings(y.Path, y.FromMs - 3600000);
        if (r.Rows.Size() != static_cast<size_t>(Minutes)) {
            state.SkipWithError("wrong number of rows");
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * Minutes);
}
BENCHMARK(BM_ReadYear)->Unit(benchmark::kMillisecond);

// What the chart does with the columns for one range: four thinned lines, two shaded sets.
size_t DrawRange(const kel::history::ReadingColumns& rows, const std::vector<uint8_t>& failed, int64_t from,
                 int64_t to) {
    using namespace kel::history;
    const int buckets = 1000;
    size_t points = Decimate(rows.TimeMs, rows.Tture0, from, to, buckets).size();
    points += Decimate(rows.TimeMs, rows.Trigger, from, to, buckets).size();
    points += Decimate(rows.TimeMs, rows.OnOff0, from, to, buckets).size();
    points += Decimate(rows.TimeMs, rows.Limit, from, to, buckets).size();
    const int64_t join = (to - from) / buckets;
    points += Spans(rows.TimeMs, rows.Latched, from, to, join, 60000).size();
    points += Spans(rows.TimeMs, failed, from, to, join, 60000).size();
    return points;
}

// The whole opening of the window on a year.
void BM_OpenYear(benchmark::State& state) {
    const YearFolder& y = Year();
    for (auto _ : state) {
        kel::history::LoadedReadings r = kel::history::LoadReadings(y.Path, y.FromMs - 3600000);
        const std::vector<uint8_t> failed = kel::history::FailedReadFlags(r.Rows);
        benchmark::DoNotOptimize(DrawRange(r.Rows, failed, y.FromMs, y.ToMs));
    }
}
BENCHMARK(BM_OpenYear)->Unit(benchmark::kMillisecond);

// A zoom or a range button: the columns are in memory already.
void BM_RedrawYear(benchmark::State& state) {
    const YearFolder& y = Year();
    const kel::history::LoadedReadings r = kel::history::LoadReadings(y.Path, y.FromMs - 3600000);
    const std::vector<uint8_t> failed = kel::history::FailedReadFlags(r.Rows);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawRange(r.Rows, failed, y.FromMs, y.ToMs));
    }
}
BENCHMARK(BM_RedrawYear)->Unit(benchmark::kMillisecond);

// A hostile log of 17 MB in the live file: every line a different long cause (the lookup that
// was linear in the causes seen), with the window thread's share measured apart from the worker's.
struct HostileFolder {
    std::filesystem::path Path;
    HostileFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        Path = tmpl;
        std::string bytes(kel::history::LogHeader);
        kel::CheckRecord r;
        r.TriggerTture = "18";
        r.Outcome = kel::CheckOutcome::Read;
        r.HaveReading = true;
        r.Latched = true;
        const double start = kel::EncodeDateTime(2026, 12, 1, 0, 0, 0);
        for (int i = 0; bytes.size() < 17u * 1000 * 1000; ++i) {
            r.Time = start + i / 86400.0;
            r.Cause = "cause " + std::to_string(i) + std::string(120, 'x');
            bytes += kel::history::FormatLogLine(r, 60);
        }
        std::ofstream(Path / std::string(kel::history::ReadingsLogName), std::ios::binary) << bytes;
    }
    ~HostileFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

const HostileFolder& Hostile() {
    static const HostileFolder h;
    return h;
}

// The whole reading the window did on its own thread before (for comparison).
void BM_HostileLogWholeRead(benchmark::State& state) {
    const HostileFolder& h = Hostile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kel::history::LoadReadings(h.Path, 0));
    }
}
BENCHMARK(BM_HostileLogWholeRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worker opening the hostile log: window_thread_ms is what the calling thread spends (the post
// and taking the finished result), worker_ms the worker's time, both the worst of the runs.
void BM_HostileLogOnWorker(benchmark::State& state) {
    const HostileFolder& h = Hostile();
    double windowMs = 0;
    double workerMs = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable done;
        std::shared_ptr<const kel::history::HistorySnapshot> result;
        kel::history::HistoryWorker worker(kel::history::HistoryOptions{h.Path},
                                           [&](std::shared_ptr<const kel::history::HistorySnapshot> s) {
                                               std::lock_guard<std::mutex> g(lock);
                                               result = std::move(s);
                                               done.notify_all();
                                           });
        const auto t0 = std::chrono::steady_clock::now();
        worker.Post({0, 0, int64_t{1} << 42, 1000});
        const auto t1 = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> g(lock);
        done.wait(g, [&] { return result != nullptr; });
        // Taking the result over: what the window thread does with it before drawing.
        const auto t2 = std::chrono::steady_clock::now();
        std::shared_ptr<const kel::history::HistorySnapshot> taken = std::move(result);
        benchmark::DoNotOptimize(taken->Chart->Tture0.size());
        const auto t3 = std::chrono::steady_clock::now();
        windowMs = std::max(windowMs, std::chrono::duration<double, std::milli>((t1 - t0) + (t3 - t2)).count());
        workerMs = std::max(workerMs, static_cast<double>(taken->WorkMs));
    }
    state.counters["window_thread_ms"] = windowMs;
    state.counters["worker_ms"] = workerMs;
}
BENCHMARK(BM_HostileLogOnWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

// One more check on a year of one-minute checks: the refresh reads the new line only.
void BM_RefreshYearAfterOneCheck(benchmark::State& state) {
    const YearFolder& y = Year();
    // A copy: the year's folder stays as the other benchmarks expect it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::abort();
    }
    const std::filesystem::path copy = tmpl;
    std::filesystem::copy(y.Path, copy, std::filesystem::copy_options::recursive);
    kel::history::HistoryModel model(kel::history::HistoryOptions{copy});
    model.Refresh(y.FromMs - 3600000);
    const std::filesystem::path live = copy / std::string(kel::history::ReadingsLogName);
    kel::CheckRecord r;
    r.Outcome = kel::CheckOutcome::Read;
    r.HaveReading = true;
    r.TriggerTture = "18";
    double t = kel::EncodeDateTime(2026, 12, 14, 12, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        r.Time = (t += 1.0 / 1440);
        std::ofstream(live, std::ios::binary | std::ios::app) << kel::history::FormatLogLine(r, 60);
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.Refresh(y.FromMs - 3600000));
    }
    std::error_code ec;
    std::filesystem::remove_all(copy, ec);
}
BENCHMARK(BM_RefreshYearAfterOneCheck)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
