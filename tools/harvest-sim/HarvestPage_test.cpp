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

#include "Building.h"

namespace {

constexpr int64_t Start = 1797249600000; // a fixed moment; the swing is 0 there
constexpr int64_t Minute = 60000;

struct Served {
    sim::Reply Answer;
    HarvestReading Reading;
    std::string Stamp;
};

// What the building serves for one request, read as the monitor reads a stored page.
Served Serve(sim::Building& b, const std::string& path, bool conditional, int64_t at) {
    sim::Request r;
    r.Method = "GET";
    r.Path = path;
    r.Target = path;
    r.Host = "127.0.0.1:8060";
    r.Conditional = conditional;
    Served s;
    s.Answer = b.Answer(r, at);
    std::string body = s.Answer.Body;
    if (s.Answer.Kind == sim::ReplyKind::Stream) {
        body += sim::Filler(0, 200000); // the start of the generated rest is enough to read
    }
    test::FakeFormView view;
    test::FakeClock clock;
    test::RecordingSounder sounder;
    test::RecordingNotices notices;
    Monitor monitor(view, clock, sounder, notices);
    view.SetItemIndex(Ctl::cbDataSourceType, b.PageLayout == sim::Layout::NK60 ? 0 : 1);
    view.LoadDocument(kel::ExcerptOfPage(body));
    s.Reading = monitor.ReadHarvest();
    return s;
}

} // namespace

// Would catch a fault that serves the wrong page, a page the monitor cannot read, or a
// temperature, counter or layout that the page does not carry as the building says.
TEST(SimulatedBuilding, EveryModeServesWhatTheMonitorReads) {
    struct Case {
        const char* Name;
        std::string Settings; // a control query, applied at Start
        int64_t After;        // when the page is asked for
        std::string Path;
        bool Conditional;
        sim::ReplyKind Kind;
        int Status;
        bool Readable;
        double Tture0;
        int32_t OnOff0;
    };
    const Case cases[] = {
        {"healthy", "", 0, "/harvest.htm", false, sim::ReplyKind::Send, 200, true, 21.5, 100},
        {"counter rises 2 a minute", "", 10 * Minute, "/harvest.htm", false, sim::ReplyKind::Send, 200, true,
         21.4, 120}, // 21.5 + 0.4 sin(10/3) = 21.42
        {"cold", "temp=15", 0, "/harvest.htm", false, sim::ReplyKind::Send, 200, true, 15, 100},
        // 21.5 - 3 x 2 + 0.4 sin(1) = 15.84
        {"falling 2 a minute", "fall=2", 3 * Minute, "/harvest.htm", false, sim::ReplyKind::Send, 200, true,
         15.8, 106},
        // 21.5 + 0.4 sin(10) = 21.28
        {"counter held", "rate=0", 30 * Minute, "/harvest.htm", false, sim::ReplyKind::Send, 200, true, 21.3,
         100},
        {"counter jumps", "jump=1000", 0, "/harvest.htm", false, sim::ReplyKind::Send, 200, true, 21.5, 1100},
        {"tessary", "layout=tessary&temp=-12.5", 0, "/harvest.htm", false, sim::ReplyKind::Send, 200, true,
         -12.5, 99},
        {"too few lines nk60", "mode=short", 0, "/harvest.htm", false, sim::ReplyKind::Send, 200, false, 0,
         0},
        {"too few lines tessary", "mode=short&layout=tessary", 0, "/harvest.htm", false, sim::ReplyKind::Send,
         200, false, 0, 0},
        {"trickled", "mode=trickle&temp=30", 0, "/harvest.htm", false, sim::ReplyKind::Trickle, 200, true, 30,
         100},
        {"very large", "mode=huge&size=2&temp=17", 0, "/harvest.htm", false, sim::ReplyKind::Stream, 200,
         true, 17, 100},
        {"redirection", "mode=redirect", 0, "/harvest.htm", false, sim::ReplyKind::Send, 302, false, 0, 0},
        {"redirection's target", "mode=redirect&temp=16", 0, "/moved/harvest.htm", false,
         sim::ReplyKind::Send, 200, true, 16, 100},
        {"304 to a conditional request", "mode=notmodified", 0, "/harvest.htm", true, sim::ReplyKind::Send,
         304, false, 0, 0},
        {"page to a plain request", "mode=notmodified&temp=25", 0, "/harvest.htm", false,
         sim::ReplyKind::Send, 200, true, 25, 100},
        {"error status", "mode=error&status=500", 0, "/harvest.htm", false, sim::ReplyKind::Send, 500, false,
         0, 0},
        {"closed at once", "mode=close", 0, "/harvest.htm", false, sim::ReplyKind::Close, 200, false, 0, 0},
        {"silent", "mode=silent", 0, "/harvest.htm", false, sim::ReplyKind::Silent, 200, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::Building b(Start);
        ASSERT_EQ("", b.Apply(sim::ParseQuery(c.Settings), Start));
        const Served s = Serve(b, c.Path, c.Conditional, Start + c.After);
        EXPECT_EQ(c.Kind, s.Answer.Kind);
        EXPECT_EQ(c.Status, s.Answer.Status);
        EXPECT_EQ(c.Readable, s.Reading.DataLineFound);
        if (c.Readable) {
            EXPECT_DOUBLE_EQ(c.Tture0, s.Reading.Tture0);
            EXPECT_EQ(c.OnOff0, s.Reading.OnOff0);
            EXPECT_DOUBLE_EQ(b.TtureAt(Start + c.After), s.Reading.Tture0);
        }
    }
}

// Would catch a frozen freshness line that still moves (no stalled alarm) or a moving one that
// stands still (a false stalled alarm in every demo).
TEST(SimulatedBuilding, FrozenFreshnessLineRepeatsThePage) {
    for (sim::Layout layout : {sim::Layout::NK60, sim::Layout::Tessary}) {
        SCOPED_TRACE(layout == sim::Layout::NK60 ? "NK60" : "Tessary");
        sim::Building b(Start);
        b.PageLayout = layout;
        const std::string first = Serve(b, "/harvest.htm", false, Start).Answer.Body;
        EXPECT_NE(first, Serve(b, "/harvest.htm", false, Start + Minute).Answer.Body);
        ASSERT_EQ("", b.Apply(sim::ParseQuery("stalled=1"), Start + Minute));
        const std::string frozen = Serve(b, "/harvest.htm", false, Start + 2 * Minute).Answer.Body;
        EXPECT_EQ(frozen, Serve(b, "/harvest.htm", false, Start + 9 * Minute).Answer.Body);
        ASSERT_EQ("", b.Apply(sim::ParseQuery("stalled=0"), Start + 9 * Minute));
        EXPECT_NE(frozen, Serve(b, "/harvest.htm", false, Start + 10 * Minute).Answer.Body);
    }
}

// Would catch a very large page whose declared length and streamed length disagree: the
// monitor would wait for bytes that never come or read past the page.
TEST(SimulatedBuilding, VeryLargePageDeclaresWhatItStreams) {
    sim::Building b(Start);
    ASSERT_EQ("", b.Apply(sim::ParseQuery("mode=huge"), Start));
    const sim::Reply r = Serve(b, "/harvest.htm", false, Start).Answer;
    EXPECT_EQ(50000000u, r.StreamLength);
    EXPECT_NE(std::string::npos, r.Head.find("Content-Length: 50000000\r\n"));
    EXPECT_LT(r.Body.size(), 4096u); // the rest is generated as it goes out
}
