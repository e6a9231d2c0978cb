#pragma once
// Where a reading stands on a page: one locator, written as a text in a layout's section.
//
//   line:<n>                   line n as the document view holds it (lines from 0)
//   line:<n>:<from>-<to>       characters from..to of line n (from 1; fewer when the line is shorter)
//   line:<n>:<from>            one character
//   line:<n>:word<k>           the k-th word (from 1) of the trimmed line, words split by runs of blanks
//   regex:<pattern>            the first capture group of the first match (the whole match when the
//                              pattern has no group); ^ and $ match at line ends (layouts/Pattern.h)
//   xpath:<expression>         the string value of the first node (or the expression's text, number
//                              or truth value) in the page parsed as HTML, or as XML when it is XML
//   json:<pointer>             the value an RFC 6901 pointer names ("" is the whole document)
//
// The kind's name is read without regard to letter case. The line locators read the page's bytes by
// the document view's rules (form/PageText.h); the others read the page decoded by its character set.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

enum class LocatorKind { Invalid, Line, LineColumns, LineWord, Regex, XPath, Json };

struct Locator {
    LocatorKind Kind = LocatorKind::Invalid;
    std::string Source; // the text as written
    // Line kinds: the line (from 0), the columns (from 1, To >= From) or the word (from 1).
    std::size_t Line = 0;
    std::size_t From = 0;
    std::size_t To = 0;
    std::size_t Word = 0;
    // Regex and XPath: the expression as UTF-8 (a text in the code page converted, see LocatorText).
    std::string Expression;
    // Json: the pointer's reference tokens, unescaped (~1 is "/", ~0 is "~").
    std::vector<std::string> Tokens;
    // Not empty when the locator cannot be used: why, in one line.
    std::string Error;

    bool Valid() const { return Error.empty(); }
};

// The longest locator read (a line of the settings file is at most 2048 bytes).
inline constexpr std::size_t MaxLocatorLength = 2048;
// The highest line number a line locator takes.
inline constexpr std::size_t MaxLocatorLine = 99'999'999;

// Reads a locator. A pattern or an XPath expression is compiled here, so that one that cannot be
// used is said at once; the result carries the reason in Error.
Locator ParseLocator(std::string_view text);

// A locator's expression as UTF-8. The settings file holds 8-bit text in the program's code page,
// but a file edited with a UTF-8 editor holds UTF-8: a text that is well-formed UTF-8 with at least
// one byte above 127 is taken as UTF-8, any other as the code page.
std::string LocatorText(std::string_view settingsText);

// A JSON pointer written from its tokens (the escapes ~0 and ~1 applied).
std::string JsonPointerText(const std::vector<std::string>& tokens, std::size_t count = std::string::npos);

} // namespace kel
