#pragma once
// The one rule for a mail address the program writes into an envelope and a header, where the
// channels' checks and the mail they compose both reach it.

#include <string_view>

namespace kel {

// An address fit for the envelope and the header: one "@" with something on both sides, no
// blanks, no controls, no angle brackets, commas, semicolons, backslashes or quotes.
bool PlainMailAddress(std::string_view address);

} // namespace kel
