// The simulated building's pages must read as a real logger's do, or the demo would show
// false alarms.
#include "HarvestPage.h"

#include "monitor/Monitor.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

using namespace kel;

namespace {

HarvestReading Read(sim::Layout layout, const sim::Reading& r) {
    test::FakeFormView view;
    test::FakeClock clock;
    test::RecordingSounder sounder;
    test::RecordingNotices notices;
    Monitor monitor(view, clock, sounder, notices);
    view.SetItemIndex(Ctl::cbDataSourceType, layout == sim::Layout::NK60 ? 0 : 1);
    view.LoadDocument(kel::ExcerptOfPage(sim::MakePage(layout, r)));
    HarvestReading h = monitor.ReadHarvest();
    EXPECT_TRUE(view.ErrMsgLines.empty());
    return h;
}

} // namespace

// A page whose count or temperature sits one column off would read as -998 or garbage.
TEST(HarvestPage, BothLayoutsReadBackWhatWasServed) {
    struct Case {
        const char* Name;
        sim::Layout PageLayout;
        double Tture0;
        int32_t OnOff0;
        int32_t ExpectOnOff0;
    } cases[] = {
        {"NK60 warm", sim::Layout::NK60, 21.5, 123, 123},
        {"NK60 negative, large count", sim::Layout::NK60, -3.25, 123456789, 123456789},
        {"Tessary warm", sim::Layout::Tessary, 21.5, 5, 99},
        {"Tessary cold three digits", sim::Layout::Tessary, -12.5, 5, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::Reading r;
        r.Tture0 = c.Tture0;
        r.OnOff0 = c.OnOff0;
        HarvestReading h = Read(c.PageLayout, r);
        EXPECT_TRUE(h.DataLineFound);
        EXPECT_EQ(h.Tture0, c.Tture0);
        EXPECT_EQ(h.OnOff0, c.ExpectOnOff0);
    }
}

// The freshness line must follow the logger's time stamp, or every page would look stalled.
TEST(HarvestPage, FreshnessLineFollowsTheStamp) {
    sim::Reading a;
    sim::Reading b = a;
    b.Stamp = "2026-12-14 12:01:00";
    for (sim::Layout layout : {sim::Layout::NK60, sim::Layout::Tessary}) {
        EXPECT_NE(sim::MakePage(layout, a), sim::MakePage(layout, b));
    }
}
