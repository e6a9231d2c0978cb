#pragma once
// The lines of a fetched page as the document view holds them: bytes are 8-bit characters, the
// text ends at the first NUL, CR LF, a lone CR and a lone LF each end a line, a final empty line
// is not counted, and a line is seen at most 4096 characters long.

#include "form/PageText.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace kel {

// Lines 0 .. maxLines-1 of the page as views into it (fewer when the page has fewer lines).
// Scans only as far as those lines reach, so a long page costs nothing past them.
std::vector<std::string_view> PageLines(std::string_view page, std::size_t maxLines);

// The line with that number, or an empty line when the number is at or past the end.
std::string_view LineAt(const std::vector<std::string_view>& lines, std::size_t index);

// The page's line count by the same rules (the whole page is scanned).
std::size_t CountPageLines(std::string_view page);

} // namespace kel
