// The simulated building's control and request handling, without a network.
#include "Building.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <utility>
#include <vector>

using namespace kel::sim;

namespace {

constexpr int64_t T0 = 1797249600000;

} // namespace

// Would catch a bad control value that half-applies (the building changes although the
// script was told no) or that is taken as 0, as a bare number conversion would.
TEST(SimControl, BadSettingsChangeNothingAndSayWhich) {
    struct Case {
        const char* Query;
        const char* MessageStart;
    } cases[] = {
        {"temp=abc", "temp: "},
        {"temp=", "temp: "},
        {"temp=nan", "temp: "},
        {"temp=1e999", "temp: "},
        {"temp=15&rate=-1", "rate: "},
        {"mode=ok&fall=200", "fall: "},
        {"jump=0", "jump: "},
        {"jump=1.5", "jump: "},
        {"stalled=yes", "stalled: "},
        {"mode=broken", "mode: "},
        {"status=200", "status: "},
        {"for=0", "for: "},
        {"size=4096", "size: "},
        {"layout=NK60", "layout: "},
        {"colour=red", "unknown setting 'colour'"},
        {"rh=101", "rh: "},
        {"rh=-1", "rh: "},
        {"layout=csv", "layout: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Query);
        Building b(T0);
        const std::string before = b.Describe(T0);
        const std::string message = b.Apply(ParseQuery(c.Query), T0);
        EXPECT_EQ(0u, message.find(c.MessageStart)) << message;
        EXPECT_EQ(std::string::npos, message.find('\n'));
        EXPECT_EQ(before, b.Describe(T0));
    }
}

// Would catch settings that apply to the wrong field or a reset that leaves a fault behind.
TEST(SimControl, SettingsApplyAndResetHeals) {
    Building b(T0);
    ASSERT_EQ("",
              b.Apply(ParseQuery("temp=15&rate=0&stalled=1&mode=error&status=502&layout=tessary&rh=60"), T0));
    EXPECT_EQ("layout=tessary temp=15 fall=0 count=100 rate=0 stalled=1 mode=error status=502 rh=60.0\r\n",
              b.Describe(T0));
    ASSERT_EQ("", b.Apply(ParseQuery("layout=json"), T0));
    EXPECT_EQ(Layout::Json, b.PageLayout);
    ASSERT_EQ("", b.Apply(ParseQuery("reset=1"), T0 + 60000));
    EXPECT_EQ(Fault::None, b.Mode);
    EXPECT_FALSE(b.Stalled);
    EXPECT_EQ(Layout::NK60, b.PageLayout);
    EXPECT_EQ(48, std::round(b.HumidityAt(T0 + 60000)));
    EXPECT_EQ(100, b.CountAt(T0 + 60000)); // the counter goes on from where it stood
    EXPECT_EQ(102, b.CountAt(T0 + 120000));
}

// Would catch a temperature that jumps when the fall starts or stops, instead of going on from
// where it stood.
TEST(SimControl, FallGoesOnFromWhereTheTemperatureStands) {
    Building b(T0);
    ASSERT_EQ("", b.Apply(ParseQuery("temp=20&fall=1"), T0));
    EXPECT_DOUBLE_EQ(20, b.TtureAt(T0));
    const int64_t later = T0 + 9 * 60000; // sin(3) x 0.4 = 0.06
    EXPECT_DOUBLE_EQ(11.1, b.TtureAt(later));
    ASSERT_EQ("", b.Apply(ParseQuery("fall=0"), later));
    EXPECT_DOUBLE_EQ(11.1, b.TtureAt(later));
    EXPECT_DOUBLE_EQ(10.9, b.TtureAt(later + 60000)); // 11 + 0.4 sin(10/3): only the swing moves it
}

TEST(SimControl, QueryIsPercentDecoded) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"temp", "-3.5"}, {"mode", "ok"}, {"a b", "c d"}, {"flag", ""}};
    EXPECT_EQ(expected, ParseQuery("temp=%2D3.5&mode=ok&&a+b=c%20d&flag"));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"bad", "%4"}}), ParseQuery("bad=%4"));
}

// Would catch a conditional request not being noticed (no 304) or an absolute target that
// loses its path (a proxy's requests served as the control page).
TEST(SimControl, RequestHeadsAreRead) {
    Request r;
    ASSERT_TRUE(ParseRequestHead("GET /harvest.htm?x=1 HTTP/1.0\r\nHost: 127.0.0.1:8060\r\n"
                                 "if-modified-since: Mon, 14 Dec 2026 10:00:00 GMT\r\n",
                                 r));
    EXPECT_EQ("/harvest.htm", r.Path);
    EXPECT_EQ("x=1", r.Query);
    EXPECT_EQ("127.0.0.1:8060", r.Host);
    EXPECT_TRUE(r.Conditional);
    ASSERT_TRUE(ParseRequestHead("GET http://127.0.0.1:8060/harvest.htm HTTP/1.1\r\n", r));
    EXPECT_EQ("/harvest.htm", r.Path);
    EXPECT_FALSE(r.Conditional);
    EXPECT_FALSE(ParseRequestHead("\r\n", r));
    EXPECT_FALSE(ParseRequestHead("GARBAGE\r\n", r));
}

// Would catch filler that repeats or skips bytes between two writes of the stream.
TEST(SimControl, FillerIsTheSameRunWhereverItIsCut) {
    const std::string whole = Filler(0, 1000);
    EXPECT_EQ(1000u, whole.size());
    EXPECT_EQ(whole, Filler(0, 130) + Filler(130, 870));
    EXPECT_EQ(whole.substr(500, 77), Filler(500, 77));
    EXPECT_EQ("\r\n", whole.substr(62, 2));
    EXPECT_EQ("\r\n", whole.substr(126, 2));
}

// Would catch an unbounded request log or a control page that lets a request line inject markup.
TEST(SimControl, LogIsBoundedAndShownEscaped) {
    Building b(T0);
    for (int i = 0; i < 30; ++i) {
        b.Log(T0, "127.0.0.1:1", "GET /" + std::to_string(i) + " HTTP/1.0", "200");
    }
    ASSERT_EQ(Building::LogSize, b.Requests().size());
    EXPECT_EQ("GET /10 HTTP/1.0", b.Requests().front().RequestLine);
    b.Log(T0, "127.0.0.1:1", "GET /<script>alert(1)</script> HTTP/1.0", "200");
    const std::string page = ControlPage(b, T0, "http://127.0.0.1:8060");
    EXPECT_EQ(std::string::npos, page.find("<script>alert"));
    EXPECT_NE(std::string::npos, page.find("GET /&lt;script&gt;alert(1)&lt;/script&gt; HTTP/1.0"));
}

// Would catch a fault the control page offers no button for.
TEST(SimControl, ControlPageHasAButtonForEveryFault) {
    Building b(T0);
    const std::string page = ControlPage(b, T0, "http://127.0.0.1:8060");
    for (const char* mode : {"ok", "error", "close", "silent", "refuse", "trickle", "short", "huge",
                             "redirect", "notmodified"}) {
        SCOPED_TRACE(mode);
        EXPECT_NE(std::string::npos, page.find(std::string("name=\"mode\" value=\"") + mode + "\""));
    }
    for (const char* setting :
         {"name=\"temp\"", "name=\"fall\"", "name=\"jump\"", "name=\"rate\"", "name=\"stalled\" value=\"1\"",
          "name=\"layout\" value=\"tessary\"", "name=\"reset\"", "name=\"rh\"",
          "name=\"layout\" value=\"html\"", "name=\"layout\" value=\"json\"", "name=\"layout\" value=\"xml\"",
          "name=\"layout\" value=\"text\""}) {
        SCOPED_TRACE(setting);
        EXPECT_NE(std::string::npos, page.find(setting));
    }
    EXPECT_NE(std::string::npos, page.find("href=\"http://127.0.0.1:8060/harvest.htm\""));
    EXPECT_EQ(std::string::npos, page.find("src=")); // nothing loaded from elsewhere
}

// Would catch a refusal that never ends: the building would stay unreachable.
TEST(SimControl, RefusalEndsInNormalAnswers) {
    Building b(T0);
    ASSERT_EQ("", b.Apply(ParseQuery("mode=refuse&for=5"), T0));
    EXPECT_EQ(5, b.RefuseSeconds);
    b.RefusalOver();
    EXPECT_EQ(Fault::None, b.Mode);
}
