#pragma once
// The name under which a response body is stored, derived from the requested address.

#include <string>
#include <string_view>

namespace kel {

// From the address's path: cut before the first "?"; "document.htm" when that is empty or ends
// with "/"; otherwise the part after the last "/", cut to 255 characters.
std::string DocNameFromUrl(std::string_view url);

// Everything after the name's last "." becomes ext; without a ".", "." and ext are appended.
std::string ReplaceExt(std::string_view name, std::string_view ext);

// Once the header is in and a body follows: a name with no "." or with the extension ".exe"
// (any letter case) served as exactly "text/html" gets the extension "htm".
std::string DocNameForContent(std::string_view name, std::string_view contentType);

} // namespace kel
