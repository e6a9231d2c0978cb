#pragma once
// Certificate fingerprints as an operator types and reads them.

#include <string>
#include <string_view>

namespace kel {

// A SHA-256 fingerprint typed as 64 hexadecimal digits in either letter case, optionally split by
// colons or blanks ("AB:CD:..."): its 32 bytes, or false when the text is not one.
bool ParseSha256Fingerprint(std::string_view text, std::string& bytes);

// Bytes as upper-case hexadecimal pairs joined by colons ("AB:CD:...").
std::string FormatFingerprint(std::string_view bytes);

} // namespace kel
