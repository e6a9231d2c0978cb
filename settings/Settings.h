#pragma once
// Loading the operator's settings into the window at its first show, and saving them at
// every close request.

#include "common/FileNames.h"
#include "form/FormView.h"
#include "form/Seams.h"
#include "monitor/Monitor.h"

#include <filesystem>

namespace kel {

// What the load leaves for the saves of the same run. The window keeps one for the whole run
// and hands it to LoadSettings at the first show and to SaveSettings at every close.
struct SettingsSession {
    // The file existed but could not be read at the load, so the window holds its layout values
    // instead of the stored ones: the saves of this run leave the file alone rather than replace
    // every stored value with them.
    bool LoadFailed = false;
};

// Removes stale temporary files of killed saves (IniFile::RemoveStaleTempFiles), then reads the
// file and fills the window and the monitor's working values in the stated order.
// Throws PlatformError ("Cannot open file \"<full path>\". <system text>") when the file exists
// but cannot be read; nothing else is then loaded and session.LoadFailed is set. The range-check
// error of a stored interval does not stop the load: the remaining settings are still loaded,
// and the error is thrown at the end, after the release. Messages of the load (invalid hours, the
// creep box's message) go through notices or the monitor as they do for the operator.
void LoadSettings(const std::filesystem::path& iniFile, FormView& view, Monitor& monitor, Notices& notices,
                  SettingsSession& session);

// Reads the file as it is on disk now, writes the window's current values into it and replaces
// it safely. Returns false, touching nothing, when session.LoadFailed is set. Throws
// PlatformError ("Cannot open file ..." / "Cannot create file ...") and leaves the file as it
// was when it cannot be read or written; the caller then keeps the window open.
bool SaveSettings(const std::filesystem::path& iniFile, const FormView& view, const Monitor& monitor,
                  const SettingsSession& session);

} // namespace kel
