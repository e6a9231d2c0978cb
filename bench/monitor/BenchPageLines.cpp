// Finding a page's lines against the cheapest possible pass over the same bytes: a plain count of
// its line feeds. The goal is at most twice the plain count on a 10 MB page, even when the wanted
// lines lie at its very end; a usual page, whose lines come first, costs next to nothing.
#include "monitor/Monitor.h"
#include "monitor/PageLines.h"
#include "testsupport/Fakes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t PageSize = 10 * 1024 * 1024;

// 18 lines of about 580 KB each: too few for either layout, so the whole page must be scanned.
const std::string& LongLinePage() {
    static const std::string page = [] {
        std::string p;
        p.reserve(PageSize);
        const std::size_t lineLength = PageSize / 18 - 2;
        for (int i = 0; i < 18; ++i) {
            for (std::size_t j = 0; j < lineLength; ++j) {
                p += static_cast<char>('a' + (j * 7 + static_cast<std::size_t>(i)) % 26);
            }
            p += "\r\n";
        }
        return p;
    }();
    return page;
}

// A long page of 66-character lines with the NK60 data line in its place.
const std::string& ShortLinePage() {
    static const std::string page = [] {
        std::string p;
        p.reserve(PageSize + 100);
        const std::string filler = "<tr><td>sample</td><td>58.5</td><td>degC</td><td>OK</td></tr>";
        std::string data = "58.5 degC OK";
        data.resize(52, ' ');
        data += "           4711";
        for (int i = 0; p.size() < PageSize; ++i) {
            p += i == 19 ? data : filler;
            p += "\r\n";
        }
        return p;
    }();
    return page;
}

void PlainCount(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::count(page.begin(), page.end(), '\n'));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// The same count through the C library's tuned byte search: the fastest pass at hand.
void MemchrCount(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        std::size_t count = 0;
        const char* p = page.data();
        const char* const end = p + page.size();
        while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++count;
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_PlainCountLongLines(benchmark::State& state) {
    PlainCount(state, LongLinePage());
}
void BM_MemchrCountLongLines(benchmark::State& state) {
    MemchrCount(state, LongLinePage());
}
void BM_PlainCountShortLines(benchmark::State& state) {
    PlainCount(state, ShortLinePage());
}

// The Tessary request (30 lines) on the long-line page: every byte is scanned.
void BM_PageLinesWorstCase(benchmark::State& state) {
    const std::string& page = LongLinePage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kel::PageLines(page, 30));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// Every line of the short-line page: the cost per line end.
void BM_CountPageLinesShortLines(benchmark::State& state) {
    const std::string& page = ShortLinePage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kel::CountPageLines(page));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// The whole reading through the window interface, which hands the page over as a copy.
void ReadHarvestOn(benchmark::State& state, const std::string& page) {
    kel::test::FakeFormView view;
    kel::test::FakeClock clock;
    kel::test::RecordingSounder sounder;
    kel::test::RecordingNotices notices;
    kel::Monitor monitor(view, clock, sounder, notices);
    view.SetItemIndex(kel::Ctl::cbDataSourceType, 1);
    view.LoadDocument(kel::ExcerptOfPage(page));
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor.ReadHarvest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_ReadHarvestLongLines(benchmark::State& state) {
    ReadHarvestOn(state, LongLinePage());
}
void BM_ReadHarvestShortLines(benchmark::State& state) {
    ReadHarvestOn(state, ShortLinePage());
}

} // namespace

BENCHMARK(BM_PlainCountLongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrCountLongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLinesWorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHarvestLongLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCountShortLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPageLinesShortLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHarvestShortLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
