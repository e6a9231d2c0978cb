#pragma once
// Names of the files the program keeps in its working directory. One source for each name:
// the settings load and save use it, and the page fetch refuses to store a document under it.

#include <array>
#include <string_view>

namespace kel {

// The settings file, read at the first show and written at every close.
inline constexpr const char* IniFileNameDefault = "Wy3ini.txt";

struct OwnFileName {
    std::string_view Name; // compared without regard to ASCII letter case
    std::string_view What; // for messages: "the settings file"
};

// Files of the program's own that a server-chosen document name may never replace.
inline constexpr std::array<OwnFileName, 1> OwnFileNames{{{IniFileNameDefault, "the settings file"}}};

} // namespace kel
