#pragma once
// The program's name and version, as the window, the tray, notifications and messages sent out
// give them. The version is the project's (set by the build, in Program.cpp).

namespace kel {

inline constexpr const char* ProgramName = "Kelvane";
// How the desktop knows the program: the toolkit's application name (the window class, the tray
// item's id), the installed desktop entry ("<id>.desktop") and the icon's name (notifications name
// both).
inline constexpr const char* ApplicationName = "kelvane";
inline constexpr const char* DesktopEntryId = "kelvane";
extern const char* const ProgramVersion;

} // namespace kel
