#pragma once
// Loading the operator's settings into the window at its first show, and saving them at
// every close request.

#include "common/FormView.h"
#include "common/Seams.h"
#include "monitor/Monitor.h"

#include <filesystem>

namespace kel {

inline constexpr const char* IniFileNameDefault = "Wy3ini.txt";

// Reads the file and fills the window and the monitor's working values in the stated order.
// Throws PlatformError ("Cannot open file \"<full path>\". <system text>") when the file exists
// but cannot be read; the range-check error of the interval and the monitor's own messages
// come as they do for the operator.
void LoadSettings(const std::filesystem::path& iniFile, FormView& view, Monitor& monitor, Notices& notices);

// Reads the file as it is on disk now, writes the window's current values into it and
// replaces it safely. Throws PlatformError ("Cannot open file ..." / "Cannot create file ...")
// and leaves the file as it was when it cannot be read or written.
void SaveSettings(const std::filesystem::path& iniFile, const FormView& view, const Monitor& monitor);

} // namespace kel
