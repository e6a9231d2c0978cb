#include "monitor/PageLines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using Lines = std::vector<std::string>;

Lines AsStrings(const std::vector<std::string_view>& views) {
    return Lines(views.begin(), views.end());
}

// The line rules written the slow, obvious way, to hold the fast scanner to.
Lines ReferenceLines(std::string_view page) {
    const auto nul = page.find('\0');
    if (nul != std::string_view::npos) {
        page = page.substr(0, nul);
    }
    Lines lines;
    std::string current;
    bool open = false; // characters seen since the last line end
    for (std::size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current.substr(0, MaxLineLength));
            current.clear();
            open = false;
            if (c == '\r' && i + 1 < page.size() && page[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
            open = true;
        }
    }
    if (open) {
        lines.push_back(current.substr(0, MaxLineLength));
    }
    return lines;
}

struct LinesCase {
    const char* Name;
    std::string Page;
    Lines Expected;
};

// Catches a wrong line-end rule: CR LF as two ends, LF CR as one, a counted final empty line,
// text past a NUL, or control characters dropped from a line.
TEST(PageLines, LineEndsNulAndFinalEmptyLine) {
    using namespace std::string_literals;
    const std::vector<LinesCase> cases = {
        {"empty page", "", {}},
        {"no final line end", "a\nb", {"a", "b"}},
        {"final line end adds no line", "a\nb\n", {"a", "b"}},
        {"CR LF is one end", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR ends a line", "a\rb\r", {"a", "b"}},
        {"LF then CR ends two lines", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"only line ends", "\n\r\n\r", {"", "", ""}},
        {"NUL ends the text", "a\nb\0c\nd"s, {"a", "b"}},
        {"NUL right after a line end", "a\n\0b\n"s, {"a"}},
        {"NUL splits a CR LF", "a\r\0\n"s, {"a"}},
        {"NUL first", "\0a\n"s, {}},
        {"control characters and high bytes stay", "a\tb\x01\xe9\xff\n", {"a\tb\x01\xe9\xff"}},
        {"stops across 16-byte blocks",
         "0123456789abcdef\r\n0123456789abcde\n\r",
         {"0123456789abcdef", "0123456789abcde", ""}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AsStrings(PageLines(c.Page, 1000)), c.Expected);
        EXPECT_EQ(CountPageLines(c.Page), c.Expected.size());
    }
}

// Catches a reader that sees past 4096 characters or turns the unseen rest into a new line.
TEST(PageLines, LongLineIsSeenOnly4096CharactersAndStaysOneLine) {
    const std::string longLine = std::string(4096, 'x') + "TAIL";
    const std::string page = "first\n" + longLine + "\nlast\n";
    const Lines lines = AsStrings(PageLines(page, 10));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(4096, 'x'));
    EXPECT_EQ(lines[2], "last");

    const std::string exact(4096, 'y');
    EXPECT_EQ(AsStrings(PageLines(exact, 10)), Lines{exact});
}

// Catches a wrong stop when only the first lines are wanted, and a LineAt that misreads the end.
TEST(PageLines, WantedLinesOnlyAndLinesPastTheEndReadEmpty) {
    const std::vector<std::string_view> lines = PageLines("a\nb\nc\nd", 2);
    EXPECT_EQ(AsStrings(lines), (Lines{"a", "b"}));
    EXPECT_EQ(LineAt(lines, 1), "b");
    EXPECT_EQ(LineAt(lines, 2), "");
    EXPECT_EQ(LineAt(lines, 500), "");
    EXPECT_TRUE(PageLines("a\nb", 0).empty());
}

// Catches any disagreement of the block scanner with the plain rules, especially stops that
// fall on or next to a 16-byte block boundary.
TEST(PageLines, AgreesWithPlainRulesOnGeneratedPages) {
    std::mt19937 random(20260314);
    const std::string alphabet = std::string("ab \t\xe9\r\n\r\n", 9) + std::string(1, '\0');
    for (int round = 0; round < 3000; ++round) {
        std::string page;
        const int pieces = static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 3 == 0) {
                page.append(random() % 70, 'x'); // runs long enough to cross whole blocks
            } else {
                page += alphabet[random() % alphabet.size()];
            }
        }
        if (random() % 50 == 0) {
            page.append(4100 + random() % 40, 'z');
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const Lines expected = ReferenceLines(page);
        ASSERT_EQ(AsStrings(PageLines(page, 100000)), expected);
        ASSERT_EQ(CountPageLines(page), expected.size());
        const std::size_t some = random() % 6;
        ASSERT_EQ(
            AsStrings(PageLines(page, some)),
            Lines(expected.begin(), expected.begin() + static_cast<long>(std::min(some, expected.size()))));
    }
}

} // namespace
} // namespace kel
