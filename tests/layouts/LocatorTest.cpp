// Locators and layouts as the settings file gives them: what each text means, and one clear line
// for each that cannot be used.
#include "layouts/Locator.h"
#include "layouts/Layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    const char* Text;
    LocatorKind Kind;
    std::size_t Line, From, To, Word;
    std::string Expression;
    std::vector<std::string> Tokens;
};

// Catches a misread grammar: columns taken as 0-based or swapped, a word number lost, a pointer's
// escapes applied in the wrong order (~01 must be "~1", not "/"), the kind's name read with case.
TEST(Locator, EachKindIsReadAsWritten) {
    const std::vector<ParseCase> cases = {
        {"line:19", LocatorKind::Line, 19, 0, 0, 0, "", {}},
        {"line:19:53-67", LocatorKind::LineColumns, 19, 53, 67, 0, "", {}},
        {"LINE:0:7", LocatorKind::LineColumns, 0, 7, 7, 0, "", {}},
        {"line:11:32-4096", LocatorKind::LineColumns, 11, 32, 4096, 0, "", {}},
        {"line:19:word1", LocatorKind::LineWord, 19, 0, 0, 1, "", {}},
        {"line:3:Word12", LocatorKind::LineWord, 3, 0, 0, 12, "", {}},
        {"regex:Temp: (\\S+)", LocatorKind::Regex, 0, 0, 0, 0, "Temp: (\\S+)", {}},
        {"Regex:a:b", LocatorKind::Regex, 0, 0, 0, 0, "a:b", {}},
        {"xpath://tr[2]/td[3]", LocatorKind::XPath, 0, 0, 0, 0, "//tr[2]/td[3]", {}},
        {"json:", LocatorKind::Json, 0, 0, 0, 0, "", {}},
        {"json:/a/0/b", LocatorKind::Json, 0, 0, 0, 0, "/a/0/b", {"a", "0", "b"}},
        {"json:/a~1b/~01/", LocatorKind::Json, 0, 0, 0, 0, "/a~1b/~01/", {"a/b", "~1", ""}},
        {"json:/\xC2\xB0"
         "C",
         LocatorKind::Json,
         0,
         0,
         0,
         0,
         "/\xC2\xB0"
         "C",
         {"\xC2\xB0"
          "C"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const Locator l = ParseLocator(c.Text);
        EXPECT_EQ("", l.Error);
        EXPECT_EQ(c.Kind, l.Kind);
        EXPECT_EQ(c.Line, l.Line);
        EXPECT_EQ(c.From, l.From);
        EXPECT_EQ(c.To, l.To);
        EXPECT_EQ(c.Word, l.Word);
        EXPECT_EQ(c.Expression, l.Expression);
        EXPECT_EQ(c.Tokens, l.Tokens);
        EXPECT_EQ(c.Text, l.Source);
    }
}

// Catches a locator that cannot be used being taken anyway (a pattern that does not compile read
// as no match, column 0 read as column 1) or refused without saying why.
TEST(Locator, EveryErrorSaysWhyInOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the locator is empty"},
        {"   ", "the locator is empty"},
        {"21.5", "a locator begins with line:, regex:, xpath: or json:"},
        {"css:td", "a locator begins with line:, regex:, xpath: or json:"},
        {"line:", "a line locator needs a line number from 0 to 99999999, as in line:19, line:19:53-67 or "
                  "line:19:word1"},
        {"line:-1", "a line locator needs a line number from 0 to 99999999, as in line:19, line:19:53-67 or "
                    "line:19:word1"},
        {"line:100000000",
         "a line locator needs a line number from 0 to 99999999, as in line:19, line:19:53-67 "
         "or line:19:word1"},
        {"line:19 ", "a colon should follow the line number, as in line:19, line:19:53-67 or line:19:word1"},
        {"line:19:0-5", "the columns are counted from 1 to 4096, as in line:19:53-67"},
        {"line:19:5-4097", "the columns are counted from 1 to 4096, as in line:19:53-67"},
        {"line:19:5-", "the columns are counted from 1 to 4096, as in line:19:53-67"},
        {"line:19:67-53", "the last column 53 comes before the first 67"},
        {"line:19:word0", "word needs a number from 1 to 4096, as in line:19:word1"},
        {"line:19:word", "word needs a number from 1 to 4096, as in line:19:word1"},
        {"regex:", "the pattern is empty"},
        {"regex:(\\d+", "the pattern does not compile: missing closing parenthesis (at position 5)"},
        {"regex:a{2,1}",
         "the pattern does not compile: numbers out of order in {} quantifier (at position 6)"},
        {"xpath:", "the expression is empty"},
        {"xpath://td[",
         "the expression does not compile: the expression is not written right (at position 6)"},
        {"xpath://td[@a='1]",
         "the expression does not compile: a quoted text is not closed (at position 12)"},
        {"json:a/b", "a JSON pointer is empty or begins with /, as in json:/sensors/0/value"},
        {"json:/a~2", "~ in a JSON pointer is written ~0, and / inside a name ~1 (at position 3)"},
        {"json:/a~", "~ in a JSON pointer is written ~0, and / inside a name ~1 (at position 3)"},
        {"regex:" + std::string(3000, 'a'), "the locator is longer than 2048 bytes"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const Locator l = ParseLocator(text);
        EXPECT_FALSE(l.Valid());
        EXPECT_EQ(why, l.Error);
    }
}

// Catches a degree sign in a pattern that no page can match: the settings file holds the code
// page's byte, a file saved by a UTF-8 editor the UTF-8 pair; both must reach the engine as UTF-8.
TEST(Locator, SettingsTextIsReadAsCodePageOrUtf8) {
    EXPECT_EQ("21\xC2\xB0", LocatorText("21\xB0"));
    EXPECT_EQ("21\xC2\xB0", LocatorText("21\xC2\xB0"));
    EXPECT_EQ("plain", LocatorText("plain"));
    EXPECT_EQ("\xC3\x83(", LocatorText("\xC3(")); // not UTF-8: two code-page characters
    EXPECT_EQ("(\\d+)\xC2\xB0", ParseLocator("regex:(\\d+)\xB0").Expression);
}

// Catches a section of another kind taken for a layout, or a name kept with its blanks.
TEST(Layout, SectionNamesNameLayouts) {
    EXPECT_EQ("Plant room", LayoutNameOfSection("KelvaneLayout Plant room").value_or("-"));
    EXPECT_EQ("x", LayoutNameOfSection("kelvanelayout   x ").value_or("-"));
    EXPECT_FALSE(LayoutNameOfSection("KelvaneLayout").has_value());
    EXPECT_FALSE(LayoutNameOfSection("KelvaneLayout   ").has_value());
    EXPECT_FALSE(LayoutNameOfSection("Kelvane").has_value());
    EXPECT_FALSE(LayoutNameOfSection("KelvaneLayoutX").has_value());
}

// Catches options attached to the wrong reading, a key's letter case mattering, the readings'
// order lost, or a band read as the other end.
TEST(Layout, KeysMakeTheLayout) {
    const LayoutParse p = ParseLayout("Plant", Keys{
                                                   {"Tture0", "json:/t"},
                                                   {"ONOFF0", "line:3:word2"},
                                                   {"Fresh", "xpath://p[@id='stamp']"},
                                                   {"Reading.Humidity", "regex:RH (\\d+)"},
                                                   {"Reading.Pressure", "json:/p"},
                                                   {"low.humidity", "20"},
                                                   {"High.Humidity", "70.5"},
                                                   {"Scale.Tture0", "0.1"},
                                                   {"Offset.Tture0", "-3"},
                                                   {"DecimalComma.Pressure", "yes"},
                                                   {"Scale.OnOff0", "2"},
                                                   {"Namespace.s", "urn:x"},
                                               });
    EXPECT_EQ(std::vector<std::string>{}, p.Problems);
    const Layout& l = p.Value;
    EXPECT_EQ("Plant", l.Name);
    ASSERT_TRUE(l.Tture0 && l.OnOff0 && l.Fresh);
    EXPECT_EQ(LocatorKind::Json, l.Tture0->Where.Kind);
    EXPECT_EQ(0.1, l.Tture0->Number.Scale);
    EXPECT_EQ(-3, l.Tture0->Number.Offset);
    EXPECT_FALSE(l.Tture0->Number.DecimalComma);
    EXPECT_EQ(LocatorKind::LineWord, l.OnOff0->Where.Kind);
    EXPECT_EQ(2, l.OnOff0->Number.Scale);
    EXPECT_EQ(LocatorKind::XPath, l.Fresh->Kind);
    ASSERT_EQ(2u, l.Readings.size());
    EXPECT_EQ("Humidity", l.Readings[0].Name);
    EXPECT_EQ(20, l.Readings[0].Low.value_or(-1));
    EXPECT_EQ(70.5, l.Readings[0].High.value_or(-1));
    EXPECT_EQ(1, l.Readings[0].Number.Scale);
    EXPECT_EQ("Pressure", l.Readings[1].Name);
    EXPECT_TRUE(l.Readings[1].Number.DecimalComma);
    EXPECT_FALSE(l.Readings[1].Low.has_value());
    EXPECT_FALSE(l.Readings[1].High.has_value());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"s", "urn:x"}}), l.Namespaces);
}

// Catches a bad key that is used anyway (a band of "abc" read as 0 would alarm at once), or one
// that is dropped without a word.
TEST(Layout, EveryBadKeyGetsOneLineAndIsNotUsed) {
    const std::vector<std::pair<Keys, std::string>> cases = {
        {{{"Tture0", "json:/t"}, {"Colour", "red"}},
         "[KelvaneLayout L] Colour: not a key of a layout (Tture0, OnOff0, Fresh, Reading.<Name>, "
         "Low.<Name>, "
         "High.<Name>, Scale.<Name>, Offset.<Name>, DecimalComma.<Name>, Namespace.<prefix>)"},
        {{{"Tture0", "json:/t"}, {"Reading.1st", "json:/a"}},
         "[KelvaneLayout L] Reading.1st: a reading's name begins with a letter and holds letters, digits, _ "
         "and - "
         "(at most 40)"},
        {{{"Tture0", "json:/t"}, {"Reading.tture0", "json:/a"}},
         "[KelvaneLayout L] Reading.tture0: that name is taken; tture0= itself names it"},
        {{{"Tture0", "json:/t"}, {"Low.Humidity", "20"}},
         "[KelvaneLayout L] Low.Humidity: there is no Reading.Humidity= in this layout"},
        {{{"Tture0", "json:/t"}, {"Scale.OnOff0", "2"}},
         "[KelvaneLayout L] Scale.OnOff0: there is no OnOff0= in this layout"},
        {{{"Tture0", "json:/t"}, {"Reading.H", "json:/h"}, {"Low.H", "abc"}},
         "[KelvaneLayout L] Low.H: \"abc\" is not a number (written with a full stop, as in 0.1)"},
        {{{"Tture0", "json:/t"}, {"Reading.H", "json:/h"}, {"High.H", "7,5"}},
         "[KelvaneLayout L] High.H: \"7,5\" is not a number (written with a full stop, as in 0.1)"},
        {{{"Tture0", "json:/t"}, {"Reading.H", "json:/h"}, {"Low.H", "80"}, {"High.H", "20"}},
         "[KelvaneLayout L] Low.H: the band's low end 80 is above its high end 20; neither is used"},
        {{{"Tture0", "json:/t"}, {"Low.Tture0", "5"}},
         "[KelvaneLayout L] Low.Tture0: Tture0 and OnOff0 keep their own alarms (the trigger temperature, "
         "the "
         "OnOff0 limit); a band is for a Reading.<Name>"},
        {{{"Tture0", "json:/t"}, {"Scale.Tture0", "0"}},
         "[KelvaneLayout L] Scale.Tture0: a scale of 0 would make every reading the same"},
        {{{"Tture0", "json:/t"}, {"DecimalComma.Tture0", "maybe"}},
         "[KelvaneLayout L] DecimalComma.Tture0: \"maybe\" is not 1 or 0 (yes or no, true or false)"},
        {{{"Tture0", "json:/t"}, {"Scale.Fresh", "2"}},
         "[KelvaneLayout L] Scale.Fresh: Fresh is a text, not a number"},
        {{{"Tture0", "json:/t"}, {"Namespace.1x", "urn:a"}},
         "[KelvaneLayout L] Namespace.1x: a namespace prefix begins with a letter or _ and holds letters, "
         "digits, "
         "_, - and ."},
        {{{"Tture0", "regex:(("}},
         "[KelvaneLayout L] Tture0: the pattern does not compile: missing closing parenthesis (at position "
         "3)"},
        {{{"OnOff0", "line:1:1-3"}}, "[KelvaneLayout L] Tture0= is missing: the layout reads no temperature"},
    };
    for (const auto& [keys, line] : cases) {
        SCOPED_TRACE(line);
        const LayoutParse p = ParseLayout("L", keys);
        EXPECT_EQ(std::vector<std::string>{line}, p.Problems);
        for (const ReadingRule& r : p.Value.Readings) {
            EXPECT_FALSE(r.Low.has_value());
            EXPECT_FALSE(r.High.has_value());
        }
        if (p.Value.Tture0) {
            EXPECT_EQ(1, p.Value.Tture0->Number.Scale);
        }
    }
}

// Catches a layout named like a built-in one (its item would stand twice in the list), and a
// repeated key read as its first line where the settings file reads its last.
TEST(Layout, RepeatedKeysAndTakenNames) {
    const LayoutParse p = ParseLayout("nk60", Keys{{"Tture0", "line:1"},
                                                   {"TTURE0", "line:2"},
                                                   {"Reading.A", "line:3"},
                                                   {"Reading.B", "line:4"},
                                                   {"reading.a", "line:5"}});
    EXPECT_EQ(
        std::vector<std::string>{"[KelvaneLayout nk60] the name is that of a layout the program knows; give "
                                 "the layout another name"},
        p.Problems);
    ASSERT_TRUE(p.Value.Tture0);
    EXPECT_EQ(2u, p.Value.Tture0->Where.Line);
    ASSERT_EQ(2u, p.Value.Readings.size());
    EXPECT_EQ("A", p.Value.Readings[0].Name);
    EXPECT_EQ(5u, p.Value.Readings[0].Where.Line);
    EXPECT_EQ("B", p.Value.Readings[1].Name);
}

// Catches an unbounded list of readings (each one is a column of the log, a series, a sensor).
TEST(Layout, ReadingsAreBounded) {
    Keys keys{{"Tture0", "line:0"}};
    for (int i = 0; i < 40; ++i) {
        keys.emplace_back("Reading.R" + std::to_string(i), "line:" + std::to_string(i));
    }
    const LayoutParse p = ParseLayout("L", keys);
    EXPECT_EQ(MaxReadingsPerLayout, p.Value.Readings.size());
    ASSERT_EQ(8u, p.Problems.size());
    EXPECT_EQ("[KelvaneLayout L] Reading.R32: a layout holds at most 32 further readings", p.Problems[0]);
}

} // namespace
} // namespace kel
