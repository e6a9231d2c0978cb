#pragma once
// 8-bit text helpers. Windows-1252 stands for the ANSI code page: its five unassigned bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so every byte
// survives a round trip through Unicode.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Removes every character with a code of 32 or less from both ends.
std::string Trim(std::string_view s);

// Upper-cases the ASCII letters a to z only.
std::string UpperAscii(std::string_view s);
// Lower-cases the ASCII letters A to Z only.
std::string LowerAscii(std::string_view s);

constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// A to Z become a to z; every other byte stays.
constexpr char LowerAsciiChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when A to Z are taken for a to z; every other byte compares exactly.
constexpr bool SameAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) {
            return false;
        }
    }
    return true;
}

// s begins with prefix, A to Z taken for a to z.
constexpr bool StartsWithAsciiNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameAsciiNoCase(s.substr(0, prefix.size()), prefix);
}

// The value of an ASCII hexadecimal digit (either letter case), or -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A line that came from outside (a server, the settings file) made fit for one line of the
// display log: every control character (codes 0 to 31 and 127) is written as a visible escape,
// "\r", "\n" and "\t" for CR, LF and tab, "\x" and two upper-case hex digits for the others
// ("\x00", "\x1B", "\x7F"). Every other byte, the backslash included, stays as it is. Takes
// time linear in the length of the line.
std::string EscapeControls(std::string_view line);

// EscapeControls for a line of the display log, cut after maxChars characters of the escaped
// form (never inside an escape): a longer text ends in "... (cut; N bytes in all)", N being the
// length of the text as it came. One huge server line (a cookie of 60,000 CRs) thus costs the
// log no more than an ordinary line.
inline constexpr std::size_t LogTextLimit = 4096;
std::string EscapeForLog(std::string_view text, std::size_t maxChars = LogTextLimit);

// The items of a list such as "a, b,,c": split at every separator, blanks (codes 32 and less)
// around each item dropped, empty items left out.
std::vector<std::string> SplitList(std::string_view text, char separator = ',');

// 1-based substring: a start past the end gives "", a count past the end is cut at the end,
// a start below 1 is taken as 1, a count of zero or less gives "".
std::string Copy(std::string_view s, int pos, int count);

// One byte of the code page as a Unicode code point.
char32_t AnsiToUnicode(unsigned char b);
// The byte for a code point, or -1 when the code page lacks the character.
int UnicodeToAnsi(char32_t c);

std::string AnsiToUtf8(std::string_view ansi);
// Invalid UTF-8 sequences and characters the code page lacks become defaultChar: one per
// character, and one per ill-formed piece (a stray byte, or a sequence broken off, which ends
// where the byte that broke it begins). Overlong forms and encoded surrogates are ill-formed.
std::string Utf8ToAnsi(std::string_view utf8, char defaultChar = '?');
// bytes: UTF-16 code units (no byte-order mark); a lone surrogate becomes defaultChar, a pair
// becomes one defaultChar (the code page has nothing beyond U+FFFF), an odd last byte is ignored.
std::string Utf16ToAnsi(std::string_view bytes, bool bigEndian, char defaultChar = '?');

} // namespace kel
