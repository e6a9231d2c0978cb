// The simulated building's page shapes read by the layouts written for them (SimLayouts.ini,
// read through the settings file's own reader), to the building's own state; the specified
// NK60 and Tessary pages read by locators as the monitor reads them; the pick on each shape.
#include "Building.h"
#include "HarvestPage.h"

#include "layouts/ReadLayout.h"
#include "monitor/Monitor.h"
#include "settings/IniFile.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace kel;

namespace {

constexpr int64_t Start = 1797249600000; // the swings are 0 here
constexpr int64_t Minute = 60000;

std::map<std::string, Layout> SimLayouts() {
    std::ifstream in(KELVANE_SIM_LAYOUTS, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, Layout> out;
    const IniFile file = IniFile::FromBytes(bytes);
    for (const IniSection& s : file.Sections()) {
        const auto name = LayoutNameOfSection(s.Name);
        if (!name) {
            continue;
        }
        std::vector<std::pair<std::string, std::string>> keys;
        for (const std::string& line : s.Lines) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
        const LayoutParse p = ParseLayout(*name, keys);
        EXPECT_EQ(std::vector<std::string>{}, p.Problems) << *name;
        out[*name] = p.Value;
    }
    return out;
}

const char* SectionOf(sim::Layout l) {
    switch (l) {
    case sim::Layout::HtmlTable:
        return "Sim HTML table";
    case sim::Layout::Json:
        return "Sim JSON";
    case sim::Layout::Xml:
        return "Sim XML";
    case sim::Layout::Text:
        return "Sim text report";
    default:
        return "";
    }
}

std::string HeaderValue(const std::string& head, const std::string& name) {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

sim::Reply Serve(sim::Building& b, int64_t at) {
    sim::Request r;
    r.Method = "GET";
    r.Path = r.Target = "/harvest.htm";
    return b.Answer(r, at);
}

} // namespace

// Would catch a worked layout that does not read its shape (a wrong column, pointer or
// namespace), a shape that shows the building's values wrongly (the degree sign, tenths, decimal
// commas, a negative temperature), or a freshness text that stands still while the stamp moves.
TEST(SimLayouts, EachShapeReadsToTheBuildingsState) {
    const std::map<std::string, Layout> layouts = SimLayouts();
    ASSERT_EQ(4u, layouts.size());
    const struct {
        const char* Name;
        std::string Settings;
        int64_t After;
    } states[] = {
        {"healthy", "", 0},
        {"later: everything has moved", "", 7 * Minute},
        {"cold, dry, a big count", "temp=-3.25&rh=12.5&jump=123456789", 0},
        {"hot and humid", "temp=35&rh=100", 0},
        {"whole degrees", "temp=15&rh=0", 3 * Minute},
    };
    for (sim::Layout shape :
         {sim::Layout::HtmlTable, sim::Layout::Json, sim::Layout::Xml, sim::Layout::Text}) {
        const Layout& layout = layouts.at(SectionOf(shape));
        for (const auto& s : states) {
            SCOPED_TRACE(std::string(sim::LayoutName(shape)) + ": " + s.Name);
            sim::Building b(Start);
            ASSERT_EQ("", b.Apply(sim::ParseQuery(s.Settings + "&layout=" + sim::LayoutName(shape)), Start));
            const int64_t at = Start + s.After;
            const sim::Reply reply = Serve(b, at);
            const LayoutReading r = ReadLayout(reply.Body, HeaderValue(reply.Head, "Content-Type"), layout);
            EXPECT_TRUE(r.AllFound()) << r.Tture0.Why << r.OnOff0.Why;
            EXPECT_EQ(std::vector<std::string>{}, r.Notes);
            EXPECT_TRUE(r.Tture0.Converted) << r.Tture0.Why;
            EXPECT_NEAR(b.TtureAt(at), r.Tture0.Value, 1e-9);
            EXPECT_EQ(b.CountAt(at), r.OnOff0.Value);
            ASSERT_EQ(1u, r.Readings.size());
            EXPECT_EQ("Humidity", r.Readings[0].Name);
            EXPECT_EQ(b.HumidityAt(at), r.Readings[0].Value);
            EXPECT_TRUE(r.FreshFound);
            EXPECT_NE(std::string::npos, r.FreshText.find(sim::LocalStamp(at).substr(11))) << r.FreshText;
        }
    }
}

// Would catch a shape the monitor's own layouts happen to read (a false reading instead of
// "data flawed"), or the NK60 and Tessary pages read by locators otherwise than the monitor
// reads them, which would make a layout of one's own for them a trap.
TEST(SimLayouts, SpecifiedPagesReadByLocatorsAsTheMonitorReadsThem) {
    const LayoutParse nk60 = ParseLayout(
        "NK60 by locators", {{"Tture0", "line:19:word1"}, {"OnOff0", "line:19:53-67"}, {"Fresh", "line:19"}});
    const LayoutParse tessary =
        ParseLayout("Tessary by locators", {{"Tture0", "line:11:32-36"}, {"Fresh", "line:29"}});
    for (const double t : {21.5, -3.25, -12.5, 9.0}) {
        for (sim::Layout shape : {sim::Layout::NK60, sim::Layout::Tessary}) {
            SCOPED_TRACE(std::string(sim::LayoutName(shape)) + " " + std::to_string(t));
            sim::Reading reading;
            reading.Tture0 = t;
            reading.OnOff0 = 4711;
            const std::string page = sim::MakePage(shape, reading);
            test::FakeFormView view;
            test::FakeClock clock;
            test::RecordingSounder sounder;
            test::RecordingNotices notices;
            Monitor monitor(view, clock, sounder, notices);
            view.SetItemIndex(Ctl::cbDataSourceType, shape == sim::Layout::NK60 ? 0 : 1);
            view.LoadDocument(ExcerptOfPage(page));
            const HarvestReading h = monitor.ReadHarvest();
            const LayoutReading r =
                ReadLayout(page, "text/html", shape == sim::Layout::NK60 ? nk60.Value : tessary.Value);
            ASSERT_TRUE(h.DataLineFound);
            EXPECT_EQ(h.Tture0, r.Tture0.Value);
            EXPECT_EQ(h.OnOff0, r.OnOff0.Value);
            EXPECT_EQ(view.Text(Ctl::laLineFrmHTML),
                      shape == sim::Layout::NK60 ? r.FreshText : r.Tture0.Source);
        }
    }
    // the new shapes are no NK60 or Tessary page
    for (sim::Layout shape :
         {sim::Layout::HtmlTable, sim::Layout::Json, sim::Layout::Xml, sim::Layout::Text}) {
        SCOPED_TRACE(sim::LayoutName(shape));
        for (int index : {0, 1}) {
            test::FakeFormView view;
            test::FakeClock clock;
            test::RecordingSounder sounder;
            test::RecordingNotices notices;
            Monitor monitor(view, clock, sounder, notices);
            view.SetItemIndex(Ctl::cbDataSourceType, index);
            view.LoadDocument(ExcerptOfPage(sim::MakePage(shape, sim::Reading())));
            EXPECT_FALSE(monitor.ReadHarvest().DataLineFound);
        }
    }
}

// Would catch a pick that proposes, on one of the building's pages, a locator that reads
// something else than the humidity the operator selected.
TEST(SimLayouts, PickingTheHumidityOnEachShape) {
    const struct {
        sim::Layout Shape;
        const char* Prefix; // the first proposal begins so
    } shapes[] = {
        {sim::Layout::HtmlTable,
         "xpath://td[normalize-space()=\"Relative humidity\"]/following-sibling::td[1]"},
        {sim::Layout::Json, "json:/sensors/1/value"},
        {sim::Layout::Xml, "xpath:/d:status/d:zone/d:humidity"},
        {sim::Layout::Text, "line:6:21-24"},
    };
    sim::Reading reading;
    reading.Humidity = 57.5;
    for (const auto& s : shapes) {
        SCOPED_TRACE(sim::LayoutName(s.Shape));
        const std::string page = sim::MakePage(s.Shape, reading);
        const std::string shown = s.Shape == sim::Layout::Text ? "57,5" : "57.5";
        const std::size_t at = page.find(shown);
        ASSERT_NE(std::string::npos, at);
        LayoutPage view(page, sim::ContentTypeOf(s.Shape));
        const PickResult pick = view.Pick(at, at + shown.size());
        ASSERT_FALSE(pick.Locators.empty()) << pick.Why;
        EXPECT_EQ(s.Prefix, pick.Locators[0]);
        for (const std::string& l : pick.Locators) {
            SCOPED_TRACE(l);
            EXPECT_EQ(shown, LayoutPage(page, sim::ContentTypeOf(s.Shape)).Find(ParseLocator(l)).Text);
        }
    }
}
