// A layout of ten locators read on a 16 MiB page, one benchmark per kind of locator, beside the
// specified layouts' reading of the same page (the monitor's ReadHarvest). Each iteration is one
// check's reading: the page prepared afresh, then ten locators. The goal: within 200 ms.
//
// The argument is the prefix the structured locators read and parse, in MiB; 0 stands for the
// default bounds (4 MiB read, 1 MiB of it parsed as HTML or XML). The ten readings stand near the
// page's top, as a status page has them; the rest of the page is filler of the same kind.
#include "layouts/ReadLayout.h"
#include "monitor/Monitor.h"
#include "testsupport/Fakes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PageSize = 16u << 20;

std::string Name(int i) {
    return "Point " + std::to_string(i);
}

// Tag soup: unclosed rows and cells, as controllers serve them.
const std::string& HtmlPage() {
    static const std::string page = [] {
        std::string p = "<html><head><meta charset=windows-1252><title>Plant</title></head><body><table>\n";
        for (int i = 0; p.size() < PageSize; ++i) {
            p += "<tr><td>" + Name(i) + "<td>" + std::to_string(20 + i % 10) +
                 ".5<td>\xB0"
                 "C\n";
        }
        return p + "</table></body></html>\n";
    }();
    return page;
}

const std::string& JsonPage() {
    static const std::string page = [] {
        std::string p = "{\"site\":\"Plant\",\"points\":[";
        for (int i = 0; p.size() < PageSize; ++i) {
            p += (i ? "," : "") + std::string("{\"name\":\"") + Name(i) +
                 "\",\"value\":" + std::to_string(20 + i % 10) + ".5,\"unit\":\"\\u00b0C\"}";
        }
        return p + "]}";
    }();
    return page;
}

const std::string& XmlPage() {
    static const std::string page = [] {
        std::string p = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<status xmlns=\"urn:x\">\n";
        for (int i = 0; p.size() < PageSize; ++i) {
            p += "  <point name=\"" + Name(i) + "\"><value>" + std::to_string(20 + i % 10) +
                 ".5</value></point>\n";
        }
        return p + "</status>\n";
    }();
    return page;
}

// A text report of fixed columns, with the Tessary page's data line in its place (line 11,
// columns 32 to 36) so that the specified reading finds its temperature on the same page.
const std::string& TextPage() {
    static const std::string page = [] {
        std::string p;
        for (int i = 0; p.size() < PageSize; ++i) {
            std::string line = "T" + std::to_string(i) + "      " + Name(i);
            line.resize(31, ' ');
            p += line + std::to_string(20 + i % 10) + ".5  C   ok\r\n";
        }
        return p;
    }();
    return page;
}

std::vector<kel::Locator> Ten(const std::function<std::string(int)>& make) {
    std::vector<kel::Locator> out;
    for (int i = 1; i <= 10; ++i) {
        out.push_back(kel::ParseLocator(make(i * 3)));
    }
    return out;
}

void ReadTen(benchmark::State& state, const std::string& page, const char* type,
             const std::vector<kel::Locator>& ten,
             const std::vector<std::pair<std::string, std::string>>& ns = {}) {
    kel::ReadLimits limits;
    if (state.range(0) > 0) {
        limits.StructuredBytes = limits.MarkupBytes = static_cast<std::size_t>(state.range(0)) << 20;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        kel::LayoutPage view(page, type, limits);
        view.SetNamespaces(ns);
        std::vector<const kel::Locator*> all;
        for (const kel::Locator& l : ten) {
            all.push_back(&l);
        }
        view.Prepare(all);
        found = 0;
        for (const kel::Locator& l : ten) {
            found += view.Find(l).Ok;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_TenLineLocators(benchmark::State& state) {
    // nine near the top, one at the page's last line: the whole page is scanned once
    std::vector<kel::Locator> ten = Ten([](int i) { return "line:" + std::to_string(i) + ":word3"; });
    ten.back() = kel::ParseLocator(
        "line:" + std::to_string(std::count(TextPage().begin(), TextPage().end(), '\n') - 1) + ":32-35");
    ReadTen(state, TextPage(), "text/plain", ten);
}

void BM_TenPatterns(benchmark::State& state) {
    ReadTen(state, HtmlPage(), "text/html", Ten([](int i) { return "regex:" + Name(i) + "<td>([0-9.]+)"; }));
}

void BM_TenXPathsHtml(benchmark::State& state) {
    ReadTen(state, HtmlPage(), "text/html", Ten([](int i) {
                return "xpath://td[normalize-space()='" + Name(i) + "']/following-sibling::td[1]";
            }));
}

// The same cells by place: /html/body/table/tr[n]/td[2] needs no search through the page.
void BM_TenXPathsHtmlByPlace(benchmark::State& state) {
    ReadTen(state, HtmlPage(), "text/html",
            Ten([](int i) { return "xpath:/html/body/table/tr[" + std::to_string(i + 1) + "]/td[2]"; }));
}

void BM_TenXPathsXml(benchmark::State& state) {
    ReadTen(state, XmlPage(), "application/xml",
            Ten([](int i) { return "xpath:/x:status/x:point[@name='" + Name(i) + "']/x:value"; }),
            {{"x", "urn:x"}});
}

void BM_TenPointers(benchmark::State& state) {
    ReadTen(state, JsonPage(), "application/json",
            Ten([](int i) { return "json:/points/" + std::to_string(i) + "/value"; }));
}

// The specified Tessary reading of the same text page, through the window interface.
void BM_SpecifiedReadingTextPage(benchmark::State& state) {
    kel::test::FakeFormView view;
    kel::test::FakeClock clock;
    kel::test::RecordingSounder sounder;
    kel::test::RecordingNotices notices;
    kel::Monitor monitor(view, clock, sounder, notices);
    view.SetItemIndex(kel::Ctl::cbDataSourceType, 1);
    for (auto _ : state) {
        // the excerpt the fetch builds from the page, then the reading
        view.LoadDocument(kel::ExcerptOfPage(TextPage()));
        benchmark::DoNotOptimize(monitor.ReadHarvest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TextPage().size()));
}

// A pattern that backtracks at every character of long lines ends at its time limit (500 ms),
// not after minutes.
void BM_CatastrophicPattern(benchmark::State& state) {
    std::string page;
    while (page.size() < (4u << 20)) {
        page += std::string(10000, 'x') + "\n";
    }
    const kel::Locator l = kel::ParseLocator("regex:\\w*\\d");
    std::string why;
    for (auto _ : state) {
        kel::LayoutPage view(page, "text/plain");
        why = view.Find(l).Why;
    }
    state.SetLabel(why);
}

// The pick of one cell on the HTML page, with its proposals read back.
void BM_PickHtml(benchmark::State& state) {
    const std::string& page = HtmlPage();
    const std::size_t at = page.find(Name(7) + "<td>") + Name(7).size() + 4;
    kel::ReadLimits limits;
    if (state.range(0) > 0) {
        limits.StructuredBytes = limits.MarkupBytes = static_cast<std::size_t>(state.range(0)) << 20;
    }
    std::size_t proposals = 0;
    for (auto _ : state) {
        kel::LayoutPage view(page, "text/html", limits);
        proposals = view.Pick(at, at + 4).Locators.size();
    }
    state.counters["proposals"] = static_cast<double>(proposals);
}

} // namespace

BENCHMARK(BM_SpecifiedReadingTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenLineLocators)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenPatterns)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenPointers)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenXPathsHtml)->Arg(0)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TenXPathsHtmlByPlace)->Arg(0)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TenXPathsXml)->Arg(0)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CatastrophicPattern)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PickHtml)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
