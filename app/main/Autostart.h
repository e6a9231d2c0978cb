#pragma once
// Start at login: an entry in the desktop's autostart folder (XDG: $XDG_CONFIG_HOME/autostart, or
// ~/.config/autostart) that starts this program in this working folder. Off until the operator
// switches it on; switching it off removes the entry.

#include <filesystem>
#include <string>

namespace kel {

// The autostart folder's entry of the program ("<desktop id>.desktop").
std::filesystem::path AutostartEntryPath();

// The entry's text: the program, started in the folder. Both are quoted as the desktop entry
// format asks, so that no character of a path can change the command.
std::string AutostartEntryText(const std::string& program, const std::string& folder);

// An argument of a desktop entry's Exec line, quoted.
std::string QuoteExecArgument(const std::string& argument);

bool AutostartOn();
// Writes or removes the entry; "" or why it failed.
std::string SetAutostart(bool on, const std::string& program, const std::string& folder);

} // namespace kel
