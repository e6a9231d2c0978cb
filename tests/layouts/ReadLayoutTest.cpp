// A layout read on a page: the numbers its texts convert to, the specified meanings of -999 and
// -998, the freshness text, and what a reading that is not there does.
#include "layouts/ReadLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

Found Text(const std::string& t) {
    Found f;
    f.Ok = true;
    f.Text = t;
    f.Source = t;
    return f;
}

struct ConvertCase {
    const char* Name;
    std::string Text;
    NumberRule Rule;
    bool Integer;
    bool Converted;
    double Value;
};

// Catches a conversion that is not the strict one (a trailing unit accepted, a comma taken as a
// thousands separator), a scale applied to -999 or -998 (which would turn "no reading" into a
// plausible temperature), an offset applied before the scale, OnOff0 left unrounded.
TEST(ReadLayout, TextsConvertAsTheSpecifiedReadingsDo) {
    const NumberRule plain;
    const NumberRule comma{1, 0, true};
    const NumberRule tenths{0.1, 0, false};
    const NumberRule fahrenheit{5.0 / 9.0, -160.0 / 9.0, false};
    const std::vector<ConvertCase> cases = {
        {"decimal", "21.5", plain, false, true, 21.5},
        {"blanks around", "  21.5\t", plain, false, true, 21.5},
        {"exponent", "-3.25e0", plain, false, true, -3.25},
        {"decimal comma", "21,5", comma, false, true, 21.5},
        {"comma without the option", "21,5", plain, false, false, 21},
        {"two commas", "1,234,5", comma, false, false, 1234},
        {"unit left on", "21.5 C", plain, false, false, 215},
        {"tenths", "215", tenths, false, true, 21.5},
        {"Fahrenheit", "212", fahrenheit, false, true, 100},
        {"-999 is no temperature", "-999", tenths, false, true, -999},
        {"-998 keeps its meaning", "-998", fahrenheit, false, true, -998},
        {"whole count", "1234", plain, true, true, 1234},
        {"hex count, as the strict conversion takes it", "$FF", plain, true, true, 255},
        {"count with a decimal", "12.0", plain, true, false, -998},
        {"count with blanks inside", "12 3", plain, true, false, -998},
        {"count scaled and rounded", "7", NumberRule{0.5, 0, false}, true, true, 4},
        {"count scaled past 32 bits", "2000000000", NumberRule{2, 0, false}, true, false, -998},
        {"-998 count unscaled", "-998", NumberRule{2, 0, false}, true, true, -998},
        {"scaled past the doubles", "1e308", NumberRule{1e10, 0, false}, false, false, 1e308},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ReadingRule rule;
        rule.Name = "R";
        rule.Number = c.Rule;
        const ReadingValue v = ConvertReading(rule, Text(c.Text), c.Integer);
        EXPECT_TRUE(v.Found);
        EXPECT_EQ(c.Converted, v.Converted);
        EXPECT_NEAR(c.Value, v.Value, 1e-9 * std::max(1.0, std::fabs(c.Value)));
        EXPECT_EQ(c.Converted, v.Why.empty()) << v.Why;
    }
}

// Catches an unclear reason for a text that is not a number (the preview shows it beside the
// locator), and a reading that was not found taken as 0 instead of -999.
TEST(ReadLayout, ReasonsForTextsThatAreNoNumbers) {
    ReadingRule rule;
    rule.Name = "Tture0";
    EXPECT_EQ("\"21.5 C\" is not a number (at position 5)", ConvertReading(rule, Text("21.5 C"), false).Why);
    EXPECT_EQ("\"12.5\" is not a whole number (at position 3)", ConvertReading(rule, Text("12.5"), true).Why);
    Found missing;
    missing.Why = "no node matches";
    const ReadingValue v = ConvertReading(rule, missing, false);
    EXPECT_FALSE(v.Found);
    EXPECT_EQ(NoReading, v.Value);
    EXPECT_EQ("no node matches", v.Why);
}

const std::string Page = "<html><body><table>\n"
                         "<tr><td>Temp<td>215\n"
                         "<tr><td>RH<td>48,5\n"
                         "<tr><td>Pumps<td>3\n"
                         "</table><p id=stamp>12:00:05</p></body></html>\n";

LayoutReading Read(const Keys& keys) {
    const LayoutParse p = ParseLayout("L", keys);
    EXPECT_EQ(std::vector<std::string>{}, p.Problems);
    return ReadLayout(Page, "text/html", p.Value);
}

// Catches readings mixed up between keys, the options of one applied to another, the default
// OnOff0 of a layout without one, and a missing reading that lets the check count as evaluated.
TEST(ReadLayout, EveryReadingOfALayout) {
    const LayoutReading r = Read({{"Tture0", "xpath://tr[td[1]='Temp']/td[2]"},
                                  {"Scale.Tture0", "0.1"},
                                  {"Reading.Humidity", "regex:RH<td>(\\S+)"},
                                  {"DecimalComma.Humidity", "1"},
                                  {"Reading.Pumps", "xpath://tr[td[1]='Pumps']/td[2]"},
                                  {"Fresh", "xpath://p[@id='stamp']"}});
    EXPECT_EQ(PageKind::Html, r.Kind);
    EXPECT_EQ("215", r.Tture0.Text);
    EXPECT_EQ(21.5, r.Tture0.Value);
    EXPECT_EQ("99", r.OnOff0.Text);
    EXPECT_EQ(99, r.OnOff0.Value);
    ASSERT_EQ(2u, r.Readings.size());
    EXPECT_EQ("Humidity", r.Readings[0].Name);
    EXPECT_EQ(48.5, r.Readings[0].Value);
    EXPECT_EQ("Pumps", r.Readings[1].Name);
    EXPECT_EQ(3, r.Readings[1].Value);
    EXPECT_TRUE(r.FreshFound);
    EXPECT_EQ("12:00:05", r.FreshText);
    EXPECT_TRUE(r.AllFound());

    const LayoutReading gone = Read({{"Tture0", "xpath://tr[td[1]='Temp']/td[2]"},
                                     {"OnOff0", "xpath://tr[td[1]='Pumps']/td[2]"},
                                     {"Reading.Pressure", "regex:Pressure<td>(\\S+)"}});
    EXPECT_EQ(3, gone.OnOff0.Value);
    EXPECT_FALSE(gone.AllFound());
    EXPECT_FALSE(gone.Readings[0].Found);
    EXPECT_EQ(NoReading, gone.Readings[0].Value);
    EXPECT_EQ("the pattern matches nothing", gone.Readings[0].Why);

    const LayoutReading noCount =
        Read({{"Tture0", "xpath://tr[td[1]='Temp']/td[2]"}, {"OnOff0", "xpath://tr[td[1]='Valves']/td[2]"}});
    EXPECT_FALSE(noCount.OnOff0.Found);
    EXPECT_EQ(NotAWholeNumber, noCount.OnOff0.Value);
    EXPECT_FALSE(noCount.AllFound());
}

// Catches a freshness text that does not change when the readings do (a stalled alarm that never
// fires) or that holds a line twice; and a layout without a temperature read as complete.
TEST(ReadLayout, FreshnessWithoutAFreshKey) {
    const std::string text = "T 21.5 N 7\nstamp 12:00\nRH 40\n";
    const LayoutParse p = ParseLayout(
        "L", Keys{{"Tture0", "line:0:word2"}, {"OnOff0", "line:0:word4"}, {"Reading.RH", "regex:RH (\\d+)"}});
    const LayoutReading r = ReadLayout(text, "text/plain", p.Value);
    EXPECT_EQ("T 21.5 N 7 | 40", r.FreshText);
    EXPECT_EQ(7, r.OnOff0.Value);

    const LayoutParse none = ParseLayout("L", Keys{{"OnOff0", "line:0:word4"}});
    const LayoutReading n = ReadLayout(text, "text/plain", none.Value);
    EXPECT_FALSE(n.Tture0.Found);
    EXPECT_EQ("the layout has no Tture0=", n.Tture0.Why);
    EXPECT_FALSE(n.AllFound());
}

} // namespace
} // namespace kel
