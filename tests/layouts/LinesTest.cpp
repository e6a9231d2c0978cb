// The line locators count lines and cut columns as the document view and the specified layouts
// do: held here to the monitor's own reading of a page's lines, on pages made to hit every rule.
#include "layouts/LayoutPage.h"
#include "monitor/PageLines.h"

#include "common/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

// Bytes that make lines: every kind of line end, NUL, blanks, and plain characters.
std::string GeneratedPage(std::mt19937& rng) {
    static const char pieces[] = {'\r', '\n', '\0', ' ', '\t', 'a', 'b', '7', '.'};
    std::uniform_int_distribution<int> length(0, 80);
    std::uniform_int_distribution<int> pick(0, sizeof pieces - 1);
    std::uniform_int_distribution<int> rare(0, 400);
    std::string page;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        if (rare(rng) == 0) {
            page += std::string(4100, 'L'); // past the longest line the view keeps
        }
        const char c = pieces[pick(rng)];
        if (c != '\0' || rare(rng) < 20) {
            page += c;
        }
    }
    return page;
}

// Catches a line locator that counts lines or columns unlike the view: CR LF as two ends, the
// final empty line counted, text after a NUL read, a long line not cut at 4096 characters.
TEST(LineLocators, AgreeWithTheMonitorsLines) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 600; ++round) {
        const std::string page = GeneratedPage(rng);
        SCOPED_TRACE(EscapeForLog(page, 200));
        const std::vector<std::string_view> lines = PageLines(page, 1000);
        LayoutPage view(page, "text/plain");
        for (std::size_t n = 0; n <= lines.size(); ++n) {
            SCOPED_TRACE(n);
            const Found whole = view.Find(ParseLocator("line:" + std::to_string(n)));
            const Found cut = view.Find(ParseLocator("line:" + std::to_string(n) + ":2-4096"));
            if (n == lines.size()) {
                EXPECT_FALSE(whole.Ok);
                EXPECT_EQ(lines.empty()
                              ? "the page has no lines"
                              : "line " + std::to_string(n) + " is past the page's " +
                                    std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
                                    " (lines are counted from 0)",
                          whole.Why);
                continue;
            }
            const std::string line(lines[n]);
            EXPECT_EQ(!Trim(line).empty(), whole.Ok);
            if (whole.Ok) {
                EXPECT_EQ(line, whole.Text);
                EXPECT_EQ(line, whole.Source);
            }
            const std::string columns = Copy(line, 2, 4095);
            EXPECT_EQ(!Trim(columns).empty(), cut.Ok);
            if (cut.Ok) {
                EXPECT_EQ(columns, cut.Text);
            }
        }
        // going back to an earlier line after a later one gives the same line
        if (lines.size() > 2) {
            EXPECT_EQ(view.Find(ParseLocator("line:1")).Text,
                      LayoutPage(page, "").Find(ParseLocator("line:1")).Text);
        }
    }
}

// Catches the checkpoints of a long page going wrong: lines read out of order on a page of many
// thousand lines, far apart, must each be the line the monitor finds there.
TEST(LineLocators, LongPagesInAnyOrder) {
    std::string page;
    for (int i = 0; i < 30000; ++i) {
        page += "row " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    const std::vector<std::string_view> lines = PageLines(page, 40000);
    ASSERT_EQ(30000u, lines.size());
    LayoutPage view(page, "");
    for (std::size_t n : {29999u, 0u, 1024u, 1023u, 17000u, 2048u, 29998u, 5u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(lines[n]), view.Find(ParseLocator("line:" + std::to_string(n))).Text);
        EXPECT_EQ(std::to_string(n), view.Find(ParseLocator("line:" + std::to_string(n) + ":word2")).Text);
    }
    EXPECT_EQ("line 30000 is past the page's 30000 lines (lines are counted from 0)",
              view.Find(ParseLocator("line:30000")).Why);
}

} // namespace
} // namespace kel
