/*
 * Cuts a page read in pieces down to bounded prefixes. NextLineStop finds each CR, LF or NUL, and
 * PagePrefix copies bytes up to it under limits on lines, bytes and line length.
 * PageExcerptBuilder runs two such prefixes over the same pieces and adds a size note when the
 * shown part falls short of the page. DocumentContent keeps both texts and appends lines to each
 * in the same way.
 */
#include "PageText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

namespace {

bool IsStop(char c) {
    return c == '\n' || c == '\r' || c == '\0';
}

} // namespace

// Pages can be gigabytes long while the wanted lines may sit behind one huge line, so the bytes
// between stops are skipped a block at a time.
const char* NextLineStop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    auto stops = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                            _mm_cmpeq_epi8(v, nul));
    };
    // 64 bytes per round while no stop is near; the 16-byte loop below finds the exact one
    while (end - p >= 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(stops(p), stops(p + 16)), _mm_or_si128(stops(p + 32), stops(p + 48)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
        p += 64;
    }
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(stops(p));
        if (mask != 0) {
            // Bit i of the mask is set when byte i is a stop, so the lowest set bit marks the
            // first stop in these 16 bytes.
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end && !IsStop(*p)) {
        ++p;
    }
    return p;
}

PagePrefix::PagePrefix(std::size_t maxLines, std::size_t maxBytes, std::size_t maxLineLength)
    : MaxLines(maxLines), MaxBytes(maxBytes), MaxLineLen(maxLineLength) {
    // A zero limit leaves nothing to take, so the very first Feed returns false.
    Done = MaxLines == 0 || MaxBytes == 0;
}

bool PagePrefix::Feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p != end && !Done) {
        // This handles the byte after a line-ending CR. An LF joins that CR as one CR LF and is
        // not counted as a new line; any other byte is left for the next round. With maxLines 1
        // and pieces "ab\r" then "\ncd", the prefix becomes "ab\r\n" and completes on the second
        // piece.
        if (PendingCr) {
            PendingCr = false;
            if (*p == '\n' && Consumed < MaxBytes) {
                Out += '\n';
                ++Consumed;
                ++p;
            }
            if (Lines >= MaxLines || Consumed >= MaxBytes) {
                Done = true;
                break;
            }
            continue;
        }
        const char* stop = NextLineStop(p, end);
        auto run = static_cast<std::size_t>(stop - p);
        const std::uint64_t budget = MaxBytes - Consumed;
        const bool overBudget = run > budget;
        if (overBudget) {
            run = static_cast<std::size_t>(budget);
        }
        // LineLen never passes MaxLineLen, so room is never negative. Once a line is full, its
        // further bytes are skipped rather than copied.
        const std::size_t room = MaxLineLen - LineLen;
        const std::size_t keep = run < room ? run : room;
        if (keep < run) {
            Cut = true;
        }
        Out.append(p, keep);
        LineLen += keep;
        // The whole run counts as consumed, cut bytes included, so Covered tells how far into the
        // page the prefix reaches.
        Consumed += run;
        p += run;
        if (overBudget) {
            Done = true;
            break;
        }
        if (stop == end) {
            break; // the piece ends inside a line
        }
        // A NUL ends the text and is not copied. If the byte limit is reached exactly at a stop,
        // that stop is left out.
        if (*stop == '\0' || Consumed >= MaxBytes) {
            Done = true; // the text ends at a NUL byte, or the byte budget is spent
            break;
        }
        Out += *stop;
        PendingCr = *stop == '\r';
        ++Consumed;
        ++p;
        LineLen = 0;
        // After a CR the prefix is complete only once the next byte shows whether it is CR LF.
        if (++Lines >= MaxLines && !PendingCr) {
            Done = true;
        }
    }
    return !Done;
}

// The evaluation prefix is bounded by 31 lines and 4096 characters a line, with no byte limit. The
// shown prefix is bounded by 256 KiB and the same line length, with no line limit.
PageExcerptBuilder::PageExcerptBuilder()
    : Eval(DocumentLineLimit, std::numeric_limits<std::size_t>::max(), MaxLineLength),
      Shown(std::numeric_limits<std::size_t>::max(), ShownByteLimit, ShownLineLength) {}

bool PageExcerptBuilder::Feed(std::string_view piece) {
    // Both prefixes are fed before the results are combined, so a short-circuiting || cannot skip
    // the second Feed.
    const bool evalMore = Eval.Feed(piece);
    const bool shownMore = Shown.Feed(piece);
    return evalMore || shownMore;
}

PageExcerpt PageExcerptBuilder::Finish(std::uint64_t pageBytes, const std::string& storedAs) const {
    PageExcerpt page{Eval.Text(), Shown.Text()};
    // The note is left off only when the shown prefix covered every byte of the page and cut no
    // line.
    if (Shown.Covered() >= pageBytes && !Shown.LinesCut()) {
        return page;
    }
    if (!page.Shown.empty() && page.Shown.back() != '\n' && page.Shown.back() != '\r') {
        page.Shown += "\r\n";
    }
    page.Shown += "... page is " + std::to_string(pageBytes) + " bytes; the first " +
                  std::to_string(Shown.Covered()) + " are shown";
    if (Shown.LinesCut()) {
        page.Shown += ", lines cut after " + std::to_string(ShownLineLength) + " characters";
    }
    if (!storedAs.empty()) {
        page.Shown += "; the whole page is stored in '" + storedAs + "'";
    }
    return page;
}

PageExcerpt ExcerptOfPage(std::string_view page, const std::string& storedAs) {
    PageExcerptBuilder builder;
    builder.Feed(page);
    return builder.Finish(page.size(), storedAs);
}

DocumentContent::DocumentContent(std::string_view initial) : TextPart(initial), ShownPart(initial) {}

void DocumentContent::Clear() {
    TextPart.clear();
    ShownPart.clear();
}

void DocumentContent::Load(PageExcerpt page) {
    TextPart = std::move(page.Text);
    ShownPart = std::move(page.Shown);
}

void DocumentContent::AddLine(std::string_view line) {
    // Both parts get the same line, so the evaluation sees exactly what was added to the view. An
    // empty part takes the line with no leading CR LF.
    for (std::string* part : {&TextPart, &ShownPart}) {
        if (!part->empty() && part->back() != '\n' && part->back() != '\r') {
            *part += "\r\n";
        }
        *part += line;
        *part += "\r\n";
    }
}

} // namespace kel
