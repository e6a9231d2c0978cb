#pragma once
// The text of a fetched page as the program keeps it, in one place for the window and its test
// fake. A page's bytes are 8-bit characters; its text ends at the first NUL byte; CR LF, a lone
// CR and a lone LF each end a line; a line is seen at most MaxLineLength characters long.
//
// A page may be gigabytes long, so neither the evaluation nor the document view holds all of it:
// - the evaluation text is the page's first DocumentLineLimit lines, each cut after
//   MaxLineLength characters and keeping its own line end. Read by the line rules above, it gives
//   the same lines as the whole page, as far as the page layouts look (line 29 at most);
// - the shown text is the page's first ShownByteLimit bytes, each line cut after ShownLineLength
//   characters, followed by a note of the program's own when that is not the whole page.
// Both are built from the page fed in pieces, so the page is never held whole.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kel {

inline constexpr std::size_t MaxLineLength = 4096;
// The page layouts read lines 0 to 29; one more tells a page of exactly 30 lines from a longer one.
inline constexpr std::size_t DocumentLineLimit = 31;
inline constexpr std::size_t ShownByteLimit = 256 * 1024;
inline constexpr std::size_t ShownLineLength = 4096;

// The first CR, LF or NUL at or after p, or end.
const char* NextLineStop(const char* p, const char* end);

// A prefix of a page fed in pieces: the text up to its first NUL, at most maxLines lines and at
// most maxBytes bytes of the page, each line cut after maxLineLength characters (its line end
// kept).
class PagePrefix {
public:
    PagePrefix(std::size_t maxLines, std::size_t maxBytes, std::size_t maxLineLength);

    // Takes the next piece of the page. False once the prefix is complete: further pieces change
    // nothing.
    bool Feed(std::string_view piece);
    bool Complete() const { return Done; }

    const std::string& Text() const { return Out; }
    // Bytes of the page the prefix stands for (consumed so far, up to where it became complete).
    std::uint64_t Covered() const { return Consumed; }
    // A line was longer than maxLineLength.
    bool LinesCut() const { return Cut; }

private:
    std::size_t MaxLines, MaxBytes, MaxLineLen;
    std::string Out;
    std::uint64_t Consumed = 0;
    std::size_t Lines = 0;
    std::size_t LineLen = 0; // characters of the current line seen so far, capped at MaxLineLen
    bool PendingCr = false;  // the last byte was a CR that ended a line: an LF now joins it
    bool Cut = false;
    bool Done = false;
};

// What the fetch places in the document view for a page of text.
struct PageExcerpt {
    std::string Text;  // the evaluation text
    std::string Shown; // the shown text, with the note when the page is larger
};

// Builds a PageExcerpt from a page fed in pieces.
class PageExcerptBuilder {
public:
    PageExcerptBuilder();
    // False once both parts are complete: the rest of the page is not needed.
    bool Feed(std::string_view piece);
    // pageBytes: the size of the whole page; storedAs: the file that holds it ("" when none).
    PageExcerpt Finish(std::uint64_t pageBytes, const std::string& storedAs) const;

private:
    PagePrefix Eval;
    PagePrefix Shown;
};

// The excerpt of a page held whole (tests, tools).
PageExcerpt ExcerptOfPage(std::string_view page, const std::string& storedAs = "");

// The document view's content: the excerpt of a page, or the lines the fetch added.
class DocumentContent {
public:
    DocumentContent() = default;
    explicit DocumentContent(std::string_view initial);

    void Clear();
    // Replaces the content.
    void Load(PageExcerpt page);
    // Appends the line and a CR LF, after a CR LF of its own when the content does not end with
    // a line end.
    void AddLine(std::string_view line);

    // What the evaluation reads, and what the view shows.
    const std::string& Text() const { return TextPart; }
    const std::string& Shown() const { return ShownPart; }

private:
    std::string TextPart;
    std::string ShownPart;
};

} // namespace kel
