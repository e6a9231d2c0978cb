#pragma once
// The operator's settings between "Wy3ini.txt" and the window and the monitor: the load fills
// them at the window's first show, the save gathers them at every close request.

#include "form/FormView.h"
#include "form/Seams.h"
#include "monitor/Monitor.h"
#include "settings/Settings.h"

#include <filesystem>

namespace kel {

// Fills the window and the monitor's working values from the stored values, in this order: size,
// position (centred on the primary screen by default), the request panel, the check interval,
// the trigger temperature, the sounding hours, the hour boxes, the monitor boxes, the source type,
// the creep box. The range-check error of a stored interval does not stop it: the remaining
// values are still applied, and the error is thrown at the end. Messages (invalid hours, the
// creep box's message) go through notices or the monitor as they do for the operator.
void ApplyStoredSettings(const StoredSettings& stored, FormView& view, Monitor& monitor, Notices& notices);

// The values a save stores: the window's and the monitor's current ones.
StoredSettings GatherStoredSettings(const FormView& view, const Monitor& monitor);

// ReadStoredSettings then ApplyStoredSettings. A file that exists but cannot be read throws
// PlatformError and nothing is applied (session.LoadFailed is set).
void LoadSettings(const std::filesystem::path& iniFile, FormView& view, Monitor& monitor, Notices& notices,
                  SettingsSession& session);

// GatherStoredSettings then WriteStoredSettings: false, touching nothing, when session.LoadFailed
// is set; throws PlatformError and leaves the file as it was when it cannot be read or written.
bool SaveSettings(const std::filesystem::path& iniFile, const FormView& view, const Monitor& monitor,
                  const SettingsSession& session);

} // namespace kel
