#pragma once
// A fetched page read by locators. The page is prepared once: its kind and character set are
// found, and it is decoded and parsed (as HTML, XML or JSON) only when a locator first needs it,
// then kept for every further locator, so a layout of many locators parses the page once.
//
// The line locators read the page's bytes as the specified layouts do (8-bit characters, the
// document view's line rules), over the whole page. The pattern, XPath and JSON locators read the
// page decoded by its character set (a byte-order mark, else the Content-Type header's charset,
// else an HTML meta or the XML declaration, else UTF-8 when the bytes are well-formed UTF-8, else
// Windows-1252; the labels of ISO-8859-1 and US-ASCII read as Windows-1252, as browsers read
// them), and only a prefix of it (ReadLimits::StructuredBytes; for the XPath locators a smaller
// one, ReadLimits::MarkupBytes), with a note when it was cut.
//
// Every text handed back is in the program's 8-bit code page: the bytes as they stand for a line
// locator, the decoded text converted (a character the code page lacks becoming "?") for the
// others.

#include "layouts/Locator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

enum class PageKind { Text, Html, Xml, Json };

const char* PageKindName(PageKind kind); // "text", "HTML", "XML", "JSON"

// The page's kind from the Content-Type header's media type, and from its first bytes when the
// header names no kind of its own (absent, text/plain, an octet stream) or calls a page HTML that
// begins as JSON does.
PageKind KindOfPage(std::string_view page, std::string_view contentType);

struct ReadLimits {
    // The prefix of the page that the pattern, XPath and JSON locators read.
    std::size_t StructuredBytes = 4u << 20;
    // Of that prefix (decoded), what is parsed as HTML or XML for the XPath locators. A document
    // tree costs far more per byte than a pattern's search or the JSON walk: ten XPath locators
    // took 0.4 s of processor time on 1 MiB of tag soup, 2 s on 4 MiB (bench/layouts).
    std::size_t MarkupBytes = 1u << 20;
    // The work an XPath expression may do (libxml2's count of its operations).
    unsigned long XPathOperations = 20'000'000;
    // The work a pattern may do: the steps of one attempt (PCRE2's match limit), and the time of
    // the whole search (see layouts/Pattern.h).
    std::uint32_t PatternSteps = 1'000'000;
    std::uint32_t PatternMilliseconds = 500;
    // The longest text a locator hands back; a longer one is cut.
    std::size_t TextBytes = 4096;
};

// What a locator found.
struct Found {
    bool Ok = false;
    std::string Text;   // the text found (cut to ReadLimits::TextBytes)
    std::string Source; // what it was cut from: the whole line for a line locator, else Text
    std::string Why;    // when not Ok: why nothing was found, in one line
};

// A locator proposed for a selection on the page.
struct PickResult {
    std::string Selected;              // the selection's text, in the code page
    std::vector<std::string> Locators; // best first; each one, read back, finds Selected
    std::string Why;                   // when there is none: why
};

class LayoutPage {
public:
    // page must outlive this object; it is not copied.
    LayoutPage(std::string_view page, std::string_view contentType, ReadLimits limits = {});
    ~LayoutPage();
    LayoutPage(const LayoutPage&) = delete;
    LayoutPage& operator=(const LayoutPage&) = delete;

    PageKind Kind() const;
    std::string_view Bytes() const;

    Found Find(const Locator& locator);

    // XML namespace prefixes for the XPath locators (a layout's Namespace.<prefix> keys), beside
    // the page's own prefixes and "d" for the root element's default namespace.
    void SetNamespaces(std::vector<std::pair<std::string, std::string>> prefixes);

    // Resolves the JSON pointers among the locators in one pass over the page, for Find to take
    // (a pointer not prepared costs a pass of its own).
    void Prepare(const std::vector<const Locator*>& locators);

    // The character set the structured locators read the page in, and where it was found
    // ("header", "byte-order mark", "meta", "XML declaration", "guessed"); decodes the page.
    std::pair<std::string, std::string> Charset();

    // Notes on how the page was read (the prefix cut, a character set not known, ill-formed
    // bytes), in the order they arose; only what a locator needed so far.
    const std::vector<std::string>& Notes() const;

    // Locators for the bytes [begin, end) of the page: columns of a line for a text page (and the
    // word when the selection is one), an XPath for HTML or XML, a pointer for JSON, and a
    // pattern. Each is read back on this page and kept only when it finds the selected text.
    PickResult Pick(std::size_t begin, std::size_t end);

    struct Impl;

private:
    std::unique_ptr<Impl> I;
};

} // namespace kel
