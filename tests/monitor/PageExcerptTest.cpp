// The bounded reading of a page (form/PageText) against the whole-text reading it replaces:
// the evaluation must read every page exactly as it did when the document view held the whole
// page, while the view keeps only a bounded part of it.
#include "MonitorHarness.h"

#include "form/PageText.h"
#include "monitor/PageLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel::test {
namespace {

using namespace std::string_literals;

struct PageCase {
    const char* Name;
    std::string Page;
};

std::string Repeat(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

// A page with the NK60 data line at line 19 and the Tessary fields at lines 11 and 29, each line
// ended by the next line end of eols in turn.
std::string LayoutPage(int lineCount, const std::vector<std::string>& eols, const std::string& first = "") {
    std::string page;
    for (int i = 0; i < lineCount; ++i) {
        std::string line = "filler " + std::to_string(i);
        if (i == 0 && !first.empty()) {
            line = first;
        } else if (i == 11) {
            line = "Flow temperature               23.75 degC";
        } else if (i == 19) {
            line = Nk60Line("21.5", "            123");
        } else if (i == 29) {
            line = "Fresh at 12:00:0" + std::to_string(i % 10);
        }
        page += line + eols[static_cast<size_t>(i) % eols.size()];
    }
    return page;
}

// Hostile and tricky pages, generated: line-end mixes, NUL bytes, lines over 4096 characters,
// too few lines, and a huge first line before the data lines.
std::vector<PageCase> TrickyPages() {
    const std::string longData = Nk60Line("19.0", "            456") + std::string(5000, 'x');
    std::string longLine19 = LayoutPage(40, {"\r\n"});
    longLine19.insert(longLine19.find("\r\n", longLine19.find("filler 18")) + 2,
                      std::string(6000, 'y') + "\r\n");
    return {
        {"empty page", ""},
        {"CR LF page of 40 lines", LayoutPage(40, {"\r\n"})},
        {"LF page", LayoutPage(40, {"\n"})},
        {"lone CR page", LayoutPage(40, {"\r"})},
        {"mixed CR LF, LF, CR", LayoutPage(40, {"\r\n", "\n", "\r"})},
        {"LF CR makes an empty line between", LayoutPage(40, {"\n\r", "\r\n"})},
        {"exactly 30 lines, no final line end",
         LayoutPage(30, {"\r\n"}).substr(0, LayoutPage(30, {"\r\n"}).size() - 2)},
        {"exactly 30 lines", LayoutPage(30, {"\n"})},
        {"exactly 31 lines", LayoutPage(31, {"\r\n"})},
        {"32 lines, CR LF split around the 31st", LayoutPage(32, {"\r", "\r\n"})},
        {"29 lines: too few for Tessary", LayoutPage(29, {"\r\n"})},
        {"19 lines: too few for NK60", LayoutPage(19, {"\r\n"})},
        {"20 lines", LayoutPage(20, {"\n"})},
        {"NUL before the data line", LayoutPage(12, {"\r\n"}) + "\0"s + LayoutPage(40, {"\r\n"})},
        {"NUL inside the data line", LayoutPage(19, {"\r\n"}) + "21.5 x\0 rest"s + LayoutPage(20, {"\r\n"})},
        {"NUL right after a CR", LayoutPage(25, {"\r"}) + "\0\n"s + LayoutPage(40, {"\r\n"})},
        {"data line over 4096 characters", Nk60Page(longData)},
        {"line over 4096 before the data line", longLine19},
        {"line of exactly 4096 then CR LF", std::string(4096, 'a') + "\r\n" + LayoutPage(40, {"\r\n"})},
        {"line of 4097 then lone CR", std::string(4097, 'a') + "\r" + LayoutPage(40, {"\r\n"})},
        {"huge first line before the data lines", LayoutPage(40, {"\r\n"}, std::string(3u << 20, 'h'))},
        {"only line ends", std::string(100, '\r')},
        {"LF only, 300 KB", Repeat("\n", 300000)},
        {"tabs and controls stay in lines", LayoutPage(40, {"\r\n"}, "a\tb\x01\x7F")},
    };
}

// The reading state after one evaluation of the view's text.
struct Outcome {
    bool DataLineFound;
    double Tture0;
    int32_t OnOff0;
    std::string LineLabel, FreshLabel, TtureLabel, LastFreshLine;
    uint8_t Same;
    std::vector<std::string> ErrMsgs;
    bool operator==(const Outcome&) const = default;
};

Outcome Read(MonitorHarness& h) {
    const HarvestReading r = h.Mon.ReadHarvest();
    return {r.DataLineFound,
            r.Tture0,
            r.OnOff0,
            h.Text(Ctl::laLineFrmHTML),
            h.Text(Ctl::laDataFreshTest),
            h.Text(Ctl::laMostRecentTture),
            h.Mon.State.LastFreshLine,
            h.Mon.State.SameDataSeenCount,
            h.View.ErrMsgLines};
}

std::string UpToNul(const std::string& page) {
    return page.substr(0, page.find('\0'));
}

PageExcerpt FedInPieces(const std::string& page, size_t piece) {
    PageExcerptBuilder builder;
    for (size_t at = 0; at < page.size(); at += piece) {
        if (!builder.Feed(std::string_view(page).substr(at, piece))) {
            break;
        }
    }
    return builder.Finish(page.size(), "harvest.htm");
}

// Would catch any page on which the bounded reading differs from reading the whole text: a
// line end split between two pieces, a NUL, a cut line, a short page or a huge first line.
TEST(PageExcerpt, EvaluationReadsEveryPageAsTheWholeTextWould) {
    for (const PageCase& c : TrickyPages()) {
        SCOPED_TRACE(c.Name);
        const std::string whole = UpToNul(c.Page);
        std::vector<size_t> pieces{1, 2, 3, 4096, 4097, 1u << 20, c.Page.size() + 1};
        if (c.Page.size() > 100000) {
            pieces.erase(pieces.begin(), pieces.begin() + 3); // byte by byte proves nothing more here
        }
        for (size_t piece : pieces) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const PageExcerpt excerpt = FedInPieces(c.Page, piece);
            // the lines the layouts can look at
            EXPECT_EQ(PageLines(whole, DocumentLineLimit), PageLines(excerpt.Text, DocumentLineLimit));
            EXPECT_LE(excerpt.Text.size(), DocumentLineLimit * (MaxLineLength + 2));
            for (int sourceType : {0, 1}) {
                SCOPED_TRACE("source type " + std::to_string(sourceType));
                MonitorHarness old, bounded;
                old.View.SetItemIndex(Ctl::cbDataSourceType, sourceType);
                bounded.View.SetItemIndex(Ctl::cbDataSourceType, sourceType);
                old.View.Document = DocumentContent(whole); // the whole text, as the view held it
                bounded.View.LoadDocument(excerpt);
                // twice, so that the freshness count is compared too
                EXPECT_EQ(Read(old), Read(bounded));
                EXPECT_EQ(Read(old), Read(bounded));
            }
        }
    }
}

// Would catch a view that still takes a whole large page (or a huge line) into Qt's layout, a
// page shown without saying that it was larger, and a small page that is not shown as it is.
TEST(PageExcerpt, ShownTextIsBoundedAndSaysWhereTheWholePageIs) {
    const std::string small = "a\r\nb\nc\rd";
    EXPECT_EQ(small, ExcerptOfPage(small, "harvest.htm").Shown);

    // 15-byte lines: the byte limit falls inside a line, so the note gets a line of its own
    const std::string shortLines = Repeat("0123456789abcd\n", 300000 / 15 + 1);
    const std::string shown = FedInPieces(shortLines, 65536).Shown;
    ASSERT_GT(shown.size(), ShownByteLimit);
    EXPECT_EQ(0, shown.compare(0, ShownByteLimit, shortLines, 0, ShownByteLimit));
    EXPECT_EQ("\r\n... page is " + std::to_string(shortLines.size()) +
                  " bytes; the first 262144 are shown; the whole page is stored in 'harvest.htm'",
              shown.substr(ShownByteLimit));

    const std::string longLine = std::string(10000, 'w') + "\r\nnext";
    EXPECT_EQ(std::string(ShownLineLength, 'w') +
                  "\r\nnext\r\n... page is 10006 bytes; the first 10006 are shown, lines cut after 4096 "
                  "characters; the whole page is stored in 'harvest.htm'",
              ExcerptOfPage(longLine, "harvest.htm").Shown);

    const std::string withNul = "shown\r\n\0hidden"s;
    EXPECT_EQ("shown\r\n... page is 14 bytes; the first 7 are shown; the whole page is stored in 'x.htm'",
              ExcerptOfPage(withNul, "x.htm").Shown);

    for (const PageCase& c : TrickyPages()) {
        SCOPED_TRACE(c.Name);
        const PageExcerpt excerpt = FedInPieces(c.Page, 4097);
        const std::string part = excerpt.Shown.substr(0, excerpt.Shown.find("... page is "));
        EXPECT_LE(part.size(), ShownByteLimit + 2);
        size_t longest = 0, run = 0;
        for (char ch : part) {
            run = (ch == '\r' || ch == '\n') ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, ShownLineLength);
    }
}

// Would catch a lone CR at the cut that swallows the LF of a CR LF, or lines counted past the
// limit so that the evaluation text grows with the page.
TEST(PageExcerpt, EvaluationTextKeepsTheLineEndsOfItsLines) {
    const std::string page = LayoutPage(100, {"\r\n"});
    const PageExcerpt excerpt = FedInPieces(page, 1);
    EXPECT_EQ(page.substr(0, page.find("filler 31")), excerpt.Text);
}

// Would catch the document view's text rules drifting between a page and added lines.
TEST(DocumentContent, AddedLinesFollowTheTextWithALineEnd) {
    DocumentContent doc;
    doc.Load(ExcerptOfPage("no line end"));
    doc.AddLine("Content type is image/png");
    EXPECT_EQ("no line end\r\nContent type is image/png\r\n", doc.Text());
    EXPECT_EQ(doc.Text(), doc.Shown());
    doc.Clear();
    doc.AddLine("*** NO DOCUMENT FILE NAME ***");
    EXPECT_EQ("*** NO DOCUMENT FILE NAME ***\r\n", doc.Text());
}

} // namespace
} // namespace kel::test
