#pragma once
// The operator's settings as "Wy3ini.txt" stores them: read at the window's first show, written
// at every close request. Values only: the layer that owns the window and the monitor applies
// them (check/SettingsApply.h).

#include "common/FileNames.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kel {

// What the load leaves for the saves of the same run. The window keeps one for the whole run
// and hands it to the load at the first show and to the save at every close.
struct SettingsSession {
    // The file existed but could not be read at the load, so the window holds its layout values
    // instead of the stored ones: the saves of this run leave the file alone rather than replace
    // every stored value with them.
    bool LoadFailed = false;
};

// The stored values, each with its fixed default already applied where it has one. The window's
// bounds and the source type have no fixed default (the window's current value is the default):
// they are empty when the file holds no usable number for them.
struct StoredSettings {
    // [WindowMain]
    std::optional<int32_t> Width;
    std::optional<int32_t> Height;
    std::optional<int32_t> Top;
    std::optional<int32_t> Left;
    // [Data]
    std::string URL;
    std::string ProxyHost;
    std::string ProxyPort = "80";
    std::string Data;
    std::string DateTime;
    std::string PostContentType = "text/plain";
    int32_t HttpVer = 0;
    int32_t DisplayHeader = 0;
    // [QaxAdded]
    int32_t CheckIntervalMinutes = 15;
    std::string CauseAlarmTture = "40";
    int32_t AlrmSoundFrmHr = 8;
    int32_t AlrmSoundToHr = 18;
    bool MonitorTture0 = true;
    bool MonitorOnOff0 = true;
    std::optional<int32_t> DataSourceTypeIndex;
    std::string OnOff0LimitCreep = "0";
};

// Removes stale temporary files of killed saves (IniFile::RemoveStaleTempFiles), then reads the
// file. Throws PlatformError ("Cannot open file \"<full path>\". <system text>") when the file
// exists but cannot be read, and sets session.LoadFailed; clears it otherwise.
StoredSettings ReadStoredSettings(const std::filesystem::path& iniFile, SettingsSession& session);

// Reads the file as it is on disk now, writes the values into it (the bounds and the source type
// when set) and replaces it safely; what else the file holds stays. Returns false, touching
// nothing, when session.LoadFailed is set. Throws PlatformError ("Cannot open file ..." /
// "Cannot create file ...") and leaves the file as it was when it cannot be read or written.
bool WriteStoredSettings(const std::filesystem::path& iniFile, const StoredSettings& values,
                         const SettingsSession& session);

} // namespace kel
