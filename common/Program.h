#pragma once
// The program's name and version, as the window, the tray, notifications and messages sent out
// give them. The version is the project's (set by the build, in Program.cpp).

namespace kel {

inline constexpr const char* ProgramName = "Kelvane";
// The installed desktop entry ("<id>.desktop") and the icon's name: the desktop's way of knowing
// the program (notifications name both).
inline constexpr const char* DesktopEntryId = "com.example.Kelvane";
extern const char* const ProgramVersion;

} // namespace kel
