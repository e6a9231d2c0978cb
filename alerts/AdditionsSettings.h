#pragma once
// Settings of the additions beside the window, in the settings file's section of their own,
// "[Kelvane]": Notifications (yes/no, default yes), ReadingsLog (yes/no, default yes) and
// ReadingsLogKeepMonths (1 to 1200, default 13). The window's own load and save leave the
// section alone.

#include "settings/IniFile.h"

#include <string>
#include <vector>

namespace kel::alerts {

inline constexpr const char* AdditionsSection = "Kelvane";

struct AdditionsSettings {
    bool Notifications = true;
    bool ReadingsLog = true;
    int ReadingsLogKeepMonths = 13;
    bool operator==(const AdditionsSettings&) const = default;
};

// The values in the file; a missing or empty key takes its default. A value that cannot be used
// takes the default too and adds a line saying so to problems.
AdditionsSettings ReadAdditionsSettings(const IniFile& ini, std::vector<std::string>& problems);

} // namespace kel::alerts
