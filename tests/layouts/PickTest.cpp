// Picking a value on the page: the locator proposed for a selection reads that selection back,
// on pages of every kind.
#include "layouts/LayoutPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

struct PickCase {
    const char* Name;
    std::string Page;
    const char* ContentType;
    std::string Select; // the selection: the first occurrence of this text after Marker
    std::string Marker;
    std::string First; // the first locator proposed
    std::string Selected;
    std::string Reads = {}; // what the XPath and JSON proposals find when the selection holds an escape
};

// Catches a proposal that reads something else than was picked (the wrong cell of a row, the
// wrong row, the text before a comment), an escape missing from a JSON pointer, a namespace
// prefix missing from a step, a column off by one; and the proposal that should come first.
TEST(Pick, ProposalsReadTheSelectionBack) {
    const std::string table = "<html><body><table>\n"
                              "<tr><th>Sensor<th>Value<th>Unit\n"
                              "<tr><td>Supply<td>21.5<td>&deg;C\n"
                              "<tr><td>Return<td>21.5<td>&deg;C\n"
                              "<tr><td>Humidity<td>48<td>%\n"
                              "</table></body></html>\n";
    const std::vector<PickCase> cases = {
        {"a cell, its row by its label", table, "text/html", "21.5", "Return",
         "xpath://td[normalize-space()=\"Return\"]/following-sibling::td[1]", "21.5"},
        {"the same value in the row above", table, "text/html", "21.5", "Supply",
         "xpath://td[normalize-space()=\"Supply\"]/following-sibling::td[1]", "21.5"},
        {"an entity, its label two cells before", table, "text/html", "&deg;C", "Return",
         "xpath://td[normalize-space()=\"Return\"]/following-sibling::td[2]", "&deg;C",
         "\xB0"
         "C"},
        {"an id", "<div id=\"rh\"><b>Humidity</b> <span>55</span> %</div>", "text/html", "55", "",
         "xpath://*[@id=\"rh\"]/span", "55"},
        {"first word of a cell", "<table><tr><td>Temp</td><td>19.5 C</td></tr></table>", "text/html", "19.5",
         "",
         "xpath:substring-before(concat(normalize-space(//td[normalize-space()=\"Temp\"]/"
         "following-sibling::td[1]), "
         "\" \"), \" \")",
         "19.5"},
        {"an attribute", "<p><meter id=lvl value=\"0.75\">x</meter></p>", "text/html", "0.75", "",
         "xpath://*[@id=\"lvl\"]/@value", "0.75"},
        {"XML with a namespace", "<s:st xmlns:s=\"urn:a\"><s:t>1</s:t><s:t>2</s:t></s:st>", "application/xml",
         "2", "</s:t>", "xpath:/s:st/s:t[2]", "2"},
        {"XML default namespace", "<st xmlns=\"urn:a\"><rh>61</rh></st>", "application/xml", "61", "",
         "xpath:/d:st/d:rh", "61"},
        {"JSON in an array", "{\"s\":[{\"t\":1},{\"t\":2.5}]}", "application/json", "2.5", "", "json:/s/1/t",
         "2.5"},
        {"JSON name with / and ~", "{\"a/b\":{\"~\":\"x7\"}}", "application/json", "x7", "", "json:/a~1b/~0",
         "x7"},
        {"JSON text with an escape", "{\"u\":\"\\u00b0C\"}", "application/json", "\\u00b0C", "", "json:/u",
         "\\u00b0C",
         "\xB0"
         "C"},
        {"text columns", "ZONE TEMP\r\n  1  21.5\r\n  2   9.0\r\n", "text/plain", "9.0", "2", "line:2:7-9",
         "9.0"},
        {"text page of one line", "T=21.5;RH=40", "", "40", "", "line:0:11-12", "40"},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t at = c.Page.find(c.Select, c.Page.find(c.Marker));
        ASSERT_NE(std::string::npos, at);
        LayoutPage page(c.Page, c.ContentType);
        const PickResult r = page.Pick(at, at + c.Select.size());
        ASSERT_FALSE(r.Locators.empty()) << r.Why;
        EXPECT_EQ(c.First, r.Locators[0]);
        EXPECT_EQ(c.Selected, r.Selected);
        // every proposal, read on a page prepared afresh, finds what was picked
        for (const std::string& l : r.Locators) {
            SCOPED_TRACE(l);
            LayoutPage again(c.Page, c.ContentType);
            const Found f = again.Find(ParseLocator(l));
            ASSERT_TRUE(f.Ok) << f.Why;
            // the line and pattern locators read the page's text as it stands, the others its meaning
            const bool meaning = l.rfind("xpath:", 0) == 0 || l.rfind("json:", 0) == 0;
            EXPECT_EQ(meaning && !c.Reads.empty() ? c.Reads : c.Selected, f.Text);
        }
    }
}

// Catches a pick that proposes something for nothing, or that keeps a proposal reading another
// text (the word locator for a part of a word).
TEST(Pick, WhatCannotBePicked) {
    const std::string text = "T 21.5\r\nRH 40\r\n";
    LayoutPage page(text, "text/plain");
    EXPECT_EQ("nothing is selected", page.Pick(3, 3).Why);
    EXPECT_EQ("nothing is selected", page.Pick(1, 2).Why); // a blank only
    const PickResult across = page.Pick(2, 11);
    EXPECT_EQ(std::vector<std::string>{}, across.Locators);
    EXPECT_EQ("no locator reads the selection back; select the value alone, within one line", across.Why);
    const PickResult part = page.Pick(3, 5); // "1." of "21.5"
    ASSERT_FALSE(part.Locators.empty());
    EXPECT_EQ("line:0:4-5", part.Locators[0]);
    for (const std::string& l : part.Locators) {
        EXPECT_EQ(std::string::npos, l.find("word")) << l;
    }
    const PickResult word = page.Pick(2, 6);
    EXPECT_EQ(
        (std::vector<std::string>{"line:0:3-6", "line:0:word2", "regex:^T\\s+([-+]?[0-9]+(?:[.,][0-9]+)?)"}),
        word.Locators);
}

} // namespace
} // namespace kel
