// Locators against a table of pages of every kind a controller serves, to the texts found and
// the reasons nothing was found; the page's kind and character set; the bounds on the work.
#include "layouts/LayoutPage.h"
#include "layouts/Charset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace kel {
namespace {

// Tag soup as small controllers serve it: unclosed cells and paragraphs, entities, a reading in
// an attribute, Windows-1252 named by a meta element (the degree sign is the single byte B0).
const std::string SoupPage =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
    "<title>Boiler &amp; plant</title>\n"
    "<body><h1>Plant room</h1>\n"
    "<table id=\"live\">\n"
    "<tr><th>Sensor<th>Value\n"
    "<tr><td>Supply<td> 21.5&nbsp;\xB0"
    "C\n"
    "<tr><td>Humidity<td>48 %\n"
    "<tr><td>Alarms<td>3\n"
    "</table>\n"
    "<p>Updated <span class=stamp>2026-12-14 12:00</span>\n"
    "<p><meter id=\"level\" value=\"0.75\">75%</meter>\n"
    "<!-- counter 1234 -->\n";

// The same kind of page in UTF-8, the header saying so, the degree sign as its two bytes.
const std::string Utf8Page = "<html><body><div class=t>19.0 \xC2\xB0"
                             "C</div><div class=h>55,5</div></body></html>";

// Nested JSON with arrays, escapes in names and values, null and an empty text.
const std::string JsonPage = R"({
  "site": "Plant \u00b0 room",
  "sensors": [
    {"name": "supply", "t": 21.5, "unit": "\u00b0C"},
    {"name": "return", "t": -3.25e0, "ok": true},
    {"name": "spare", "t": null, "note": ""}
  ],
  "a/b": {"~c": "7"},
  "counter": 1234
})";

// XML with a prefixed namespace, a default one below it, and an attribute.
const std::string XmlPage = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                            "<s:status xmlns:s=\"urn:example:status\">\n"
                            "  <s:zone id=\"1\"><s:temp unit=\"C\">20.5</s:temp></s:zone>\n"
                            "  <s:zone id=\"2\"><s:temp unit=\"C\">18.0</s:temp></s:zone>\n"
                            "  <extra xmlns=\"urn:example:extra\"><rh>61</rh></extra>\n"
                            "  <s:note>Caf\xE9</s:note>\n"
                            "</s:status>\n";

// A text page of another column layout: a fixed-width table behind a header.
const std::string TextPage = "CONTROLLER T-9  STATUS REPORT\r\n"
                             "\r\n"
                             "ZONE  NAME        TEMP   RH  PUMPS\r\n"
                             "----  ----------  -----  --  -----\r\n"
                             "   1  Plant room   21.5  48     3\r\n"
                             "   2  Store         9.0  71     0\r\n";

const std::string BrokenJson = "{\"t\": 21.5,\n \"h\" 40}";
const std::string BrokenXml = "<?xml version=\"1.0\"?><a><b>1</a>";
const std::string EmptyPage;

struct FindCase {
    const char* Name;
    const std::string* Page;
    const char* ContentType;
    std::string Locator;
    bool Ok;
    std::string Expect; // the text when Ok, else the reason
};

// Catches every way a locator can read the wrong thing: an entity or a no-break space left in
// the text, the Windows-1252 degree sign mis-decoded, an unclosed cell swallowing the next, an
// attribute or a namespace missed, a JSON escape or array index misread, a column off by one.
TEST(LayoutPage, LocatorsReadPagesOfEveryKind) {
    const std::vector<FindCase> cases = {
        {"cell after an unclosed cell", &SoupPage, "text/html", "xpath://tr[td[1]='Supply']/td[2]", true,
         "21.5\xA0\xB0"
         "C"},
        {"first word of a cell", &SoupPage, "text/html",
         "xpath:substring-before(normalize-space(//tr[td[1]='Humidity']/td[2]), ' ')", true, "48"},
        {"label and sibling", &SoupPage, "text/html",
         "xpath://td[normalize-space()='Humidity']/following-sibling::td[1]", true, "48 %"},
        {"entity in the title", &SoupPage, "text/html", "xpath://title", true, "Boiler & plant"},
        {"attribute", &SoupPage, "", "xpath://meter[@id='level']/@value", true, "0.75"},
        {"comment", &SoupPage, "text/html", "xpath://comment()", true, "counter 1234"},
        {"number result", &SoupPage, "text/html", "xpath:count(//tr)", true, "4"},
        {"unclosed paragraph", &SoupPage, "text/html", "xpath://span[@class='stamp']", true,
         "2026-12-14 12:00"},
        {"pattern over the decoded page", &SoupPage, "text/html", "regex:Supply<td>\\s*([0-9.]+)&nbsp;\xB0",
         true, "21.5"},
        {"pattern, degree sign in UTF-8", &Utf8Page, "text/html",
         "regex:([0-9.]+)\\s\xC2\xB0"
         "C",
         true, "19.0"},
        {"pattern without a group", &SoupPage, "text/html", "regex:\\d+ %", true, "48 %"},
        {"UTF-8 page, degree sign", &Utf8Page, "text/html; charset=utf-8", "xpath://div[@class='t']", true,
         "19.0 \xB0"
         "C"},
        {"UTF-8 page, pattern", &Utf8Page, "text/html; charset=UTF-8", "regex:([0-9.]+) \xB0", true, "19.0"},
        {"JSON nested in an array", &JsonPage, "application/json", "json:/sensors/1/t", true, "-3.25e0"},
        {"JSON escapes in a text", &JsonPage, "application/json", "json:/sensors/0/unit", true,
         "\xB0"
         "C"},
        {"JSON name with / and ~", &JsonPage, "application/json", "json:/a~1b/~0c", true, "7"},
        {"JSON truth value", &JsonPage, "application/json", "json:/sensors/1/ok", true, "true"},
        {"JSON served as HTML", &JsonPage, "text/html", "json:/counter", true, "1234"},
        {"XML with its prefix", &XmlPage, "application/xml", "xpath:/s:status/s:zone[@id='2']/s:temp", true,
         "18.0"},
        {"XML attribute", &XmlPage, "text/xml", "xpath:/s:status/s:zone[1]/s:temp/@unit", true, "C"},
        {"XML default namespace", &XmlPage, "application/xml", "xpath://x:rh", true, "61"},
        {"XML in ISO-8859-1", &XmlPage, "application/xml", "xpath://s:note", true, "Caf\xE9"},
        {"text columns", &TextPage, "text/plain", "line:4:20-23", true, "21.5"},
        {"text columns cut at the line's end", &TextPage, "text/plain", "line:5:33-40", true, "0"},
        {"text word", &TextPage, "text/plain", "line:5:word3", true, "9.0"},
        {"whole line", &TextPage, "text/plain", "line:0", true, "CONTROLLER T-9  STATUS REPORT"},
        {"pattern on a text page", &TextPage, "text/plain", "regex:(?m)^\\s+2\\s+Store\\s+(\\S+)", true,
         "9.0"},

        {"no node", &SoupPage, "text/html", "xpath://tr[td[1]='Pressure']/td[2]", false, "no node matches"},
        {"empty cell", &SoupPage, "text/html", "xpath://th[3]", false, "no node matches"},
        {"namespace without its prefix", &XmlPage, "application/xml", "xpath:/status/zone", false,
         "no node matches"},
        {"prefix not bound", &XmlPage, "application/xml", "xpath://q:temp", false,
         "the expression cannot be evaluated: a namespace prefix is not defined (the page's own prefixes and "
         "the "
         "layout's Namespace.<prefix> keys are)"},
        {"unknown function", &SoupPage, "text/html", "xpath:nosuch(//td)", false,
         "the expression cannot be evaluated: there is no function of that name"},
        {"pattern matches nothing", &SoupPage, "text/html", "regex:Pressure (\\d+)", false,
         "the pattern matches nothing"},
        {"optional group unused", &SoupPage, "text/html", "regex:(Pressure)?Humidity", false,
         "the pattern matches, but its first group takes no part in the match"},
        {"pointer past an array", &JsonPage, "application/json", "json:/sensors/3/t", false,
         "the pointer leads to nothing at /sensors/3: /sensors is an array of 3 items"},
        {"pointer to no member", &JsonPage, "application/json", "json:/sensors/0/rh", false,
         "the pointer leads to nothing at /sensors/0/rh: /sensors/0 has no member \"rh\""},
        {"pointer into a number", &JsonPage, "application/json", "json:/counter/0", false,
         "the pointer leads to nothing at /counter/0: /counter is a number"},
        {"index with a leading zero", &JsonPage, "application/json", "json:/sensors/01", false,
         "the pointer leads to nothing at /sensors/01: /sensors is an array of 3 items"},
        {"null", &JsonPage, "application/json", "json:/sensors/2/t", false,
         "the value at /sensors/2/t is null"},
        {"empty text", &JsonPage, "application/json", "json:/sensors/2/note", false,
         "the value at /sensors/2/note is an empty text"},
        {"an array", &JsonPage, "application/json", "json:/sensors", false,
         "the value at /sensors is an array, not a single value"},
        {"HTML is not JSON", &SoupPage, "text/html", "json:/t", false,
         "the page is not JSON: line 1 column 1: not a JSON value"},
        {"broken JSON", &BrokenJson, "application/json", "json:/h", false,
         "the page is not JSON: line 2 column 6: a colon should follow the member name"},
        {"XML not well-formed", &BrokenXml, "application/xml", "xpath:/a/b", false,
         "the page is not well-formed XML (line 1): Premature end of data in tag a line 1"},
        {"line past the end", &TextPage, "text/plain", "line:40:1-5", false,
         "line 40 is past the page's 6 lines (lines are counted from 0)"},
        {"blank line", &TextPage, "text/plain", "line:1", false, "line 1 is blank"},
        {"column past the line's end", &TextPage, "text/plain", "line:0:31-35", false,
         "line 0 is 29 characters long; column 31 is past its end"},
        {"blank columns", &TextPage, "text/plain", "line:4:1-3", false, "columns 1-3 of line 4 are blank"},
        {"word past the end", &TextPage, "text/plain", "line:4:word7", false,
         "line 4 has 6 words; word 7 is past its end"},
        {"locator that does not compile", &TextPage, "text/plain", "regex:([0-9]", false,
         "the pattern does not compile: missing closing parenthesis (at position 7)"},
        {"empty page", &EmptyPage, "text/plain", "line:0", false, "the page has no lines"},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LayoutPage page(*c.Page, c.ContentType);
        page.SetNamespaces({{"x", "urn:example:extra"}});
        const Found f = page.Find(ParseLocator(c.Locator));
        EXPECT_EQ(c.Ok, f.Ok);
        EXPECT_EQ(c.Expect, c.Ok ? f.Text : f.Why);
        if (c.Ok) {
            EXPECT_EQ("", f.Why);
        } else {
            EXPECT_EQ("", f.Text);
        }
    }
}

// Catches a page read as the wrong kind: JSON behind a text/html header, XML without a header,
// tag soup taken for XML (and then refused as not well-formed).
TEST(LayoutPage, KindFromHeaderAndFirstBytes) {
    const struct {
        std::string Page;
        const char* Type;
        PageKind Kind;
    } cases[] = {
        {"<html><body>x", "text/html; charset=utf-8", PageKind::Html},
        {"{\"t\":1}", "text/html", PageKind::Json},
        {" [1,2]", "", PageKind::Json},
        {"{\"t\":1}", "application/vnd.sensor+json", PageKind::Json},
        {"<x/>", "application/atom+xml", PageKind::Xml},
        {"<?xml version=\"1.0\"?><status/>", "", PageKind::Xml},
        {"<?xml version=\"1.0\"?><!DOCTYPE html><html>", "text/plain", PageKind::Html},
        {"<status xmlns=\"urn:x\"><t>1</t></status>", "", PageKind::Xml},
        {"<pre>21.5</pre>", "", PageKind::Html},
        {"\xEF\xBB\xBF<html>", "", PageKind::Html},
        {"T=21.5\n", "text/plain", PageKind::Text},
        {"T=21.5\n", "", PageKind::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Page);
        EXPECT_EQ(PageKindName(c.Kind), std::string(PageKindName(KindOfPage(c.Page, c.Type))));
    }
}

// Catches a character set taken from the wrong place (a meta over the header, a guess over a
// byte-order mark), Windows-1252 text read as UTF-8, or an unknown label failing the page.
TEST(Charset, FoundWhereBrowsersLook) {
    const struct {
        const char* Name;
        std::string Page;
        const char* Type;
        DeclaredIn In;
        std::string Charset, From;
    } cases[] = {
        {"header", "<meta charset=utf-8>", "text/html; charset=\"ISO-8859-1\"", DeclaredIn::Html,
         "windows-1252", "header"},
        {"meta charset", "<head><meta charset='UTF-8'></head>", "text/html", DeclaredIn::Html, "UTF-8",
         "meta"},
        {"meta http-equiv", "<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; charset=us-ascii\">", "",
         DeclaredIn::Html, "windows-1252", "meta"},
        {"meta inside a comment", "<!-- <meta charset=koi8-r> --><p>\xC3\xA9", "", DeclaredIn::Html, "UTF-8",
         "guessed"},
        {"XML declaration", "<?xml version='1.0' encoding='windows-1252'?><a/>", "", DeclaredIn::Xml,
         "windows-1252", "XML declaration"},
        {"byte-order mark over the header", "\xEF\xBB\xBF{}", "application/json; charset=latin1",
         DeclaredIn::Json, "UTF-8", "byte-order mark"},
        {"UTF-16 mark", "\xFF\xFE<\0a\0>\0", "", DeclaredIn::Html, "UTF-16LE", "byte-order mark"},
        {"JSON is UTF-8", "{\"t\":\"\xB0\"}", "application/json", DeclaredIn::Json, "UTF-8", "JSON"},
        {"well-formed UTF-8",
         "21.5 \xC2\xB0"
         "C",
         "", DeclaredIn::Text, "UTF-8", "guessed"},
        {"a lone B0 byte",
         "21.5 \xB0"
         "C",
         "", DeclaredIn::Text, "windows-1252", "guessed"},
        {"UTF-8 cut inside a character",
         "21.5 \xC2\xB0"
         "C \xE2\x82",
         "", DeclaredIn::Text, "UTF-8", "guessed"},
        {"a lone B0 byte at the end", "21.5 \xB0", "", DeclaredIn::Text, "windows-1252", "guessed"},
        {"a label iconv knows", "x", "text/plain; charset=KOI8-R", DeclaredIn::Text, "KOI8-R", "header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const PageCharset cs = FindCharset(c.Page, c.Type, c.In);
        EXPECT_EQ(c.Charset, cs.Name);
        EXPECT_EQ(c.From, cs.From);
        EXPECT_EQ("", cs.Note);
    }
    const PageCharset unknown = FindCharset("21.5 \xB0", "text/plain; charset=x-martian", DeclaredIn::Text);
    EXPECT_EQ("windows-1252", unknown.Name);
    EXPECT_EQ("the character set \"x-martian\" (header) is not known; read as windows-1252", unknown.Note);
}

// Catches a decoder that drops or doubles characters: the Windows-1252 euro and degree sign, a
// surrogate pair in UTF-16, ill-formed UTF-8 each becoming one U+FFFD, a Cyrillic page by iconv.
TEST(Charset, DecodesToUtf8) {
    PageCharset cs;
    cs.Kind = Encoding::Windows1252;
    EXPECT_EQ("\xE2\x82\xAC\xC2\xB0"
              "a",
              DecodeToUtf8("\x80\xB0"
                           "a",
                           cs)
                  .Utf8);
    cs.Kind = Encoding::Utf16Le;
    EXPECT_EQ("a\xF0\x9F\x98\x80", DecodeToUtf8(std::string("a\0\x3D\xD8\x00\xDE", 6), cs).Utf8);
    cs.Kind = Encoding::Utf8;
    const DecodedText bad = DecodeToUtf8("a\xB0"
                                         "b\xE2\x82",
                                         cs);
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD",
              bad.Utf8);
    EXPECT_EQ(3u, bad.IllFormed);
    cs.Kind = Encoding::Other;
    cs.Name = "KOI8-R";
    EXPECT_EQ("\xD0\xB0", DecodeToUtf8("\xC1", cs).Utf8);
}

// Catches the note of an ill-formed page missing (the operator would not know why a pattern with
// a degree sign finds nothing) and a page cut inside a character counted as ill-formed.
TEST(LayoutPage, NotesSayHowThePageWasRead) {
    LayoutPage wrong("<p>21.5 \xB0"
                     "C</p>",
                     "text/html; charset=utf-8");
    EXPECT_TRUE(wrong.Find(ParseLocator("xpath://p")).Ok);
    EXPECT_EQ(
        std::vector<std::string>{"the page is not all UTF-8 (header): 1 byte sequence could not be read"},
        wrong.Notes());

    std::string page = "<p>" + std::string(100, 'x') + "\xC2\xB0";
    ReadLimits limits;
    limits.StructuredBytes = 104; // cuts the degree sign's two bytes apart
    LayoutPage cut(page, "text/html; charset=utf-8", limits);
    EXPECT_TRUE(cut.Find(ParseLocator("xpath://p")).Ok);
    EXPECT_EQ(
        std::vector<std::string>{"only the first 103 bytes of the page's 105 bytes were read by the pattern, "
                                 "XPath and JSON locators"},
        cut.Notes());
}

// Catches structured parsing of the whole of a huge page (memory and time without bound) and a
// reading past the prefix reported without saying the page was cut.
TEST(LayoutPage, StructuredLocatorsReadABoundedPrefix) {
    std::string html = "<table><tr><td>first<td>1.5\n";
    while (html.size() < 300'000) {
        html += "<tr><td>filler<td>0\n";
    }
    html += "<tr><td>last<td>2.5\n</table>";
    ReadLimits limits;
    limits.StructuredBytes = 200'000;
    LayoutPage page(html, "text/html", limits);
    EXPECT_EQ("1.5", page.Find(ParseLocator("xpath://tr[td[1]='first']/td[2]")).Text);
    EXPECT_EQ("no node matches (only the first 195 KiB of the page were read)",
              page.Find(ParseLocator("xpath://tr[td[1]='last']/td[2]")).Why);
    EXPECT_EQ("the pattern matches nothing (only the first 195 KiB of the page were read)",
              page.Find(ParseLocator("regex:last<td>(\\S+)")).Why);
    // the line locators read the whole page
    const auto lastLine = std::count(html.begin(), html.end(), '\n') - 1;
    EXPECT_EQ("<tr><td>last<td>2.5", page.Find(ParseLocator("line:" + std::to_string(lastLine))).Text);
    // the document tree for the XPath locators is held to a smaller prefix of its own
    limits.StructuredBytes = 1u << 20;
    limits.MarkupBytes = 100'000;
    LayoutPage markup(html, "text/html", limits);
    EXPECT_EQ("no node matches (only the first 97 KiB of the page were parsed)",
              markup.Find(ParseLocator("xpath://tr[td[1]='last']/td[2]")).Why);
    EXPECT_EQ("2.5", markup.Find(ParseLocator("regex:last<td>(\\S+)")).Text);
    EXPECT_EQ(
        std::vector<std::string>{
            "only the first 97 KiB of the page were parsed as HTML for the XPath locators"},
        markup.Notes());
    limits.MarkupBytes = 1u << 20;
    LayoutPage whole(html, "text/html", limits);
    EXPECT_EQ("2.5", whole.Find(ParseLocator("xpath://tr[td[1]='last']/td[2]")).Text);
    EXPECT_EQ(std::vector<std::string>{}, whole.Notes());

    // JSON cut inside the document: values before the cut stand, the rest says why.
    std::string json = "{\"t\": 21.5, \"fill\": [";
    for (int i = 0; i < 20000; ++i) {
        json += "0,";
    }
    json += "0], \"h\": 40}";
    limits.StructuredBytes = 1000;
    LayoutPage cutJson(json, "application/json", limits);
    EXPECT_EQ("21.5", cutJson.Find(ParseLocator("json:/t")).Text);
    EXPECT_EQ(
        "the pointer leads to nothing at /h: the document has no member \"h\" (only the first 1000 bytes "
        "of the page were read)",
        cutJson.Find(ParseLocator("json:/h")).Why);
}

// Catches a pattern or an expression that backtracks without bound hanging the check: each gives
// up with its own reason instead (the figures are in bench/layouts).
TEST(LayoutPage, WorkIsBounded) {
    const std::string nested = std::string(5000, 'a') + "!";
    LayoutPage p1(nested, "text/plain");
    EXPECT_EQ("the pattern gave up: one attempt needed more than 1000000 steps (nested repeats such as (a+)+ "
              "backtrack without end)",
              p1.Find(ParseLocator("regex:(a+)+$")).Why);

    // quadratic: each attempt is short, but there is one at every character of a long line
    const std::string line(200'000, 'x');
    ReadLimits limits;
    limits.PatternMilliseconds = 50;
    LayoutPage p2(line, "text/plain", limits);
    EXPECT_EQ("the pattern gave up: its search took longer than 50 ms",
              p2.Find(ParseLocator("regex:\\w*\\d")).Why);

    std::string rows = "<table>";
    for (int i = 0; i < 3000; ++i) {
        rows += "<tr><td>" + std::to_string(i) + "</td></tr>";
    }
    // nested far deeper than the parser keeps (256 levels): what lies below is not read, and the
    // reading says so instead of taking the program down
    std::string deep;
    for (int i = 0; i < 200'000; ++i) {
        deep += "<b>";
    }
    deep += "21.5";
    LayoutPage p4(deep, "text/html");
    const Found deepest = p4.Find(ParseLocator("xpath:/html/body"));
    EXPECT_EQ("the first node that matches holds no text", deepest.Why);
    EXPECT_EQ("21.5", p4.Find(ParseLocator("regex:([0-9.]+)")).Text);

    limits.XPathOperations = 1'000'000;
    LayoutPage p3(rows, "text/html", limits);
    EXPECT_EQ("the expression cannot be evaluated: the expression needs more work than a reading may take",
              p3.Find(ParseLocator("xpath://td[count(//td) > count(preceding::td)]")).Why);
}

} // namespace
} // namespace kel
