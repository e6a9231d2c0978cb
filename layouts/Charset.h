#pragma once
// A fetched page's character set, and its text decoded to UTF-8 for the locators that read text
// rather than bytes (pattern, XPath, JSON).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

enum class Encoding { Utf8, Windows1252, Utf16Le, Utf16Be, Other };

struct PageCharset {
    Encoding Kind = Encoding::Utf8;
    std::string Name;         // "UTF-8", "windows-1252", "UTF-16LE", "UTF-16BE", or the label as given
    std::string From;         // "byte-order mark", "header", "meta", "XML declaration", "JSON", "guessed"
    std::size_t BomBytes = 0; // a byte-order mark to skip
    std::string Note;         // not empty when a label was not known: what was done instead
};

// The value of the charset parameter of a Content-Type header ("" when there is none).
std::string CharsetOfContentType(std::string_view contentType);

// The charset an HTML page's head declares in a meta element (<meta charset=...> or
// <meta http-equiv="Content-Type" content="...; charset=...">), looked for in the first
// 4096 bytes as browsers look for it before they parse; "" when none.
std::string CharsetOfHtmlMeta(std::string_view page);

// The encoding of an XML declaration at the page's start; "" when none.
std::string CharsetOfXmlDeclaration(std::string_view page);

// The encoding a label names, browsers' way: the labels of ISO-8859-1, US-ASCII and their aliases
// name Windows-1252; a label of no known encoding gives Other.
Encoding EncodingOfLabel(std::string_view label);

// The page's character set: a byte-order mark; else the header's charset; else (HTML) a meta
// element or (XML) the declaration; JSON is UTF-8 (RFC 8259); else UTF-8 when the bytes are
// well-formed UTF-8, else Windows-1252. kindIsXml, kindIsHtml, kindIsJson: the page's kind.
enum class DeclaredIn { Text, Html, Xml, Json };
PageCharset FindCharset(std::string_view page, std::string_view contentType, DeclaredIn kind);

struct DecodedText {
    std::string Utf8;
    std::size_t IllFormed = 0; // byte sequences that could not be decoded (each became U+FFFD)
};

// The bytes (byte-order mark already skipped) as UTF-8. An ill-formed sequence becomes U+FFFD; an
// encoding of kind Other is converted by the C library's iconv when it knows the label, else read
// as Windows-1252.
DecodedText DecodeToUtf8(std::string_view bytes, const PageCharset& charset);

// The bytes without a UTF-8 sequence broken off at their end (a prefix cut inside a character).
std::size_t CompleteUtf8Prefix(std::string_view bytes);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsWellFormedUtf8(std::string_view bytes);

} // namespace kel
