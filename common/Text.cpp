/*
 * Holds 8-bit text helpers: trimming, ASCII case, log escaping, list splitting, a 1-based
 * substring, and conversion between the code page and Unicode. HighControls is the one table
 * behind both directions of the code page mapping. Bytes below 0x80 and from 0xA0 up map to the
 * code point of the same value. Utf8ToAnsi and Utf16ToAnsi decode to a code point and go through
 * ToAnsiOr, so every character the page lacks gives defaultChar in the same way.
 */
#include "common/Text.h"

#include <algorithm>
#include <cstdint>

namespace kel {

namespace {

// Bytes 0x80 to 0x9F of the code page; the unassigned five keep their own value.
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes at most three bytes, so it covers code points up to U+FFFF; AnsiToUtf8 passes only byte
// values or table entries, all below that.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UnicodeToAnsi's -1 becomes defaultChar; any code point above U+FFFF lands here as -1.
char ToAnsiOr(char32_t c, char defaultChar) {
    const int b = UnicodeToAnsi(c);
    return b < 0 ? defaultChar : static_cast<char>(b);
}

} // namespace

std::string Trim(std::string_view s) {
    size_t first = 0;
    size_t last = s.size();
    // Casting to unsigned char keeps bytes 0x80 and up from counting as blanks.
    while (first < last && static_cast<unsigned char>(s[first]) <= 32) {
        ++first;
    }
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= 32) {
        --last;
    }
    return std::string(s.substr(first, last - first));
}

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

namespace {

// Appends the escaped form of line to out, as long as out stays within maxChars; false when a
// character did not fit.
bool AppendEscaped(std::string& out, std::string_view line, std::size_t maxChars) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        char esc[4];
        std::size_t n = 0;
        // Bytes from 0x80 up pass unchanged, so UTF-8 and code page text keep their bytes.
        if (b >= 0x20 && b != 0x7F) {
            esc[n++] = c;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            esc[n++] = '\\';
            esc[n++] = c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
        } else {
            esc[n++] = '\\';
            esc[n++] = 'x';
            esc[n++] = hex[b >> 4];
            esc[n++] = hex[b & 0x0F];
        }
        // The whole escape is tested before appending so it is never split: with maxChars 5 and
        // out "abcd", "\n" needs 2 and stops the loop.
        if (out.size() + n > maxChars) {
            return false;
        }
        out.append(esc, n);
    }
    return true;
}

} // namespace

std::string EscapeControls(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    // npos as the limit means nothing is ever cut, so the result is ignored.
    AppendEscaped(out, line, std::string::npos);
    return out;
}

std::string EscapeForLog(std::string_view text, std::size_t maxChars) {
    std::string out;
    out.reserve(text.size() < maxChars ? text.size() : maxChars);
    if (!AppendEscaped(out, text, maxChars)) {
        // N is the input length, not the escaped length, and the suffix comes on top of maxChars.
        out += "... (cut; " + std::to_string(text.size()) + " bytes in all)";
    }
    return out;
}

std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test is <= so the piece after the last separator is read: "a,b," gives "a", "b", then an
    // empty piece that is dropped; start ends at size + 1.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        std::string item = Trim(text.substr(start, end - start));
        if (!item.empty()) {
            out.push_back(std::move(item));
        }
        start = end + 1;
    }
    return out;
}

std::string Copy(std::string_view s, int pos, int count) {
    if (pos < 1) {
        pos = 1;
    }
    if (count <= 0 || static_cast<size_t>(pos) > s.size()) {
        return {};
    }
    // substr cuts a count past the end: Copy("hello", 4, 10) gives "lo", Copy("hello", 0, 2) gives
    // "he".
    return std::string(s.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(count)));
}

char32_t AnsiToUnicode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        return HighControls[b - 0x80];
    }
    return b;
}

int UnicodeToAnsi(char32_t c) {
    // Only code points from 0x80 to 0x9F and above 0xFF need the table search.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<int>(c);
    }
    // A linear search over all 32 entries; a value not among them has no byte.
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == c) {
            return 0x80 + i;
        }
    }
    return -1;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char c : ansi) {
        AppendUtf8(out, AnsiToUnicode(static_cast<unsigned char>(c)));
    }
    return out;
}

// Well-formed UTF-8 only (no overlong forms, no surrogates, nothing above U+10FFFF). Each
// ill-formed piece (a bad lead byte, or the longest start of a sequence that breaks off) gives
// one defaultChar, and reading resumes at the byte that broke it.
std::string Utf8ToAnsi(std::string_view utf8, char defaultChar) {
    std::string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        // Only the second byte has a narrowed range; from the third on the loop resets it to
        // 0x80–0xBF.
        unsigned char low = 0x80; // allowed range of the second byte
        unsigned char high = 0xBF;
        // C0 and C1 are left out because their two-byte forms would be overlong.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0) {
                // For E0 a second byte of A0 or more rules out overlong forms; for ED at most 9F
                // rules out encoded surrogates.
                low = 0xA0;
            } else if (b == 0xED) {
                high = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0) {
                // For F0 at least 90 rules out overlong forms; for F4 at most 8F keeps the value
                // at or below U+10FFFF.
                low = 0x90;
            } else if (b == 0xF4) {
                high = 0x8F;
            }
        } else {
            // Reached by 80–C1, which includes stray continuation bytes, and by F5–FF.
            out.push_back(defaultChar);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < length; ++k, ++j) {
            // Past the end, cb is never used, since j >= n fails first.
            const unsigned char cb = j < n ? static_cast<unsigned char>(utf8[j]) : 0;
            if (j >= n || cb < low || cb > high) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        out.push_back(ok ? ToAnsiOr(c, defaultChar) : defaultChar);
        // j stops at the byte that broke the sequence, so E2 82 41 gives one defaultChar and then
        // reads 41 as "A".
        i = j;
    }
    return out;
}

std::string Utf16ToAnsi(std::string_view bytes, bool bigEndian, char defaultChar) {
    // Integer division drops an odd last byte.
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t k) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[2 * k]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
        return static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    std::string out;
    out.reserve(units);
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A high surrogate followed by a low one makes one character; a high one on its own, or at
        // the very end, gives defaultChar and consumes only itself.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 < units) {
                const char16_t next = unit(k + 1);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // Every character beyond U+FFFF is missing from the code page.
                    out.push_back(defaultChar);
                    ++k;
                    continue;
                }
            }
            out.push_back(defaultChar);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out.push_back(defaultChar);
        } else {
            out.push_back(ToAnsiOr(u, defaultChar));
        }
    }
    return out;
}

} // namespace kel
