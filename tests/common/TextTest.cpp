#include "common/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace std::string_literals;

// Catches trimming on signed char (which would strip bytes above 127) and a trim that stops at
// blanks only.
TEST(Trim, Table) {
    const struct {
        const char* Name;
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"empty", "", ""},
        {"blanks only", "   ", ""},
        {"controls and blanks both ends", "\t a b \r\n", "a b"},
        {"inner blanks stay", "x  y", "x  y"},
        {"nul bytes are controls", "\0a\0"s, "a"},
        {"code 32 and 1", "\x01x\x20", "x"},
        {"delete stays", "\x7F", "\x7F"},
        {"bytes above 127 stay", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, Trim(c.Text));
    }
}

// Catches a control character from outside that still breaks or forges a display-log line, an
// escape form that differs between characters, and ordinary bytes (high ones, the backslash)
// that get changed.
TEST(EscapeControls, Table) {
    const struct {
        const char* Name;
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"plain text", "text/html; charset=utf-8", "text/html; charset=utf-8"},
        {"empty", "", ""},
        {"lone CR forging a line", "/x\rRequestDone, no error. Status =200",
         "/x\\rRequestDone, no error. Status =200"},
        {"CR LF and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"escape sequence", "\x1B[2J", "\\x1B[2J"},
        {"code 1 and 31", "\x01\x1F", "\\x01\\x1F"},
        {"delete", "\x7F", "\\x7F"},
        {"blank stays", " ", " "},
        {"backslash stays", "a\\b", "a\\b"},
        {"bytes above 127 stay", "caf\xE9 \x80 \x9D", "caf\xE9 \x80 \x9D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, EscapeControls(c.Text));
    }
}

// Catches a huge server line (a cookie of 60,000 CRs) that reaches the display log whole, which
// froze the window in its layout, a cut inside an escape, and a cut of a line that fits.
TEST(EscapeForLog, LongLinesAreCutAfterTheLimitAndSaySo) {
    const struct {
        const char* Name;
        std::string Text;
        std::size_t Limit;
        std::string Expected;
    } cases[] = {
        {"fits", "a\rb", 4, "a\\rb"},
        {"plain text cut", "abcdef", 4, "abcd... (cut; 6 bytes in all)"},
        {"escape not split", "abc\r", 4, "abc... (cut; 4 bytes in all)"},
        {"hex escape not split", "a\x01", 4, "a... (cut; 2 bytes in all)"},
        {"empty", "", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, EscapeForLog(c.Text, c.Limit));
    }
    const std::string cookie = EscapeForLog(std::string(60000, '\r'));
    EXPECT_EQ(LogTextLimit + std::string("... (cut; 60000 bytes in all)").size(), cookie.size());
    EXPECT_EQ(std::string::npos, cookie.find_first_of("\r\n"));
}

// Catches upper-casing of code-page letters or of the neighbours of a and z.
TEST(UpperAscii, TouchesOnlyAsciiLetters) {
    EXPECT_EQ("ABCXYZ", UpperAscii("abcXYZ"));
    EXPECT_EQ("\xE9\xE0Z", UpperAscii("\xE9\xE0z"));
    EXPECT_EQ("A1-{`@[", UpperAscii("a1-{`@["));
    EXPECT_EQ("", UpperAscii(""));
}

// Catches lower-casing of code-page letters or of the neighbours of A and Z.
TEST(LowerAscii, TouchesOnlyAsciiLetters) {
    EXPECT_EQ("abcxyz", LowerAscii("ABCxyz"));
    EXPECT_EQ("\xC9\xC0z", LowerAscii("\xC9\xC0Z"));
    EXPECT_EQ("a1-{`@[", LowerAscii("A1-{`@["));
    EXPECT_EQ("", LowerAscii(""));
}

// Catches a list split that keeps blanks around an item, keeps empty items, loses the last item
// or the first, or trims bytes above 127 (a UTF-8 name).
TEST(SplitList, Table) {
    const struct {
        const char* Name;
        std::string Text;
        char Separator;
        std::vector<std::string> Expected;
    } cases[] = {
        {"empty", "", ',', {}},
        {"one", "mail", ',', {"mail"}},
        {"several", "mail,ntfy,webhook", ',', {"mail", "ntfy", "webhook"}},
        {"blanks around", " a@b.org ,\tc@d.org ", ',', {"a@b.org", "c@d.org"}},
        {"empty items", ",,a,,b,", ',', {"a", "b"}},
        {"blanks only", " , ", ',', {}},
        {"blank inside kept", "plant room,x", ',', {"plant room", "x"}},
        {"bytes above 127 kept", "\xC3\x85,\xE9", ',', {"\xC3\x85", "\xE9"}},
        {"another separator", "a;b,c", ';', {"a", "b,c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, SplitList(c.Text, c.Separator));
    }
}

// Catches off-by-one in the 1-based start and overruns past the end.
TEST(Copy, Table) {
    const struct {
        const char* Name;
        std::string Text;
        int Pos;
        int Count;
        std::string Expected;
    } cases[] = {
        {"start", "hello", 1, 3, "hel"},
        {"middle to past end", "hello", 2, 100, "ello"},
        {"last char", "hello", 5, 1, "o"},
        {"start just past end", "hello", 6, 1, ""},
        {"start far past end", "hello", 1000, 1, ""},
        {"start zero taken as one", "hello", 0, 2, "he"},
        {"negative start taken as one", "hello", -5, 2, "he"},
        {"zero count", "hello", 2, 0, ""},
        {"negative count", "hello", 2, -1, ""},
        {"largest count", "hello", 1, INT_MAX, "hello"},
        {"empty text", "", 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, Copy(c.Text, c.Pos, c.Count));
    }
}

// Catches a wrong entry in the 0x80-0x9F block and mishandling of the five unassigned bytes.
TEST(CodePage, ByteToCodePoint) {
    const struct {
        unsigned char Byte;
        char32_t CodePoint;
    } cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
        {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x96, 0x2013},
        {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Byte));
        EXPECT_EQ(c.CodePoint, AnsiToUnicode(c.Byte));
        EXPECT_EQ(static_cast<int>(c.Byte), UnicodeToAnsi(c.CodePoint));
    }
}

// Catches C1 controls or foreign characters wrongly given a byte.
TEST(CodePage, CharactersThePageLacks) {
    for (char32_t c : {U'\u0080', U'\u0085', U'\u009F', U'\u0100', U'\u03B1', U'\uFFFD', U'\U0001F600'}) {
        SCOPED_TRACE(static_cast<unsigned long>(c));
        EXPECT_EQ(-1, UnicodeToAnsi(c));
    }
}

// Catches any byte that fails to survive the trip to UTF-8 and back.
TEST(CodePage, AllBytesRoundTripThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string utf8 = AnsiToUtf8(all);
    EXPECT_EQ(all, Utf8ToAnsi(utf8, '#'));
    EXPECT_EQ("\xE2\x82\xAC", AnsiToUtf8("\x80"));
    EXPECT_EQ("\xC3\xA9", AnsiToUtf8("\xE9"));
    EXPECT_EQ("\xC2\x81", AnsiToUtf8("\x81"));
}

// Catches acceptance of ill-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF) and a
// wrong count of default characters for broken or foreign characters.
TEST(Utf8ToAnsi, Table) {
    const struct {
        const char* Name;
        std::string Utf8;
        std::string Expected;
    } cases[] = {
        {"ascii", "abc", "abc"},
        {"two-byte letter", "caf\xC3\xA9", "caf\xE9"},
        {"euro sign", "\xE2\x82\xAC", "\x80"},
        {"foreign two-byte char", "\xCE\xB1", "?"},
        {"four-byte char is one default", "a\xF0\x9F\x98\x80z", "a?z"},
        {"lone continuation byte", "\x80", "?"},
        {"sequence cut off at end", "\xE2\x82", "?"},
        {"sequence cut off before ascii",
         "\xE2\x82"
         "A",
         "?A"},
        {"overlong two-byte", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"byte FF", "\xFF", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, Utf8ToAnsi(c.Utf8));
    }
    EXPECT_EQ("x#", Utf8ToAnsi("x\xCE\xB1", '#'));
}

// Catches byte-order mix-ups, a surrogate pair read as two characters, lone surrogates passed
// through, and a crash on an odd trailing byte.
TEST(Utf16ToAnsi, Table) {
    // "A", euro, U+1F600 as a pair, alpha, e-acute, C1 U+0081, then an odd byte.
    const std::string le = "A\0\xAC\x20\x3D\xD8\x00\xDE\xB1\x03\xE9\x00\x81\x00\x41"s;
    const std::string be = "\0A\x20\xAC\xD8\x3D\xDE\x00\x03\xB1\x00\xE9\x00\x81\x41"s;
    EXPECT_EQ("A\x80??\xE9\x81", Utf16ToAnsi(le, false));
    EXPECT_EQ("A\x80??\xE9\x81", Utf16ToAnsi(be, true));

    const struct {
        const char* Name;
        std::string Bytes;
        std::string Expected;
    } lone[] = {
        {"high surrogate then letter",
         "\x3D\xD8"
         "A\0"s,
         "?A"},
        {"high surrogate at end", "A\0\x3D\xD8"s, "A?"},
        {"two high surrogates then low", "\x3D\xD8\x3D\xD8\x00\xDE"s, "??"},
        {"low surrogate alone", "\x00\xDC"s, "?"},
        {"C1 without its own byte", "\x80\x00"s, "?"},
        {"empty", "", ""},
        {"one odd byte", "A", ""},
    };
    for (const auto& c : lone) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, Utf16ToAnsi(c.Bytes, false));
    }
}

} // namespace
} // namespace kel
