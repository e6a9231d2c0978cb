/*
 * Parses a locator's text into a Locator. ParseLocator limits the length, splits the kind name at
 * the first colon and hands the rest to the parser for that kind, which fills the matching fields
 * or sets Error. A regex or XPath expression is compiled here only to report a bad one at once,
 * then dropped. A JSON pointer is split into unescaped tokens, which JsonPointerText writes back.
 * After an error the kind becomes Invalid, except for regex and xpath, which keep their kind
 * beside Error.
 */
#include "layouts/Locator.h"

#include "layouts/Charset.h"
#include "layouts/Pattern.h"
#include "layouts/XPathSupport.h"

#include "common/Text.h"
#include "form/PageText.h"

namespace kel {

namespace {

// Digits at p as a number no greater than limit; false when there are none or it is larger.
bool Number(std::string_view s, std::size_t& p, std::size_t limit, std::size_t& value) {
    // Leading zeros are accepted and "0" is a number. The limit is checked after each digit, so
    // value never grows past limit*10+9 and cannot overflow. Example: "19:53" from p=0 gives 19
    // and leaves p at 2, on the colon.
    const std::size_t start = p;
    value = 0;
    while (p < s.size() && IsAsciiDigit(s[p])) {
        value = value * 10 + static_cast<std::size_t>(s[p] - '0');
        if (value > limit) {
            return false;
        }
        ++p;
    }
    return p > start;
}

void ParseLine(std::string_view rest, Locator& l) {
    const std::string usage = "as in line:19, line:19:53-67 or line:19:word1";
    std::size_t p = 0;
    if (!Number(rest, p, MaxLocatorLine, l.Line)) {
        l.Error =
            "a line locator needs a line number from 0 to " + std::to_string(MaxLocatorLine) + ", " + usage;
        return;
    }
    if (p == rest.size()) {
        l.Kind = LocatorKind::Line;
        return;
    }
    if (rest[p] != ':') {
        l.Error = "a colon should follow the line number, " + usage;
        return;
    }
    ++p;
    // The word prefix is matched without regard to case, so "19:WORD2" is read as well.
    if (StartsWithAsciiNoCase(rest.substr(p), "word")) {
        p += 4;
        // Requiring p at the end rejects trailing text, so "word3x" fails, as does "word0".
        if (!Number(rest, p, MaxLineLength, l.Word) || l.Word == 0 || p != rest.size()) {
            l.Error =
                "word needs a number from 1 to " + std::to_string(MaxLineLength) + ", as in line:19:word1";
            return;
        }
        l.Kind = LocatorKind::LineWord;
        return;
    }
    const std::string columns =
        "the columns are counted from 1 to " + std::to_string(MaxLineLength) + ", as in line:19:53-67";
    if (!Number(rest, p, MaxLineLength, l.From) || l.From == 0) {
        l.Error = columns;
        return;
    }
    // Without a "-to" part the range is the single column From.
    l.To = l.From;
    if (p < rest.size() && rest[p] == '-') {
        ++p;
        if (!Number(rest, p, MaxLineLength, l.To) || l.To == 0) {
            l.Error = columns;
            return;
        }
    }
    if (p != rest.size()) {
        l.Error = columns;
        return;
    }
    // For example "19:67-53" is refused here rather than read as an empty range.
    if (l.To < l.From) {
        l.Error =
            "the last column " + std::to_string(l.To) + " comes before the first " + std::to_string(l.From);
        return;
    }
    l.Kind = LocatorKind::LineColumns;
}

void ParseRegex(std::string_view rest, Locator& l) {
    l.Kind = LocatorKind::Regex;
    // The expression is converted to UTF-8 before it is compiled, so the check sees the same text
    // that is later matched.
    l.Expression = LocatorText(rest);
    if (l.Expression.empty()) {
        l.Error = "the pattern is empty";
        return;
    }
    const Pattern pattern(l.Expression);
    if (!pattern.Error().empty()) {
        l.Error = "the pattern does not compile: " + pattern.Error();
    }
}

void ParseXPath(std::string_view rest, Locator& l) {
    l.Kind = LocatorKind::XPath;
    l.Expression = LocatorText(rest);
    if (Trim(l.Expression).empty()) {
        l.Error = "the expression is empty";
        return;
    }
    // The context is built without a document because compiling needs none, and libxml stays
    // silent so that the reason reaches Error only.
    xpath::QuietLibxml quiet;
    xpath::Context c(nullptr);
    std::string why;
    xmlXPathCompExprPtr comp = xpath::Compile(c, l.Expression, why);
    if (comp == nullptr) {
        l.Error = "the expression does not compile: " + why;
        return;
    }
    xmlXPathFreeCompExpr(comp);
}

void ParseJson(std::string_view rest, Locator& l) {
    l.Kind = LocatorKind::Json;
    l.Expression = LocatorText(rest);
    const std::string& s = l.Expression;
    if (s.empty()) {
        return; // the whole document
    }
    if (s[0] != '/') {
        l.Error = "a JSON pointer is empty or begins with /, as in json:/sensors/0/value";
        return;
    }
    std::string token;
    // The loop runs one step past the end so that the last token is pushed. "/a/b" gives "a" and
    // "b", "/" gives one empty token, and "/a~1b" gives "a/b".
    for (std::size_t i = 1; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '/') {
            l.Tokens.push_back(token);
            token.clear();
        } else if (s[i] == '~') {
            if (i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '1')) {
                token += s[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                l.Error = "~ in a JSON pointer is written ~0, and / inside a name ~1 (at position " +
                          std::to_string(i + 1) + ")";
                // Tokens are cleared so that a refused pointer carries no partial tokens.
                l.Tokens.clear();
                return;
            }
        } else {
            token += s[i];
        }
    }
}

} // namespace

// Plain ASCII and well-formed UTF-8 are returned unchanged. A byte at or above 0x80 that does not
// form valid UTF-8 sends the whole text through the code page conversion.
std::string LocatorText(std::string_view settingsText) {
    bool high = false;
    for (char c : settingsText) {
        high = high || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!high || IsWellFormedUtf8(settingsText)) {
        return std::string(settingsText);
    }
    return AnsiToUtf8(settingsText);
}

// This is the inverse of ParseJson's unescaping, and count takes only the first count tokens:
// {"a/b","~"} gives "/a~1b/~0", and count 0 gives "".
std::string JsonPointerText(const std::vector<std::string>& tokens, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < tokens.size() && i < count; ++i) {
        s += '/';
        for (char c : tokens[i]) {
            if (c == '~') {
                s += "~0";
            } else if (c == '/') {
                s += "~1";
            } else {
                s += c;
            }
        }
    }
    return s;
}

Locator ParseLocator(std::string_view text) {
    Locator l;
    // Source keeps at most MaxLocatorLength bytes, even when the locator is refused.
    l.Source = std::string(text.substr(0, MaxLocatorLength));
    if (text.size() > MaxLocatorLength) {
        l.Error = "the locator is longer than " + std::to_string(MaxLocatorLength) + " bytes";
        return l;
    }
    if (Trim(text).empty()) {
        l.Error = "the locator is empty";
        return l;
    }
    // Without a colon the kind is empty and reaches the final else. Only the first colon splits,
    // so "line:19:53" hands "19:53" on.
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon == std::string_view::npos ? 0 : colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (SameAsciiNoCase(kind, "line")) {
        ParseLine(rest, l);
    } else if (SameAsciiNoCase(kind, "regex")) {
        ParseRegex(rest, l);
    } else if (SameAsciiNoCase(kind, "xpath")) {
        ParseXPath(rest, l);
    } else if (SameAsciiNoCase(kind, "json")) {
        ParseJson(rest, l);
    } else {
        l.Error = "a locator begins with line:, regex:, xpath: or json:";
    }
    // Regex and XPath kinds are kept with their Error; every other failure is marked Invalid.
    if (!l.Error.empty() && l.Kind != LocatorKind::Regex && l.Kind != LocatorKind::XPath) {
        l.Kind = LocatorKind::Invalid;
    }
    return l;
}

} // namespace kel
