#include "PageLines.h"

namespace kel {

namespace {

// Calls onLine(line) for each line in order until it returns false or the text ends.
template <typename OnLine> void ForEachLine(std::string_view page, OnLine onLine) {
    const char* pos = page.data();
    const char* const end = pos + page.size();
    while (pos != end) {
        const char* stop = NextLineStop(pos, end);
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
