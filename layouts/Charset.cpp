/*
 * Works out a fetched page's character set and decodes the page to UTF-8. FindCharset tries, in
 * order, a byte-order mark, the charset in the Content-Type header, then an HTML meta tag or an
 * XML declaration depending on kind. Failing those, it guesses UTF-8 or windows-1252 by checking
 * the first MiB, and it takes JSON as UTF-8. DecodeToUtf8 uses built-in decoders for UTF-8,
 * windows-1252 and both UTF-16 byte orders, and the C library's iconv for any other label
 * FindCharset accepted. Bad input never stops decoding: each ill-formed piece becomes U+FFFD and
 * is counted in IllFormed.
 */
#include "layouts/Charset.h"

#include "common/Text.h"

#include <iconv.h>

#include <cerrno>

namespace kel {

namespace {

// The ASCII whitespace that separates or ends charset values and attributes; the vertical tab is
// not included.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The length of the well-formed UTF-8 sequence at p, or 0.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t p) {
    // The ranges follow UTF-8's rules. Lead bytes C0, C1 and F5 and above are refused. The second
    // byte's range excludes overlong forms (after E0 it must be A0-BF, after F0 it must be 90-BF),
    // surrogates (after ED only 80-9F) and code points above U+10FFFF (after F4 only 80-8F).
    // Example: E0 80 80 returns 0 because 80 is below A0.
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of s counts as ill-formed.
    if (p + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[p + k]);
        if (c < low || c > high) {
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Encodes one code point in one to four bytes, the number chosen by its size. Example: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// Valid sequences are copied byte for byte. Each byte that starts no valid sequence becomes one
// replacement, and decoding resumes at the next byte. Example: C3 28 gives U+FFFD then '('.
DecodedText FromUtf8(std::string_view bytes) {
    DecodedText d;
    d.Utf8.reserve(bytes.size());
    std::size_t p = 0;
    while (p < bytes.size()) {
        // runs of ASCII are the common case
        std::size_t q = p;
        while (q < bytes.size() && static_cast<unsigned char>(bytes[q]) < 0x80) {
            ++q;
        }
        d.Utf8.append(bytes.substr(p, q - p));
        p = q;
        if (p == bytes.size()) {
            break;
        }
        const std::size_t length = Utf8SequenceAt(bytes, p);
        if (length == 0) {
            d.Utf8 += Replacement;
            ++d.IllFormed;
            ++p;
        } else {
            d.Utf8.append(bytes.substr(p, length));
            p += length;
        }
    }
    return d;
}

DecodedText FromWindows1252(std::string_view bytes) {
    DecodedText d;
    // Each byte is mapped to a code point by AnsiToUnicode, so the output can be longer than the
    // input; the reserve allows an extra eighth. Nothing is counted as ill-formed here.
    d.Utf8.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        AppendUtf8(d.Utf8, AnsiToUnicode(static_cast<unsigned char>(c)));
    }
    return d;
}

DecodedText FromUtf16(std::string_view bytes, bool bigEndian) {
    DecodedText d;
    d.Utf8.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t k) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[2 * k]);
        const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A high surrogate followed by a low one makes one code point. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            AppendUtf8(d.Utf8,
                       0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            d.Utf8 += Replacement;
            ++d.IllFormed;
        } else {
            AppendUtf8(d.Utf8, u);
        }
    }
    // A final odd byte cannot form a unit and counts as one replacement.
    if (bytes.size() % 2 != 0) {
        d.Utf8 += Replacement;
        ++d.IllFormed;
    }
    return d;
}

// Through the C library's converters. False when it does not know the label.
bool FromIconv(std::string_view bytes, const std::string& label, DecodedText& d) {
    // iconv_open fails for a label the C library does not know, and d is left untouched, so the
    // caller can decode by another route.
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    d.Utf8.clear();
    d.Utf8.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[16384];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        // iconv converts as much as fits in the 16 KiB buffer, and whatever it wrote is kept
        // before the result is checked. E2BIG only means the buffer filled, so the loop continues
        // with the input that remains.
        const std::size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
        d.Utf8.append(buffer, static_cast<std::size_t>(out - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            // an ill-formed or incomplete sequence: one replacement, then on past one byte
            d.Utf8 += Replacement;
            ++d.IllFormed;
            ++in;
            --inLeft;
            // Resets the converter's shift state, so the bytes after the skipped one start from
            // the initial state.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // flush a stateful encoding's shift sequence
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    d.Utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    iconv_close(cd);
    return true;
}

// The value after "charset" in a text of parameters: "text/html; charset=UTF-8" or a meta's
// content; quoted or not.
std::string CharsetParameter(std::string_view s) {
    // Searches case-insensitively for "charset" followed, after optional spaces, by '='. A match
    // without '=' is passed over and the search continues after it. A quoted value ends at its
    // closing quote; an unquoted one ends at whitespace, ';' or ','. The value is cut to 64 bytes.
    // Example: "text/html; Charset = 'utf-8'" gives utf-8.
    std::size_t from = 0;
    while (true) {
        std::size_t at = std::string::npos;
        for (std::size_t i = from; i + 7 <= s.size(); ++i) {
            if (SameAsciiNoCase(s.substr(i, 7), "charset")) {
                at = i;
                break;
            }
        }
        if (at == std::string::npos) {
            return {};
        }
        std::size_t p = at + 7;
        while (p < s.size() && IsSpace(s[p])) {
            ++p;
        }
        if (p >= s.size() || s[p] != '=') {
            from = at + 7;
            continue;
        }
        ++p;
        while (p < s.size() && IsSpace(s[p])) {
            ++p;
        }
        char quote = 0;
        if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
            quote = s[p++];
        }
        std::size_t e = p;
        while (e < s.size() && (quote ? s[e] != quote : !(IsSpace(s[e]) || s[e] == ';' || s[e] == ','))) {
            ++e;
        }
        return std::string(s.substr(p, e - p).substr(0, 64));
    }
}

// The value of an attribute inside one tag's text ("<meta ...>"), or npos in found=false.
bool AttributeOf(std::string_view tag, std::string_view name, std::string& value) {
    // Reads name[=value] pairs in turn, skipping whitespace and '/' between them; names compare
    // case-insensitively and the first match wins. A quoted value ends at its matching quote, or
    // runs to the end when the quote is never closed; an unquoted value runs to whitespace. An
    // attribute without '=' gets an empty value.
    std::size_t p = 0;
    while (p < tag.size()) {
        while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '/')) {
            ++p;
        }
        const std::size_t nameStart = p;
        while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '=' && tag[p] != '/') {
            ++p;
        }
        const std::string_view attr = tag.substr(nameStart, p - nameStart);
        while (p < tag.size() && IsSpace(tag[p])) {
            ++p;
        }
        std::string v;
        if (p < tag.size() && tag[p] == '=') {
            ++p;
            while (p < tag.size() && IsSpace(tag[p])) {
                ++p;
            }
            if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
                const char q = tag[p++];
                const std::size_t e = tag.find(q, p);
                v = std::string(tag.substr(p, e == std::string::npos ? std::string::npos : e - p));
                p = e == std::string::npos ? tag.size() : e + 1;
            } else {
                const std::size_t s = p;
                while (p < tag.size() && !IsSpace(tag[p])) {
                    ++p;
                }
                v = std::string(tag.substr(s, p - s));
            }
        }
        // A step that consumed nothing moves on by one byte, so the loop always ends.
        if (attr.empty() && p == nameStart) {
            ++p;
            continue;
        }
        if (SameAsciiNoCase(attr, name)) {
            value = v;
            return true;
        }
    }
    return false;
}

} // namespace

// Example: bytes ending in E2 82 (a three-byte lead and one continuation byte) give the size less
// 2; bytes ending in E2 82 AC give the whole size. Only the length the lead byte announces is
// compared; whether the bytes are valid is left to IsWellFormedUtf8.
std::size_t CompleteUtf8Prefix(std::string_view bytes) {
    // the last lead byte among the final four, and the length it announces
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back
        }
        const std::size_t wanted = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return wanted > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

// Returns true for empty input. A sequence cut off at the end counts as ill-formed, which is why
// FindCharset first trims the window with CompleteUtf8Prefix.
bool IsWellFormedUtf8(std::string_view bytes) {
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (static_cast<unsigned char>(bytes[p]) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = Utf8SequenceAt(bytes, p);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

std::string CharsetOfContentType(std::string_view contentType) {
    // Only the parameters after the first ';' are searched, so a bare media type gives an empty
    // label.
    const std::size_t semi = contentType.find(';');
    if (semi == std::string_view::npos) {
        return {};
    }
    return CharsetParameter(contentType.substr(semi + 1));
}

std::string CharsetOfHtmlMeta(std::string_view page) {
    // Only the first 4096 bytes are examined. Comments are stepped over, and an unclosed comment
    // ends the search. A tag counts when "<meta" in any case is followed by whitespace or '/'. Its
    // charset attribute wins; otherwise http-equiv="content-type" with a charset in its content is
    // used. A meta tag with no '>' inside the head also ends the search.
    const std::string_view head = page.substr(0, 4096);
    std::size_t p = 0;
    while ((p = head.find('<', p)) != std::string_view::npos) {
        if (head.substr(p, 4) == "<!--") {
            const std::size_t end = head.find("-->", p + 4);
            if (end == std::string_view::npos) {
                return {};
            }
            p = end + 3;
            continue;
        }
        if (p + 5 < head.size() && SameAsciiNoCase(head.substr(p + 1, 4), "meta") &&
            (IsSpace(head[p + 5]) || head[p + 5] == '/')) {
            const std::size_t end = head.find('>', p);
            const std::string_view tag =
                head.substr(p + 5, end == std::string_view::npos ? std::string_view::npos : end - p - 5);
            std::string value;
            if (AttributeOf(tag, "charset", value) && !value.empty()) {
                return value.substr(0, 64);
            }
            std::string equiv;
            if (AttributeOf(tag, "http-equiv", equiv) && SameAsciiNoCase(Trim(equiv), "content-type") &&
                AttributeOf(tag, "content", value)) {
                const std::string cs = CharsetParameter(value);
                if (!cs.empty()) {
                    return cs;
                }
            }
            if (end == std::string_view::npos) {
                return {};
            }
            p = end;
        }
        ++p;
    }
    return {};
}

std::string CharsetOfXmlDeclaration(std::string_view page) {
    // Up to 64 bytes of leading whitespace are allowed. The declaration must start with lowercase
    // "<?xml " and reach "?>" within 512 bytes. Attributes are read from after "<?xml" up to "?>",
    // and the encoding value is cut to 64 bytes.
    std::size_t p = 0;
    while (p < page.size() && p < 64 && IsSpace(page[p])) {
        ++p;
    }
    if (page.substr(p, 6) != "<?xml ") {
        return {};
    }
    const std::size_t end = page.find("?>", p);
    if (end == std::string_view::npos || end - p > 512) {
        return {};
    }
    std::string value;
    if (AttributeOf(page.substr(p + 5, end - p - 5), "encoding", value)) {
        return value.substr(0, 64);
    }
    return {};
}

Encoding EncodingOfLabel(std::string_view label) {
    // The label is trimmed and lowercased before the lists are compared. ASCII and Latin-1 labels
    // decode as windows-1252, and "utf-16" and its aliases without an order mean little-endian.
    // Any other label is Other, to be tried with iconv.
    const std::string l = LowerAscii(Trim(label));
    for (const char* name :
         {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}) {
        if (l == name) {
            return Encoding::Utf8;
        }
    }
    for (const char* name : {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591",
                             "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "csisolatin1",
                             "cp819", "ibm819", "us-ascii", "ascii", "ansi_x3.4-1968"}) {
        if (l == name) {
            return Encoding::Windows1252;
        }
    }
    if (l == "utf-16" || l == "utf-16le" || l == "unicode" || l == "ucs-2" || l == "csunicode" ||
        l == "unicodefeff" || l == "iso-10646-ucs-2") {
        return Encoding::Utf16Le;
    }
    if (l == "utf-16be" || l == "unicodefffe") {
        return Encoding::Utf16Be;
    }
    return Encoding::Other;
}

PageCharset FindCharset(std::string_view page, std::string_view contentType, DeclaredIn kind) {
    PageCharset cs;
    // A byte-order mark overrides every declaration; the number in each record is the mark's
    // length in bytes.
    if (page.substr(0, 3) == "\xEF\xBB\xBF") {
        cs = {Encoding::Utf8, "UTF-8", "byte-order mark", 3, {}};
        return cs;
    }
    if (page.substr(0, 2) == "\xFF\xFE") {
        cs = {Encoding::Utf16Le, "UTF-16LE", "byte-order mark", 2, {}};
        return cs;
    }
    if (page.substr(0, 2) == "\xFE\xFF") {
        cs = {Encoding::Utf16Be, "UTF-16BE", "byte-order mark", 2, {}};
        return cs;
    }
    std::string label = CharsetOfContentType(contentType);
    std::string from = "header";
    // The meta tag or XML declaration is read only when the header named no charset.
    if (label.empty() && kind == DeclaredIn::Html) {
        label = CharsetOfHtmlMeta(page);
        from = "meta";
    }
    if (label.empty() && kind == DeclaredIn::Xml) {
        label = CharsetOfXmlDeclaration(page);
        from = "XML declaration";
    }
    if (!label.empty()) {
        const Encoding e = EncodingOfLabel(label);
        // A label outside the built-in lists is kept only when iconv can open a converter for it.
        // Otherwise a Note is set and the page falls through to the guess below.
        if (e == Encoding::Other) {
            iconv_t cd = iconv_open("UTF-8", label.c_str());
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                iconv_close(cd);
                cs = {Encoding::Other, label, from, 0, {}};
                return cs;
            }
            cs.Note = "the character set \"" + EscapeForLog(label, 64) + "\" (" + from + ") is not known";
        } else {
            // A page in UTF-16 without a byte-order mark: the 8-bit declaration it holds was read
            // as 8-bit bytes, so only a header can name it.
            static const char* names[] = {"UTF-8", "windows-1252", "UTF-16LE", "UTF-16BE"};
            // names is indexed by e, so its entries must keep the order of Encoding's values. The
            // name stored is the canonical one, not the label as written.
            cs.Kind = e;
            cs.Name = names[static_cast<int>(e)];
            cs.From = from;
            return cs;
        }
    }
    // The first MiB decides; the bytes given may be a prefix cut inside a character, so a
    // character broken off at the end does not count against UTF-8.
    std::string_view window = page.substr(0, 1u << 20);
    window = window.substr(0, CompleteUtf8Prefix(window));
    // JSON is taken as UTF-8 without checking. Otherwise one ill-formed sequence in the window is
    // enough to choose windows-1252, and the note for an unknown label gains the name used
    // instead.
    const bool utf8 = kind == DeclaredIn::Json || IsWellFormedUtf8(window);
    cs.Kind = utf8 ? Encoding::Utf8 : Encoding::Windows1252;
    cs.Name = utf8 ? "UTF-8" : "windows-1252";
    cs.From = kind == DeclaredIn::Json ? "JSON" : "guessed";
    if (!cs.Note.empty()) {
        cs.Note += "; read as " + cs.Name;
    }
    return cs;
}

// The bytes are decoded as given, and a byte-order mark is not skipped here. Other goes through
// iconv by the charset's name; if that converter cannot be opened, the bytes are read as
// windows-1252.
DecodedText DecodeToUtf8(std::string_view bytes, const PageCharset& charset) {
    switch (charset.Kind) {
    case Encoding::Utf8:
        return FromUtf8(bytes);
    case Encoding::Windows1252:
        return FromWindows1252(bytes);
    case Encoding::Utf16Le:
        return FromUtf16(bytes, false);
    case Encoding::Utf16Be:
        return FromUtf16(bytes, true);
    case Encoding::Other:
        break;
    }
    DecodedText d;
    if (FromIconv(bytes, charset.Name, d)) {
        return d;
    }
    return FromWindows1252(bytes);
}

} // namespace kel
