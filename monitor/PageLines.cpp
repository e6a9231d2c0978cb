#include "PageLines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

namespace {

bool IsStop(char c) {
    return c == '\n' || c == '\r' || c == '\0';
}

// The first CR, LF or NUL at or after p, or end. Pages can be megabytes long while the wanted
// lines may sit behind one huge line, so the bytes between stops are skipped a block at a time.
const char* NextStop(const char* p, const char* end) {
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

// Calls onLine(line) for each line in order until it returns false or the text ends.
template <typename OnLine> void ForEachLine(std::string_view page, OnLine onLine) {
    const char* pos = page.data();
    const char* const end = pos + page.size();
    while (pos != end) {
        const char* stop = NextStop(pos, end);
        const bool textEnds = stop == end || *stop == '\0';
        if (textEnds && stop == pos) {
            return; // the text ends right after a line end: no further line
        }
        const auto length = static_cast<std::size_t>(stop - pos);
        if (!onLine(std::string_view(pos, length < MaxLineLength ? length : MaxLineLength)) || textEnds) {
            return;
        }
        pos = (*stop == '\r' && stop + 1 != end && stop[1] == '\n') ? stop + 2 : stop + 1;
    }
}

} // namespace

std::vector<std::string_view> PageLines(std::string_view page, std::size_t maxLines) {
    std::vector<std::string_view> lines;
    if (maxLines == 0) {
        return lines;
    }
    lines.reserve(maxLines < 64 ? maxLines : 64);
    ForEachLine(page, [&](std::string_view line) {
        lines.push_back(line);
        return lines.size() < maxLines;
    });
    return lines;
}

std::string_view LineAt(const std::vector<std::string_view>& lines, std::size_t index) {
    return index < lines.size() ? lines[index] : std::string_view();
}

std::size_t CountPageLines(std::string_view page) {
    std::size_t count = 0;
    ForEachLine(page, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

} // namespace kel
