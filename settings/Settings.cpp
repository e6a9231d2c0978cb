/*
 * Maps three sections of the settings file onto StoredSettings and back. ReadStoredSettings
 * records in the shared SettingsSession whether the file could be read. WriteStoredSettings checks
 * that flag, so a run's saves depend on the load at the first show having run first. A save starts
 * from the file as it is on disk and overwrites only its own keys, so other sections and unknown
 * keys survive.
 */
#include "Settings.h"

#include "IniFile.h"
#include "common/PlatformError.h"
#include "common/Text.h"

namespace kel {

namespace {

constexpr const char* SecWindowMain = "WindowMain";
constexpr const char* SecData = "Data";
constexpr const char* SecQaxAdded = "QaxAdded";

// A monitor box is ticked unless its stored text says "no" in any letter case.
bool Ticked(const std::string& stored) {
    // UpperAscii folds only ASCII letters: "no", "No" and "nO" give false, while "", "yes" or "0"
    // give true.
    return UpperAscii(stored) != "NO";
}

} // namespace

StoredSettings ReadStoredSettings(const std::filesystem::path& iniFile, SettingsSession& session) {
    // Temporary files of a save that was killed before its rename go first.
    IniFile::RemoveStaleTempFiles(iniFile);

    IniFile ini;
    try {
        ini = IniFile::ReadFile(iniFile);
    } catch (const PlatformError&) {
        // The flag is set before the rethrow, so the caller still sees the error and every later
        // save of this run returns false.
        session.LoadFailed = true;
        throw;
    }
    // A successful reload clears a failure left from an earlier load, so saves work again.
    session.LoadFailed = false;

    StoredSettings s;
    // An absent or non-numeric value leaves these optionals empty, and the window keeps its
    // current bounds.
    s.Width = ini.ReadIntegerValue(SecWindowMain, "Width");
    s.Height = ini.ReadIntegerValue(SecWindowMain, "Height");
    s.Top = ini.ReadIntegerValue(SecWindowMain, "Top");
    s.Left = ini.ReadIntegerValue(SecWindowMain, "Left");

    // Each existing field value is passed as the fallback, so a missing key keeps the default from
    // StoredSettings.
    s.URL = ini.ReadString(SecData, "URL", s.URL);
    s.ProxyHost = ini.ReadString(SecData, "ProxyHost", s.ProxyHost);
    s.ProxyPort = ini.ReadString(SecData, "ProxyPort", s.ProxyPort);
    s.Data = ini.ReadString(SecData, "Data", s.Data);
    s.DateTime = ini.ReadString(SecData, "DateTime", s.DateTime);
    s.PostContentType = ini.ReadString(SecData, "PostContentType", s.PostContentType);
    s.HttpVer = ini.ReadInteger(SecData, "HttpVer", s.HttpVer);
    s.DisplayHeader = ini.ReadInteger(SecData, "DisplayHeader", s.DisplayHeader);

    // The stored key name differs from the field name; both the read and the write must use the
    // same key.
    s.CheckIntervalMinutes = ini.ReadInteger(SecQaxAdded, "CheckMerrowindIntMinutes", s.CheckIntervalMinutes);
    s.CauseAlarmTture = ini.ReadString(SecQaxAdded, "CauseAlarmTture", s.CauseAlarmTture);
    s.AlrmSoundFrmHr = ini.ReadInteger(SecQaxAdded, "AlrmSoundFrmHr", s.AlrmSoundFrmHr);
    s.AlrmSoundToHr = ini.ReadInteger(SecQaxAdded, "AlrmSoundToHr", s.AlrmSoundToHr);
    // The "yes" fallback means a box whose key is missing reads as ticked.
    s.MonitorTture0 = Ticked(ini.ReadString(SecQaxAdded, "MonitorTture0", "yes"));
    s.MonitorOnOff0 = Ticked(ini.ReadString(SecQaxAdded, "MonitorOnOff0", "yes"));
    s.DataSourceTypeIndex = ini.ReadIntegerValue(SecQaxAdded, "DataSourceTypeIndex");
    s.OnOff0LimitCreep = ini.ReadString(SecQaxAdded, "OnOff0LimitCreep", s.OnOff0LimitCreep);
    return s;
}

bool WriteStoredSettings(const std::filesystem::path& iniFile, const StoredSettings& s,
                         const SettingsSession& session) {
    if (session.LoadFailed) {
        return false;
    }
    // 1. The file as it is on disk now is the base: what other programs put into it stays.
    IniFile ini = IniFile::ReadFile(iniFile);

    // 2. Window bounds.
    ini.WriteString(SecWindowMain, "Qaxnote", "WindowMain section from Gorvel");
    // Empty bounds are skipped rather than written, so whatever the file already holds for that
    // key stays.
    const auto writeSet = [&ini](const char* key, const std::optional<int32_t>& v) {
        if (v) {
            ini.WriteInteger(SecWindowMain, key, *v);
        }
    };
    writeSet("Top", s.Top);
    writeSet("Left", s.Left);
    writeSet("Width", s.Width);
    writeSet("Height", s.Height);

    // 3. The request panel.
    ini.WriteString(SecData, "Qaxnote", "\"Data\" section from Gorvel");
    ini.WriteString(SecData, "URL", s.URL);
    ini.WriteString(SecData, "ProxyHost", s.ProxyHost);
    ini.WriteString(SecData, "ProxyPort", s.ProxyPort);
    ini.WriteString(SecData, "Data", s.Data);
    ini.WriteString(SecData, "DateTime", s.DateTime);
    ini.WriteInteger(SecData, "HttpVer", s.HttpVer);
    ini.WriteString(SecData, "PostContentType", s.PostContentType);
    ini.WriteInteger(SecData, "DisplayHeader", s.DisplayHeader);

    // 4. The monitor panel.
    ini.WriteInteger(SecQaxAdded, "CheckMerrowindIntMinutes", s.CheckIntervalMinutes);
    ini.WriteString(SecQaxAdded, "CauseAlarmTture", s.CauseAlarmTture);
    ini.WriteInteger(SecQaxAdded, "AlrmSoundFrmHr", s.AlrmSoundFrmHr);
    ini.WriteInteger(SecQaxAdded, "AlrmSoundToHr", s.AlrmSoundToHr);
    // The source type follows the same rule as the bounds: written only when set.
    if (s.DataSourceTypeIndex) {
        ini.WriteInteger(SecQaxAdded, "DataSourceTypeIndex", *s.DataSourceTypeIndex);
    }
    // "Yes"/"No" read back through Ticked, which ignores case.
    ini.WriteString(SecQaxAdded, "MonitorTture0", s.MonitorTture0 ? "Yes" : "No");
    ini.WriteString(SecQaxAdded, "MonitorOnOff0", s.MonitorOnOff0 ? "Yes" : "No");
    ini.WriteString(SecQaxAdded, "OnOff0LimitCreep", s.OnOff0LimitCreep);

    // 5. Write out.
    ini.WriteFile(iniFile);
    // True only after WriteFile returns; its PlatformError propagates to the caller.
    return true;
}

} // namespace kel
