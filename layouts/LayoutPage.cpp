/*
 * Reads values out of one fetched page by locator, and proposes locators for a span the operator
 * selects on it. LayoutPage holds an Impl whose work is done lazily and at most once each. Decode
 * turns a bounded byte prefix into UTF-8 text. Parse builds a libxml2 XML or HTML document from
 * that text. ResolveJson resolves JSON pointers in one pass and caches the results, and LineIndex
 * finds lines in the raw bytes as they are asked for. Find dispatches on the locator's kind: line
 * locators read the raw bytes, while pattern, XPath and JSON locators read the decoded prefix.
 * Pick builds candidates of every kind that fits the page and keeps only those that Find reads
 * back to the selected text.
 */
#include "layouts/LayoutPage.h"

#include "layouts/Charset.h"
#include "layouts/JsonReader.h"
#include "layouts/Pattern.h"
#include "layouts/XPathSupport.h"

#include "common/Text.h"
#include "form/PageText.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kel {

namespace {

constexpr std::size_t CheckpointEvery = 1024;

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 1572864 gives "1.5 MiB"; 2097152 gives "2.0 MiB", and the ".0" is erased to leave "2 MiB"; 2048
// gives "2 KiB" (whole KiB, rounded down); 5 gives "5 bytes".
std::string SizeText(std::size_t n) {
    char buf[64];
    if (n >= (1u << 20)) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(n) / (1u << 20));
        std::string s = buf;
        const std::size_t dot = s.find(".0 ");
        return dot == std::string::npos ? s : s.erase(dot, 2);
    }
    if (n >= 1024) {
        std::snprintf(buf, sizeof buf, "%zu KiB", n / 1024);
        return buf;
    }
    return Plural(n, "byte", "bytes");
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Cuts ASCII white space (codes up to 32) and no-break spaces (UTF-8) from both ends.
std::string_view TrimUtf8(std::string_view s) {
    while (!s.empty()) {
        if (static_cast<unsigned char>(s.front()) <= 32) {
            s.remove_prefix(1);
        } else if (s.substr(0, 2) == "\xC2\xA0") {
            s.remove_prefix(2);
        } else {
            break;
        }
    }
    while (!s.empty()) {
        if (static_cast<unsigned char>(s.back()) <= 32) {
            s.remove_suffix(1);
        } else if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA0") {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    return s;
}

// A UTF-8 text cut to at most n bytes, never inside a character.
std::string_view CutUtf8(std::string_view s, std::size_t n) {
    // When the byte at n is a continuation byte, the cut moves back to the start of that
    // character, so the split character is dropped whole. For "aé" (61 C3 A9) and n = 2, the cut
    // moves to 1 and gives "a".
    if (s.size() <= n) {
        return s;
    }
    std::size_t e = n;
    while (e > 0 && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) {
        --e;
    }
    return s.substr(0, e);
}

// A prefix of UTF-8 bytes that does not end inside a character.
std::size_t WholeUtf8Prefix(std::string_view s, std::size_t n) {
    // Looks at the byte at n itself, so s has to reach past the cut. The walk back takes at most
    // four steps, so a long run of stray continuation bytes shortens the prefix by no more than
    // four bytes.
    if (n >= s.size()) {
        return s.size();
    }
    std::size_t e = n;
    for (int k = 0; k < 4 && e > 0 && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80; ++k) {
        --e;
    }
    return e;
}

bool IsSpaceByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// The lines of the page by the document view's rules, found as far as they are asked for, with a
// checkpoint every CheckpointEvery lines so that going back costs little.
class LineIndex {
public:
    explicit LineIndex(std::string_view page) : Page(page) {}

    struct Span {
        std::size_t Start = 0;
        std::size_t Length = 0; // as seen: at most MaxLineLength
    };

    // Line n, or false when the page has no such line.
    bool Line(std::size_t n, Span& out) {
        if (n < Scanned) {
            std::size_t pos = Checkpoints[n / CheckpointEvery];
            Span s;
            for (std::size_t k = (n / CheckpointEvery) * CheckpointEvery; k <= n; ++k) {
                Step(pos, s);
            }
            out = s;
            return true;
        }
        // The scan goes on from where it stopped. A checkpoint is pushed before line Scanned is
        // read when Scanned is a multiple of CheckpointEvery; if that line does not exist, the
        // checkpoint is taken back, so Checkpoints holds only starts of lines that exist.
        while (Scanned <= n) {
            if (Scanned % CheckpointEvery == 0) {
                Checkpoints.push_back(Pos);
            }
            Span s;
            if (!Step(Pos, s)) {
                if (Scanned % CheckpointEvery == 0) {
                    Checkpoints.pop_back();
                }
                return false;
            }
            ++Scanned;
            if (Scanned == n + 1) {
                out = s;
                return true;
            }
        }
        return false;
    }

    // Asks for a line that cannot exist, so the scan runs to the end and Scanned becomes the
    // number of lines. -2 rather than -1 keeps n + 1 from wrapping to 0.
    std::size_t Count() {
        Span s;
        Line(static_cast<std::size_t>(-2), s);
        return Scanned;
    }

    // The line that holds byte offset at, its number and span; false when at lies past the text.
    bool LineOf(std::size_t at, std::size_t& number, Span& out) {
        std::size_t pos = 0;
        Span s;
        std::size_t n = 0;
        std::size_t prev = 0;
        while (true) {
            prev = pos;
            if (!Step(pos, s)) {
                return false;
            }
            if (at >= prev && at < pos) {
                number = n;
                out = s;
                return true;
            }
            ++n;
        }
    }

private:
    // Reads the line that starts at pos and moves pos to the next one; false at the text's end.
    bool Step(std::size_t& pos, Span& s) const {
        const char* const begin = Page.data();
        const char* const end = begin + Page.size();
        const char* p = begin + pos;
        if (p >= end) {
            return false;
        }
        const char* stop = NextLineStop(p, end);
        const bool textEnds = stop == end || *stop == '\0';
        if (textEnds && stop == p) {
            return false;
        }
        s.Start = pos;
        s.Length = std::min<std::size_t>(static_cast<std::size_t>(stop - p), MaxLineLength);
        if (textEnds) {
            pos = Page.size();
        } else {
            pos = static_cast<std::size_t>(
                ((*stop == '\r' && stop + 1 != end && stop[1] == '\n') ? stop + 2 : stop + 1) - begin);
        }
        return true;
    }

    std::string_view Page;
    std::vector<std::size_t> Checkpoints;
    std::size_t Scanned = 0; // lines read so far
    std::size_t Pos = 0;     // where line Scanned starts
};

// The words of a trimmed line, split at runs of blanks (spaces and tabs).
std::vector<std::pair<std::size_t, std::size_t>> WordsOf(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t b = 0;
    std::size_t e = line.size();
    while (b < e && IsSpaceByte(line[b])) {
        ++b;
    }
    while (e > b && IsSpaceByte(line[e - 1])) {
        --e;
    }
    std::size_t p = b;
    while (p < e) {
        const std::size_t s = p;
        while (p < e && !IsBlank(line[p])) {
            ++p;
        }
        words.emplace_back(s, p - s);
        while (p < e && IsBlank(line[p])) {
            ++p;
        }
    }
    return words;
}

// Visits a node and what lies below it in document order, without recursion (a page may nest
// elements hundreds of thousands deep). visit returns 1 to go below the node, 0 to pass it by, -1
// to stop. An entity reference is not gone below (its children are the entity's declaration).
template <typename Visit> void WalkBelow(xmlNodePtr root, Visit visit) {
    xmlNodePtr n = root;
    while (n != nullptr) {
        const int v = visit(n);
        if (v < 0) {
            return;
        }
        if (v > 0 && n->children != nullptr && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        while (n != root && n->next == nullptr) {
            n = n->parent;
        }
        if (n == root) {
            return;
        }
        n = n->next;
    }
}

// The string value of a node, bounded: text, CDATA and the text of internal entities (never
// expanded further), in document order.
void StringValue(xmlNodePtr node, std::string& out, std::size_t limit) {
    if (node == nullptr) {
        return;
    }
    WalkBelow(node, [&](xmlNodePtr n) {
        if (out.size() > limit) {
            return -1;
        }
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            if (n->content != nullptr) {
                out += reinterpret_cast<const char*>(n->content);
            }
            return 0;
        case XML_ENTITY_REF_NODE: {
            auto* ent = reinterpret_cast<xmlEntityPtr>(n->children);
            if (ent != nullptr && ent->etype == XML_INTERNAL_GENERAL_ENTITY && ent->content != nullptr) {
                out += reinterpret_cast<const char*>(ent->content);
            }
            return 0;
        }
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return 1;
        default:
            return 0;
        }
    });
}

std::string NodeText(xmlNodePtr node, std::size_t limit) {
    std::string s;
    // Collects a little more than limit, and the walk stops only after the text has passed its
    // bound; callers cut the text to size afterwards.
    StringValue(node, s, limit + 4);
    return s;
}

// Formats with libxml2's own XPath number-to-string cast, so a number result reads as XPath's
// string() would give it, for example "21" rather than "21.0".
std::string NumberText(double v) {
    xmlChar* s = xmlXPathCastNumberToString(v);
    std::string out = s != nullptr ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return out;
}

// An XPath literal for a text: quoted with " or ', or nothing when it holds both.
bool XPathLiteral(std::string_view s, std::string& out) {
    if (s.find('"') == std::string_view::npos) {
        out = "\"" + std::string(s) + "\"";
        return true;
    }
    if (s.find('\'') == std::string_view::npos) {
        out = "'" + std::string(s) + "'";
        return true;
    }
    return false;
}

// normalize-space() of XPath: blanks (space, tab, CR, LF) cut at both ends, inner runs made one space.
std::string NormalizeSpace(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
        } else {
            if (space) {
                out += ' ';
                space = false;
            }
            out += c;
        }
    }
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes, which is the count of characters that
// XPath's substring() positions use.
std::size_t Utf8Chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// A pattern that matches a text literally.
std::string RegexEscape(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!space) {
                out += "\\s+";
            }
            space = true;
            continue;
        }
        space = false;
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// "-12,5" and "3." hold; "1e3", "--" and "" do not, since at least one digit is needed and only
// signs, points and commas may join the digits.
bool LooksNumeric(std::string_view s) {
    bool digit = false;
    for (char c : s) {
        if (IsAsciiDigit(c)) {
            digit = true;
        } else if (c != '-' && c != '+' && c != '.' && c != ',') {
            return false;
        }
    }
    return digit;
}

} // namespace

const char* PageKindName(PageKind kind) {
    switch (kind) {
    case PageKind::Text:
        return "text";
    case PageKind::Html:
        return "HTML";
    case PageKind::Xml:
        return "XML";
    case PageKind::Json:
        return "JSON";
    }
    return "?";
}

// A stated Content-Type (the part before ';') decides first. Only text/html is overruled, when the
// body begins with '{' or '['. Without a known type, the first bytes decide: "application/ld+json"
// gives Json, "<?xml ...><!doctype html>" gives Html, and "<feed xmlns=...>" sent as text/plain
// gives Xml.
PageKind KindOfPage(std::string_view page, std::string_view contentType) {
    std::string type = LowerAscii(Trim(contentType.substr(0, contentType.find(';'))));
    std::size_t p = 0;
    if (page.substr(0, 3) == "\xEF\xBB\xBF") {
        p = 3;
    }
    // At most 4096 leading bytes are skipped as blanks, so a page of blanks is not scanned to its
    // end.
    while (p < page.size() && p < 4096 && IsSpaceByte(page[p])) {
        ++p;
    }
    const char first = p < page.size() ? page[p] : '\0';
    const bool startsJson = first == '{' || first == '[';
    const bool plusJson = type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0;
    const bool plusXml = type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0;
    if (type == "application/json" || type == "text/json" || plusJson) {
        return PageKind::Json;
    }
    if (type == "application/xml" || type == "text/xml" || plusXml) {
        return PageKind::Xml;
    }
    if (type == "text/html") {
        return startsJson ? PageKind::Json : PageKind::Html;
    }
    // No kind of its own: the first bytes say.
    if (startsJson) {
        return PageKind::Json;
    }
    // The first 1024 bytes after the skipped blanks, lower-cased, are all that the markup tests
    // look at.
    const std::string head = LowerAscii(page.substr(p, 1024));
    if (head.rfind("<?xml", 0) == 0) {
        return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos
                   ? PageKind::Html
                   : PageKind::Xml;
    }
    if (first == '<') {
        // A document of elements without a declaration is XML when its first element names a
        // namespace and nothing in its head is HTML's own.
        const std::size_t tagEnd = head.find('>');
        // Without a '>' in the head, tagEnd is npos and the whole head is searched for "xmlns".
        const bool xmlns = head.substr(0, tagEnd).find("xmlns") != std::string::npos;
        const bool html = head.find("<html") != std::string::npos ||
                          head.find("<!doctype html") != std::string::npos ||
                          head.find("<body") != std::string::npos || head.find("<head") != std::string::npos;
        return xmlns && !html ? PageKind::Xml : PageKind::Html;
    }
    return PageKind::Text;
}

// Bytes only views the caller's page, so the page's storage has to outlive the LayoutPage. Each of
// the three stages (the decoded prefix, the parsed markup and the JSON results) is built on first
// use and kept.
struct LayoutPage::Impl {
    Impl(std::string_view page, std::string_view contentType, ReadLimits limits)
        : Bytes(page), ContentType(contentType), Limits(limits), Kind(KindOfPage(page, contentType)),
          Lines(page) {}
    ~Impl() {
        if (Doc != nullptr) {
            xmlFreeDoc(Doc);
        }
    }

    std::string_view Bytes;
    std::string ContentType;
    ReadLimits Limits;
    PageKind Kind;
    LineIndex Lines;
    // Each remark is stored once, however many locators give rise to it.
    std::vector<std::string> Notes;

    // The decoded prefix.
    bool Decoded = false;
    PageCharset Cs;
    std::string Text;
    bool Cut = false;
    // The raw prefix that was decoded, after the cut was moved back to a whole character.
    std::size_t PrefixBytes = 0;

    // The parsed markup.
    bool Parsed = false;
    bool MarkupCut = false;
    // How many bytes of Text the markup parser was given.
    std::size_t MarkupLength = 0;
    xmlDocPtr Doc = nullptr;
    std::string DocError;
    bool DocIsXml = false;
    std::vector<std::pair<std::string, std::string>> LayoutNs;
    // Prefix bindings found in the page, in document order; LayoutNs holds the layout's, set
    // through SetNamespaces.
    std::vector<std::pair<std::string, std::string>> DocNs;

    // The JSON pointers resolved so far.
    std::map<std::vector<std::string>, JsonFound> JsonDone;
    JsonError JsonErr;

    void Note(const std::string& n) {
        if (std::find(Notes.begin(), Notes.end(), n) == Notes.end()) {
            Notes.push_back(n);
        }
    }

    std::string CutRemark() const {
        return Cut ? " (only the first " + SizeText(PrefixBytes) + " of the page were read)" : "";
    }

    // The markup limit is named when it cut the decoded text further; otherwise the byte cut is
    // named, if there was one.
    std::string MarkupCutRemark() const {
        return MarkupCut && MarkupLength < Text.size()
                   ? " (only the first " + SizeText(MarkupLength) + " of the page were parsed)"
                   : CutRemark();
    }

    // The charset is found from the prefix itself. The cut is then moved so that decoding never
    // ends on half a character: back to a whole UTF-8 character, or to an even count for UTF-16,
    // so 1001 bytes become 1000. WholeUtf8Prefix is given all of Bytes because it looks at the
    // byte just past the cut.
    void Decode() {
        if (Decoded) {
            return;
        }
        Decoded = true;
        const DeclaredIn in = Kind == PageKind::Html   ? DeclaredIn::Html
                              : Kind == PageKind::Xml  ? DeclaredIn::Xml
                              : Kind == PageKind::Json ? DeclaredIn::Json
                                                       : DeclaredIn::Text;
        std::string_view prefix = Bytes.substr(0, Limits.StructuredBytes);
        Cut = prefix.size() < Bytes.size();
        Cs = FindCharset(prefix, ContentType, in);
        if (Cut && Cs.Kind == Encoding::Utf8) {
            prefix = prefix.substr(0, WholeUtf8Prefix(Bytes, prefix.size()));
        } else if (Cut && (Cs.Kind == Encoding::Utf16Le || Cs.Kind == Encoding::Utf16Be)) {
            prefix = prefix.substr(0, prefix.size() & ~static_cast<std::size_t>(1));
        }
        PrefixBytes = prefix.size();
        if (Cut) {
            Note("only the first " + SizeText(PrefixBytes) + " of the page's " + SizeText(Bytes.size()) +
                 " were read by the pattern, XPath and JSON locators");
        }
        if (!Cs.Note.empty()) {
            Note(Cs.Note);
        }
        // The BOM is left out of the decoded text; the min covers a prefix shorter than the BOM.
        DecodedText d = DecodeToUtf8(prefix.substr(std::min(Cs.BomBytes, prefix.size())), Cs);
        Text = std::move(d.Utf8);
        if (d.IllFormed > 0) {
            Note("the page is not all " + Cs.Name + " (" + Cs.From +
                 "): " + Plural(d.IllFormed, "byte sequence", "byte sequences") + " could not be read");
        }
    }

    // Only prefixed bindings are taken, and the first binding of a prefix in document order wins:
    // a later element that binds the same prefix to another URI is passed over.
    void CollectNamespaces(xmlNodePtr root) {
        if (root == nullptr) {
            return;
        }
        WalkBelow(root, [&](xmlNodePtr n) {
            if (n->type != XML_ELEMENT_NODE) {
                return 0;
            }
            for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
                if (ns->prefix == nullptr || ns->href == nullptr) {
                    continue;
                }
                const std::string prefix = reinterpret_cast<const char*>(ns->prefix);
                const bool known =
                    std::any_of(DocNs.begin(), DocNs.end(), [&](const auto& p) { return p.first == prefix; });
                if (!known) {
                    DocNs.emplace_back(prefix, reinterpret_cast<const char*>(ns->href));
                }
            }
            return 1;
        });
    }

    void Parse() {
        if (Parsed) {
            return;
        }
        Parsed = true;
        Decode();
        xpath::QuietLibxml quiet;
        DocIsXml = Kind == PageKind::Xml;
        // libxml2 takes the length as an int, hence the clamp, and the limit is then moved back to
        // a whole UTF-8 character.
        MarkupLength = WholeUtf8Prefix(Text, std::min<std::size_t>(Limits.MarkupBytes, 0x7FFFFFFF));
        MarkupCut = Cut || MarkupLength < Text.size();
        if (MarkupLength < Text.size()) {
            Note("only the first " + SizeText(MarkupLength) + " of the page were parsed as " +
                 (DocIsXml ? "XML" : "HTML") + " for the XPath locators");
        }
        const int length = static_cast<int>(MarkupLength);
        if (DocIsXml) {
            xmlParserCtxtPtr ctx = xmlNewParserCtxt();
            if (ctx == nullptr) {
                DocError = "out of memory";
                return;
            }
            // Entities are never substituted and nothing is loaded from outside the page.
            int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                          XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
            if (MarkupCut) {
                // A prefix that ends inside the document can never be well-formed, so only then is
                // the parser asked to recover. A complete page has to be well-formed, or it gets
                // no document.
                options |= XML_PARSE_RECOVER; // the prefix ends inside the document
            }
            Doc = xmlCtxtReadMemory(ctx, Text.data(), length, nullptr, "UTF-8", options);
            // A complete page that parsed only with errors is thrown away, and its first error
            // becomes the reason every XPath locator gives.
            if (Doc == nullptr || (!ctx->wellFormed && !MarkupCut)) {
                const xmlError& e = ctx->lastError;
                DocError = "the page is not well-formed XML";
                if (e.line > 0) {
                    DocError += " (line " + std::to_string(e.line) + ")";
                }
                if (e.message != nullptr) {
                    DocError += ": " + Trim(reinterpret_cast<const char*>(e.message));
                }
                if (Doc != nullptr) {
                    xmlFreeDoc(Doc);
                    Doc = nullptr;
                }
            }
            xmlFreeParserCtxt(ctx);
            if (Doc != nullptr) {
                CollectNamespaces(xmlDocGetRootElement(Doc));
                xmlNodePtr root = xmlDocGetRootElement(Doc);
                // XPath 1.0 has no default namespace, so an unprefixed step matches only elements
                // in no namespace. A root in a default namespace therefore gets the prefix "d",
                // unless the page binds "d" itself. For an Atom feed, the elements are written as
                // d:feed and d:entry.
                if (root != nullptr && root->ns != nullptr && root->ns->prefix == nullptr &&
                    std::none_of(DocNs.begin(), DocNs.end(), [](const auto& p) { return p.first == "d"; })) {
                    DocNs.emplace_back("d", reinterpret_cast<const char*>(root->ns->href));
                }
            }
            return;
        }
        // HTML is always parsed with recovery, so it fails only when no document comes back at
        // all.
        htmlParserCtxtPtr ctx = htmlNewParserCtxt();
        if (ctx == nullptr) {
            DocError = "out of memory";
            return;
        }
        Doc = htmlCtxtReadMemory(ctx, Text.data(), length, nullptr, "UTF-8",
                                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                     HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC);
        htmlFreeParserCtxt(ctx);
        if (Doc == nullptr) {
            DocError = Text.empty() ? "the page is empty" : "the page cannot be read as HTML";
        }
    }

    // Registers the namespace prefixes; the layout's win over the page's.
    void Register(xmlXPathContextPtr ctx) {
        for (const auto* list : {&DocNs, &LayoutNs}) {
            for (const auto& [prefix, uri] : *list) {
                xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>(prefix.c_str()),
                                   reinterpret_cast<const xmlChar*>(uri.c_str()));
            }
        }
    }

    // Structured text found: trimmed, cut, in the code page; empty: not found.
    Found Structured(std::string_view utf8, const std::string& emptyWhy) const {
        Found f;
        const std::string_view t = TrimUtf8(utf8);
        if (t.empty()) {
            f.Why = emptyWhy;
            return f;
        }
        f.Ok = true;
        f.Text = Utf8ToAnsi(CutUtf8(t, Limits.TextBytes));
        f.Source = f.Text;
        return f;
    }

    // Reads the raw bytes, so lines and columns are byte places in the page's own charset. Lines
    // count from 0, columns and words from 1. In the line "T 21.5 C", columns 3-6 give "21.5".
    // Count, which scans to the end, is run only when the line is missing.
    Found FindLine(const Locator& l) {
        Found f;
        LineIndex::Span s;
        if (!Lines.Line(l.Line, s)) {
            const std::size_t count = Lines.Count();
            f.Why = count == 0 ? "the page has no lines"
                               : "line " + std::to_string(l.Line) + " is past the page's " +
                                     Plural(count, "line", "lines") + " (lines are counted from 0)";
            return f;
        }
        const std::string_view line = Bytes.substr(s.Start, s.Length);
        const std::string lineName = "line " + std::to_string(l.Line);
        std::string_view text;
        if (l.Kind == LocatorKind::Line) {
            text = line;
            if (Trim(text).empty()) {
                f.Why = lineName + " is blank";
                return f;
            }
        } else if (l.Kind == LocatorKind::LineColumns) {
            if (l.From > line.size()) {
                f.Why = lineName + " is " + Plural(line.size(), "character", "characters") +
                        " long; column " + std::to_string(l.From) + " is past its end";
                return f;
            }
            // A range whose end lies past the line is clipped by substr; only a start past the end
            // is an error.
            text = line.substr(l.From - 1, l.To - l.From + 1);
            if (Trim(text).empty()) {
                f.Why = (l.From == l.To ? "column " + std::to_string(l.From)
                                        : "columns " + std::to_string(l.From) + "-" + std::to_string(l.To)) +
                        " of " + lineName + (l.From == l.To ? " is blank" : " are blank");
                return f;
            }
        } else {
            const auto words = WordsOf(line);
            if (words.empty()) {
                f.Why = lineName + " is blank";
                return f;
            }
            if (l.Word > words.size()) {
                f.Why = lineName + " has " + Plural(words.size(), "word", "words") + "; word " +
                        std::to_string(l.Word) + " is past its end";
                return f;
            }
            text = line.substr(words[l.Word - 1].first, words[l.Word - 1].second);
        }
        f.Ok = true;
        // Text is cut to TextBytes raw bytes, and Source is the whole line as seen.
        f.Text = std::string(text.substr(0, Limits.TextBytes));
        f.Source = std::string(line);
        return f;
    }

    // Searches the decoded prefix. Only "matches nothing" gets the cut remark, since the value may
    // lie past the part that was read; other failures, such as running out of steps or time, do
    // not.
    Found FindRegex(const Locator& l) {
        Decode();
        const Pattern pattern(l.Expression);
        PatternLimits limits;
        limits.StepsPerAttempt = Limits.PatternSteps;
        limits.Milliseconds = Limits.PatternMilliseconds;
        PatternMatch m = pattern.Find(Text, limits);
        if (!m.Matched) {
            Found f;
            f.Why = m.Why + (m.Why == "the pattern matches nothing" ? CutRemark() : "");
            return f;
        }
        return Structured(m.Text, pattern.HasGroup() ? "the pattern's first group holds only blanks"
                                                     : "the pattern's match holds only blanks");
    }

    // A new XPath context is made for each call, and the page's and layout's prefixes are
    // registered on it. opLimit bounds the evaluation. A node set gives the string value of its
    // first node in document order; a string, number or boolean result gives its text.
    Found FindXPath(const Locator& l) {
        Parse();
        Found f;
        if (Doc == nullptr) {
            f.Why = DocError;
            return f;
        }
        xpath::QuietLibxml quiet;
        xpath::Context c(Doc);
        if (c.Ctx == nullptr) {
            f.Why = "out of memory";
            return f;
        }
        Register(c.Ctx);
        std::string why;
        xmlXPathCompExprPtr comp = xpath::Compile(c, l.Expression, why);
        if (comp == nullptr) {
            f.Why = "the expression does not compile: " + why;
            return f;
        }
        // opCount is reset so that each evaluation gets the whole budget, not what an earlier one
        // left.
        c.Ctx->opLimit = Limits.XPathOperations;
        c.Ctx->opCount = 0;
        xmlResetError(&c.Ctx->lastError);
        xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, c.Ctx);
        xmlXPathFreeCompExpr(comp);
        if (r == nullptr) {
            f.Why = "the expression cannot be evaluated: " + c.Error();
            return f;
        }
        std::string text;
        std::string emptyWhy = "the expression gives an empty text";
        switch (r->type) {
        case XPATH_NODESET:
            if (r->nodesetval == nullptr || r->nodesetval->nodeNr == 0) {
                // The namespace hint is added only for an XML page whose default namespace was
                // bound to "d", when the expression uses no prefix at all.
                f.Why = "no node matches" + MarkupCutRemark();
                if (DocIsXml &&
                    std::any_of(DocNs.begin(), DocNs.end(), [](const auto& p) { return p.first == "d"; }) &&
                    l.Expression.find(':') == std::string::npos) {
                    f.Why += "; the page's elements are in a namespace: write them as d:name";
                }
                xmlXPathFreeObject(r);
                return f;
            }
            if (r->nodesetval->nodeNr > 1) {
                // Sorted into document order, so nodeTab[0] is the matching node that comes first
                // in the page.
                xmlXPathNodeSetSort(r->nodesetval);
            }
            text = NodeText(r->nodesetval->nodeTab[0], Limits.TextBytes);
            emptyWhy = "the first node that matches holds no text";
            break;
        case XPATH_STRING:
            text = r->stringval != nullptr ? reinterpret_cast<const char*>(r->stringval) : "";
            break;
        case XPATH_NUMBER:
            text = NumberText(r->floatval);
            break;
        case XPATH_BOOLEAN:
            text = r->boolval ? "true" : "false";
            break;
        default:
            f.Why = "the expression gives no text";
            xmlXPathFreeObject(r);
            return f;
        }
        xmlXPathFreeObject(r);
        return Structured(text, emptyWhy);
    }

    // Pointers already cached, and repeats within the list, are dropped; the rest are resolved in
    // a single ReadJson pass. Found[i] answers wanted[i], since ReadJson returns one result per
    // pointer, in order.
    void ResolveJson(const std::vector<std::vector<std::string>>& pointers) {
        std::vector<std::vector<std::string>> wanted;
        for (const auto& p : pointers) {
            if (JsonDone.find(p) == JsonDone.end() &&
                std::find(wanted.begin(), wanted.end(), p) == wanted.end()) {
                wanted.push_back(p);
            }
        }
        if (wanted.empty()) {
            return;
        }
        Decode();
        JsonRead r = ReadJson(Text, wanted);
        if (r.Error.Any) {
            JsonErr = r.Error;
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            JsonDone[wanted[i]] = r.Found[i];
        }
    }

    // Null, objects and arrays are refused, since a reading needs one scalar text. A string comes
    // back with its escapes read; a number comes back as its literal.
    Found FindJson(const Locator& l) {
        ResolveJson({l.Tokens});
        const JsonFound& j = JsonDone[l.Tokens];
        const std::string at = l.Tokens.empty() ? std::string("the document") : JsonPointerText(l.Tokens);
        Found f;
        if (j.Ok) {
            if (j.Type == JsonType::Null) {
                f.Why = "the value at " + at + " is null";
                return f;
            }
            if (j.Type == JsonType::Object || j.Type == JsonType::Array) {
                f.Why = "the value at " + at + " is " + JsonTypeName(j.Type) + ", not a single value";
                return f;
            }
            return Structured(j.Text, "the value at " + at + " is an empty text");
        }
        // When the page was cut and its JSON merely ended early, that error comes from the cut and
        // not from the page. A missing value is then reported as the pointer leading nowhere, with
        // the cut remark, and only the whole-document pointer reports the error.
        if (JsonErr.Any && (!(Cut && JsonErr.EndedEarly) || l.Tokens.empty())) {
            f.Why = "the page is not JSON: line " + std::to_string(JsonErr.Line) + " column " +
                    std::to_string(JsonErr.Column) + ": " + JsonErr.What;
            return f;
        }
        // m is the index of the first token that found nothing. For /a/b/3 where b holds 2 items,
        // Matched is 2, and the reason reads "…nothing at /a/b/3: /a/b is an array of 2 items".
        const std::size_t m = std::min(j.Matched, l.Tokens.size() - 1);
        const std::string container = m == 0 ? std::string("the document") : JsonPointerText(l.Tokens, m);
        f.Why = "the pointer leads to nothing at " + JsonPointerText(l.Tokens, m + 1) + ": " + container;
        if (j.FailedIn == JsonType::Array) {
            f.Why += " is an array of " + Plural(j.FailedInSize, "item", "items");
        } else if (j.FailedIn == JsonType::Object) {
            f.Why += " has no member \"" + EscapeForLog(Utf8ToAnsi(l.Tokens[m]), 60) + "\"";
        } else {
            f.Why += std::string(" is ") + JsonTypeName(j.FailedIn);
        }
        f.Why += CutRemark();
        return f;
    }
};

namespace {

// A proposal, with the text it must find to be kept.
struct Candidate {
    std::string Locator; // as the settings file will hold it
    std::string Expect;  // in the code page
};

// A locator text for the settings file: in the code page when it holds only what the code page
// has, else kept in UTF-8 (which LocatorText reads back as UTF-8).
std::string ForSettings(const std::string& utf8) {
    const std::string ansi = Utf8ToAnsi(utf8);
    return AnsiToUtf8(ansi) == utf8 ? ansi : utf8;
}

// Maps a raw byte offset into Text by decoding the bytes from the end of the BOM up to that offset
// and measuring the result. An offset inside the BOM gives 0, and one past the prefix is held to
// the prefix's end. Each call decodes from the start again.
std::size_t DecodedOffset(LayoutPage::Impl& p, std::size_t byteOffset) {
    p.Decode();
    if (byteOffset <= p.Cs.BomBytes) {
        return 0;
    }
    const std::size_t n = std::min(byteOffset, p.Cs.BomBytes + p.PrefixBytes) - p.Cs.BomBytes;
    return DecodeToUtf8(p.Bytes.substr(p.Cs.BomBytes, n), p.Cs).Utf8.size();
}

void LineCandidates(LayoutPage::Impl& p, std::size_t begin, std::size_t end, std::vector<Candidate>& out) {
    // the line rules end the text at its first NUL
    if (p.Bytes.substr(0, end).find('\0') != std::string_view::npos) {
        return;
    }
    std::size_t number = 0;
    LineIndex scan(p.Bytes);
    LineIndex::Span s;
    // This also refuses a selection that runs past the MaxLineLength bytes a line is seen as.
    if (!scan.LineOf(begin, number, s) || end > s.Start + s.Length) {
        return;
    }
    const std::string expect(p.Bytes.substr(begin, end - begin));
    const std::size_t from = begin - s.Start + 1;
    const std::size_t to = end - s.Start;
    const std::string line = "line:" + std::to_string(number) + ":";
    out.push_back({line + std::to_string(from) + (to > from ? "-" + std::to_string(to) : ""), expect});
    const auto words = WordsOf(p.Bytes.substr(s.Start, s.Length));
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k].first == from - 1 && words[k].second == end - begin) {
            out.push_back({line + "word" + std::to_string(k + 1), expect});
        }
    }
}

// The capture depends on the selection: a number-like text gets a signed number with an optional .
// or , fraction, and a text without blanks, angle brackets or quotes gets a run of such bytes; any
// other selection gets no pattern. The anchor is the text before the selection on its line, tried
// at 12, 24 and 48 bytes and then whole, each moved forward to a character start.
void RegexCandidate(LayoutPage::Impl& p, std::size_t db, std::size_t de, std::vector<Candidate>& out) {
    const std::string_view text = p.Text;
    if (de > text.size() || db >= de) {
        return;
    }
    const std::string_view sel = text.substr(db, de - db);
    if (sel.find_first_of("\r\n") != std::string_view::npos) {
        return;
    }
    std::string capture;
    if (LooksNumeric(sel)) {
        capture = "([-+]?[0-9]+(?:[.,][0-9]+)?)";
    } else if (sel.find_first_of(" \t<>\"'") == std::string_view::npos) {
        capture = "([^\\s<>\"']+)";
    } else {
        return;
    }
    const std::size_t lineStart = [&] {
        const std::size_t nl = text.substr(0, db).find_last_of("\r\n");
        return nl == std::string_view::npos ? 0 : nl + 1;
    }();
    const std::string_view before = text.substr(lineStart, db - lineStart);
    for (std::size_t length : {std::size_t{12}, std::size_t{24}, std::size_t{48}, before.size()}) {
        std::size_t from = before.size() - std::min(length, before.size());
        while (from < before.size() && (static_cast<unsigned char>(before[from]) & 0xC0) == 0x80) {
            ++from;
        }
        const std::string_view anchor = before.substr(from);
        // Once the anchor reaches the line's start, it is trimmed and tied to the start with "^".
        // For "Temp: 21.5 C" selecting "21.5", the anchor "Temp: " is reached at once and gives
        // ^Temp:\s+ followed by the number capture.
        std::string pattern = (from == 0 ? "^" : "") + RegexEscape(from == 0 ? TrimUtf8(anchor) : anchor);
        if (from == 0 && !anchor.empty() && IsSpaceByte(anchor.back()) && !TrimUtf8(anchor).empty()) {
            pattern += "\\s+";
        } else if (from == 0 && TrimUtf8(anchor).empty()) {
            pattern = "^\\s*";
        }
        Candidate c{"regex:" + ForSettings(pattern + capture), Utf8ToAnsi(sel)};
        // A clipped anchor can be the same at two lengths, so each pattern is proposed once; the
        // loop ends once the whole line head has been used.
        if (std::none_of(out.begin(), out.end(),
                         [&](const Candidate& o) { return o.Locator == c.Locator; })) {
            out.push_back(c);
        }
        if (from == 0) {
            break;
        }
    }
}

void JsonCandidate(LayoutPage::Impl& p, std::size_t db, std::size_t de, std::vector<Candidate>& out) {
    std::vector<std::string> tokens;
    if (!JsonPointerAt(p.Text, db, de, tokens)) {
        return;
    }
    const JsonRead r = ReadJson(p.Text, {tokens});
    if (r.Found.empty() || !r.Found[0].Ok) {
        return;
    }
    const JsonFound& j = r.Found[0];
    std::string_view literal = std::string_view(p.Text).substr(j.Begin, j.End - j.Begin);
    if (j.Type == JsonType::String && literal.size() >= 2) {
        literal = literal.substr(1, literal.size() - 2);
    }
    // the whole value selected: it is what the pointer gives, its escapes read
    const std::string_view sel = TrimUtf8(std::string_view(p.Text).substr(db, de - db));
    const bool whole = TrimUtf8(literal) == sel;
    out.push_back(
        {"json:" + ForSettings(JsonPointerText(tokens)), Utf8ToAnsi(whole ? TrimUtf8(j.Text) : sel)});
}

// The name an XPath step gives the element: its prefix for a namespace (one the page or the
// layout binds), or a local-name() test when no prefix is bound to it.
std::string StepName(LayoutPage::Impl& p, xmlNodePtr e) {
    const std::string local = reinterpret_cast<const char*>(e->name);
    if (!p.DocIsXml || e->ns == nullptr || e->ns->href == nullptr) {
        return local;
    }
    const std::string href = reinterpret_cast<const char*>(e->ns->href);
    for (const auto* list : {&p.LayoutNs, &p.DocNs}) {
        for (const auto& [prefix, uri] : *list) {
            if (uri == href) {
                return prefix + ":" + local;
            }
        }
    }
    std::string lit;
    XPathLiteral(local, lit);
    return "*[local-name()=" + lit + "]";
}

bool SameName(xmlNodePtr a, xmlNodePtr b) {
    if (a->type != XML_ELEMENT_NODE || b->type != XML_ELEMENT_NODE || !xmlStrEqual(a->name, b->name)) {
        return false;
    }
    const xmlChar* na = a->ns != nullptr ? a->ns->href : nullptr;
    const xmlChar* nb = b->ns != nullptr ? b->ns->href : nullptr;
    return xmlStrEqual(na, nb) || (na == nullptr && nb == nullptr);
}

// One step to the element from its parent: its name and, among several of that name, its place.
std::string Step(LayoutPage::Impl& p, xmlNodePtr e) {
    std::size_t index = 1;
    std::size_t same = 0;
    for (xmlNodePtr s = e->parent != nullptr ? e->parent->children : e; s != nullptr; s = s->next) {
        if (SameName(s, e)) {
            ++same;
            if (s == e) {
                index = same;
            }
        }
    }
    return StepName(p, e) + (same > 1 ? "[" + std::to_string(index) + "]" : "");
}

// Climbs from to until it reaches from or a node that is not an element. With from null, the path
// therefore starts at the root element, as in "/html/body/div[2]/span"; from itself is not part of
// the path.
std::string RelativePath(LayoutPage::Impl& p, xmlNodePtr from, xmlNodePtr to) {
    std::vector<std::string> steps;
    for (xmlNodePtr n = to; n != nullptr && n != from && n->type == XML_ELEMENT_NODE; n = n->parent) {
        steps.push_back(Step(p, n));
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        path += "/" + *it;
    }
    return path;
}

// The text of a selection that holds markup or entities, as the page's parser reads it.
std::string FragmentText(const std::string& utf8) {
    const std::string doc = "<html><body>" + utf8 + "</body></html>";
    htmlDocPtr d = htmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    std::string out;
    if (d != nullptr) {
        out = NodeText(xmlDocGetRootElement(d), 1u << 16);
        xmlFreeDoc(d);
    }
    return out;
}

struct Hit {
    xmlNodePtr Node = nullptr; // a text, CDATA or comment node, or an attribute (as xmlNodePtr)
    long Line = 0;
};

// Looks for the selection as a substring of each attribute value and of each text, CDATA or
// comment node, in document order, stopping at 10000 hits. An attribute takes its element's line,
// and a text node without a line takes its parent's. A selection that spans two text nodes finds
// nothing.
void CollectHits(xmlNodePtr root, const std::string& sel, std::vector<Hit>& hits) {
    if (root == nullptr) {
        return;
    }
    WalkBelow(root, [&](xmlNodePtr n) {
        if (hits.size() >= 10000) {
            return -1;
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                const std::string v = NodeText(reinterpret_cast<xmlNodePtr>(a), 1u << 16);
                if (v.find(sel) != std::string::npos) {
                    hits.push_back({reinterpret_cast<xmlNodePtr>(a), xmlGetLineNo(n)});
                }
            }
            return 1;
        }
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE) &&
            n->content != nullptr &&
            std::string_view(reinterpret_cast<const char*>(n->content)).find(sel) != std::string_view::npos) {
            long line = xmlGetLineNo(n);
            if (line <= 0 && n->parent != nullptr) {
                line = xmlGetLineNo(n->parent);
            }
            hits.push_back({n, line});
        }
        return 0;
    });
}

// 1 to 40 bytes with at least one ASCII letter, and not number-like: "Temperature:" holds, "12.5"
// does not.
bool LabelLike(const std::string& s) {
    if (s.empty() || s.size() > 40 || LooksNumeric(s)) {
        return false;
    }
    return std::any_of(s.begin(), s.end(), [](char c) { return IsAsciiLetter(c); });
}

// Maps the selection to the node that holds it, then proposes up to three element paths: by an id,
// by a label before it, and absolute. Each path gets the node step and is narrowed to the
// selection.
void XPathCandidates(LayoutPage::Impl& p, std::size_t db, std::size_t de, std::vector<Candidate>& out) {
    p.Parse();
    if (p.Doc == nullptr || de > p.Text.size()) {
        return;
    }
    std::string sel(p.Text.substr(db, de - db));
    if (sel.find_first_of("<&") != std::string::npos) {
        sel = FragmentText(sel);
    }
    sel = std::string(TrimUtf8(sel));
    if (sel.empty()) {
        return;
    }
    // Counts LF and lone CR before the selection, so "\r\n" counts once and numbering starts at 1,
    // matching the line numbers libxml2 gave the nodes.
    long selLine = 1;
    for (std::size_t i = 0; i < db; ++i) {
        selLine +=
            p.Text[i] == '\n' || (p.Text[i] == '\r' && (i + 1 >= p.Text.size() || p.Text[i + 1] != '\n'));
    }
    std::vector<Hit> hits;
    CollectHits(xmlDocGetRootElement(p.Doc), sel, hits);
    if (hits.empty()) {
        return;
    }
    // The hit nearest the selection's line; among those on one line, the one the selection's
    // place on that line counts to.
    long best = -1;
    for (const Hit& h : hits) {
        const long d = h.Line > selLine ? h.Line - selLine : selLine - h.Line;
        best = best < 0 || d < best ? d : best;
    }
    std::vector<const Hit*> nearest;
    for (const Hit& h : hits) {
        if ((h.Line > selLine ? h.Line - selLine : selLine - h.Line) == best) {
            nearest.push_back(&h);
        }
    }
    // The number of times the selection's text occurs earlier on its line picks among the nearest
    // hits, which are in document order. In "<td>5</td><td>5</td>", selecting the second 5 gives
    // 1, so the second hit is taken; the count is held to the last hit.
    std::size_t before = 0;
    {
        const std::size_t nl = p.Text.substr(0, db).find_last_of('\n');
        const std::string_view line = std::string_view(p.Text).substr(nl == std::string::npos ? 0 : nl + 1);
        const std::string_view head = line.substr(0, db - (nl == std::string::npos ? 0 : nl + 1));
        const std::string rawSel(TrimUtf8(std::string_view(p.Text).substr(db, de - db)));
        for (std::size_t at = head.find(rawSel); !rawSel.empty() && at != std::string_view::npos;
             at = head.find(rawSel, at + 1)) {
            ++before;
        }
    }
    const Hit& hit = *nearest[std::min(before, nearest.size() - 1)];

    const bool isAttr = hit.Node->type == XML_ATTRIBUTE_NODE;
    // For an attribute this is its owner element. A hit whose parent is not an element gives no
    // candidates.
    xmlNodePtr element = hit.Node->parent;
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return;
    }
    const std::string nodeText = NodeText(hit.Node, 1u << 16);
    std::string nodeStep;
    // An attribute adds "/@name". A text that is the element's whole text adds nothing, so the
    // path ends at the element. Otherwise the node is placed among its siblings of its own kind
    // (text and CDATA together, or comments): "/text()[2]".
    if (isAttr) {
        nodeStep = "/@" + std::string(reinterpret_cast<const char*>(hit.Node->name));
    } else if (TrimUtf8(NodeText(element, 1u << 16)) != TrimUtf8(nodeText)) {
        const bool comment = hit.Node->type == XML_COMMENT_NODE;
        std::size_t index = 0;
        for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
            const bool same = comment ? c->type == XML_COMMENT_NODE
                                      : (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE);
            index += same;
            if (c == hit.Node) {
                break;
            }
        }
        nodeStep = std::string(comment ? "/comment()" : "/text()") + "[" + std::to_string(index) + "]";
    }
    // What the path gives, narrowed to the selection when it is part of the node's text.
    const std::string norm = NormalizeSpace(nodeText);
    // Narrowed in the order tried: the node's text trimmed, then normalized, then its first word,
    // then a substring by character place. For " Temp 21.5 C " and "21.5" this gives
    // substring(normalize-space(path), 6, 4). A selection not found in the normalized text gives
    // no expression.
    auto narrow = [&](const std::string& path) -> std::string {
        if (std::string(TrimUtf8(nodeText)) == sel) {
            return path;
        }
        if (norm == sel) {
            return "normalize-space(" + path + ")";
        }
        const std::size_t space = norm.find(' ');
        if (space != std::string::npos && norm.substr(0, space) == sel) {
            return "substring-before(concat(normalize-space(" + path + "), \" \"), \" \")";
        }
        const std::size_t at = norm.find(sel);
        if (at == std::string::npos) {
            return {};
        }
        return "substring(normalize-space(" + path + "), " +
               std::to_string(Utf8Chars(norm.substr(0, at)) + 1) + ", " + std::to_string(Utf8Chars(sel)) +
               ")";
    };
    std::vector<std::string> paths;
    // By an id on the element or an ancestor.
    std::string idPath;
    for (xmlNodePtr a = element; a != nullptr && a->type == XML_ELEMENT_NODE; a = a->parent) {
        xmlChar* id = xmlGetProp(a, reinterpret_cast<const xmlChar*>("id"));
        if (id != nullptr) {
            std::string lit;
            const bool ok = XPathLiteral(reinterpret_cast<const char*>(id), lit) && xmlStrlen(id) <= 80;
            xmlFree(id);
            if (ok) {
                idPath = "//*[@id=" + lit + "]" + RelativePath(p, a, element);
                break;
            }
        }
    }
    // By a label in an element before it (a table's first cell, a term before its definition).
    std::string labelPath;
    // The first earlier sibling element whose text looks like a label. The position counts the
    // siblings of the element's name that lie after the label, so <td>Temp</td><td>21</td> gives
    // //td[normalize-space()="Temp"]/following-sibling::td[1], and <dt>Temp</dt><dd>21</dd> gives
    // .../following-sibling::dd[1]. The "//" can match a label anywhere, so Pick's read-back
    // decides.
    std::size_t sameBetween = 0;
    for (xmlNodePtr s = element->prev; s != nullptr; s = s->prev) {
        if (s->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (SameName(s, element)) {
            ++sameBetween;
        }
        const std::string label = NormalizeSpace(NodeText(s, 256));
        std::string lit;
        if (LabelLike(label) && XPathLiteral(label, lit)) {
            labelPath = "//" + StepName(p, s) + "[normalize-space()=" + lit +
                        "]/following-sibling::" + StepName(p, element) + "[" +
                        std::to_string(sameBetween + (SameName(s, element) ? 0 : 1)) + "]";
            break;
        }
    }
    const std::string absolute = RelativePath(p, nullptr, element);
    // This order is the order Pick lists the XPath locators that read back.
    if (p.DocIsXml) {
        paths = {absolute, labelPath, idPath};
    } else {
        paths = {idPath, labelPath, absolute};
    }
    for (const std::string& path : paths) {
        if (path.empty()) {
            continue;
        }
        const std::string expression = narrow(path + nodeStep);
        if (!expression.empty()) {
            out.push_back({"xpath:" + ForSettings(expression), Utf8ToAnsi(sel)});
        }
    }
}

} // namespace

// begin and end are byte offsets into the raw page, trimmed of bytes up to 32. Structured
// candidates are made only when the selection ends within the decoded prefix. Line candidates come
// first on a text page, and after the XPath ones on an HTML or XML page. A JSON page gets them
// only when the selection lies past the prefix, and a pattern comes last.
PickResult LayoutPage::Pick(std::size_t begin, std::size_t end) {
    PickResult r;
    Impl& p = *I;
    end = std::min(end, p.Bytes.size());
    while (begin < end && IsSpaceByte(p.Bytes[begin])) {
        ++begin;
    }
    while (end > begin && IsSpaceByte(p.Bytes[end - 1])) {
        --end;
    }
    if (begin >= end) {
        r.Why = "nothing is selected";
        return r;
    }
    std::vector<Candidate> candidates;
    std::vector<Candidate> lines;
    LineCandidates(p, begin, end, lines);
    if (p.Kind == PageKind::Text) {
        candidates = lines;
    }
    p.Decode();
    const bool structured = end <= p.Cs.BomBytes + p.PrefixBytes;
    if (structured) {
        const std::size_t db = DecodedOffset(p, begin);
        const std::size_t de = DecodedOffset(p, end);
        // The decoded selection in the code page; a text page, or a selection that decodes to
        // nothing, shows the raw bytes instead.
        r.Selected = Utf8ToAnsi(std::string_view(p.Text).substr(db, de - db));
        if (p.Kind == PageKind::Json) {
            JsonCandidate(p, db, de, candidates);
        } else if (p.Kind == PageKind::Html || p.Kind == PageKind::Xml) {
            XPathCandidates(p, db, de, candidates);
        }
        if (p.Kind != PageKind::Text && p.Kind != PageKind::Json) {
            candidates.insert(candidates.end(), lines.begin(), lines.end());
        }
        RegexCandidate(p, db, de, candidates);
    } else if (p.Kind != PageKind::Text) {
        candidates.insert(candidates.end(), lines.begin(), lines.end());
    }
    if (p.Kind == PageKind::Text || r.Selected.empty()) {
        r.Selected = std::string(p.Bytes.substr(begin, end - begin));
    }
    // Pattern candidates come with their anchors in rising length, so the first one that reads
    // back is the one with the shortest anchor.
    bool pattern = false; // one pattern is proposed: the one with the shortest anchor that works
    for (const Candidate& c : candidates) {
        const bool isPattern = c.Locator.rfind("regex:", 0) == 0;
        if ((isPattern && pattern) ||
            std::find(r.Locators.begin(), r.Locators.end(), c.Locator) != r.Locators.end()) {
            continue;
        }
        // Each candidate is parsed as the settings file would read it and run against this very
        // page. It is kept only when it finds exactly the expected text, and a locator already
        // kept is not tried again.
        const Found f = Find(ParseLocator(c.Locator));
        if (f.Ok && f.Text == c.Expect) {
            r.Locators.push_back(c.Locator);
            pattern = pattern || isPattern;
        }
    }
    if (r.Locators.empty()) {
        r.Why = !structured && p.Kind != PageKind::Text
                    ? "the selection lies past the part of the page the locators read, and no line locator "
                      "reads it"
                    : "no locator reads the selection back; select the value alone, within one line";
    }
    return r;
}

LayoutPage::LayoutPage(std::string_view page, std::string_view contentType, ReadLimits limits)
    : I(std::make_unique<Impl>(page, contentType, limits)) {}

LayoutPage::~LayoutPage() = default;

PageKind LayoutPage::Kind() const {
    return I->Kind;
}

std::string_view LayoutPage::Bytes() const {
    return I->Bytes;
}

const std::vector<std::string>& LayoutPage::Notes() const {
    return I->Notes;
}

// Decodes the prefix if that has not been done yet, since the charset is found then.
std::pair<std::string, std::string> LayoutPage::Charset() {
    I->Decode();
    return {I->Cs.Name, I->Cs.From};
}

// Register reads these at each XPath evaluation and StepName when proposing, so setting them
// before Find and Pick makes both use the layout's prefixes.
void LayoutPage::SetNamespaces(std::vector<std::pair<std::string, std::string>> prefixes) {
    I->LayoutNs = std::move(prefixes);
}

// Collects the pointers of all valid JSON locators so that one ReadJson pass resolves them; later
// FindJson calls then read the cache. Null entries are skipped.
void LayoutPage::Prepare(const std::vector<const Locator*>& locators) {
    std::vector<std::vector<std::string>> pointers;
    for (const Locator* l : locators) {
        if (l != nullptr && l->Valid() && l->Kind == LocatorKind::Json) {
            pointers.push_back(l->Tokens);
        }
    }
    I->ResolveJson(pointers);
}

Found LayoutPage::Find(const Locator& locator) {
    // A locator that did not parse gives its own Error as the reason.
    if (!locator.Valid()) {
        Found f;
        f.Why = locator.Error;
        return f;
    }
    switch (locator.Kind) {
    case LocatorKind::Line:
    case LocatorKind::LineColumns:
    case LocatorKind::LineWord:
        return I->FindLine(locator);
    case LocatorKind::Regex:
        return I->FindRegex(locator);
    case LocatorKind::XPath:
        return I->FindXPath(locator);
    case LocatorKind::Json:
        return I->FindJson(locator);
    case LocatorKind::Invalid:
        break;
    }
    Found f;
    f.Why = "the locator cannot be used";
    return f;
}

} // namespace kel
