#include "Settings.h"

#include "IniFile.h"
#include "common/Convert.h"
#include "common/Text.h"

#include <cstdint>
#include <exception>

namespace kel {

namespace {

constexpr const char* SecWindowMain = "WindowMain";
constexpr const char* SecData = "Data";
constexpr const char* SecQaxAdded = "QaxAdded";

constexpr const char* InvalidHoursMessage =
    "The alarm mute values in your ini file were invalid and have been overridden, setting the alarm to "
    "un-muted all day and night.";

// (screen - window) div 2 in the window system's 32-bit arithmetic: truncates toward zero, and
// stored sizes at the ends of the 32-bit range cannot overflow the difference.
int32_t CentredOrigin(int screen, int window) {
    return static_cast<int32_t>((static_cast<int64_t>(screen) - static_cast<int64_t>(window)) / 2);
}

// A monitor box is ticked unless its stored text says "no" in any letter case.
bool Ticked(const std::string& stored) {
    return UpperAscii(stored) != "NO";
}

} // namespace

void LoadSettings(const std::filesystem::path& iniFile, FormView& view, Monitor& monitor, Notices& notices,
                  SettingsSession& session) {
    // Temporary files of a save that was killed before its rename go first.
    IniFile::RemoveStaleTempFiles(iniFile);

    // 1. Read the whole file.
    IniFile ini;
    try {
        ini = IniFile::ReadFile(iniFile);
    } catch (const PlatformError&) {
        session.LoadFailed = true;
        throw;
    }
    session.LoadFailed = false;

    // 2. Size, each read back as the window took it.
    Bounds b = view.WindowBounds();
    b.Width = ini.ReadInteger(SecWindowMain, "Width", b.Width);
    view.SetWindowBounds(b);
    b = view.WindowBounds();
    b.Height = ini.ReadInteger(SecWindowMain, "Height", b.Height);
    view.SetWindowBounds(b);

    // 3. Position, centred on the primary screen by default, with the size just set.
    b = view.WindowBounds();
    b.Top = ini.ReadInteger(SecWindowMain, "Top", CentredOrigin(view.ScreenHeight(), b.Height));
    view.SetWindowBounds(b);
    b = view.WindowBounds();
    b.Left = ini.ReadInteger(SecWindowMain, "Left", CentredOrigin(view.ScreenWidth(), b.Width));
    view.SetWindowBounds(b);

    // 4. The request panel.
    view.SetText(Ctl::URLEdit, ini.ReadString(SecData, "URL", ""));
    view.SetText(Ctl::ProxyHostEdit, ini.ReadString(SecData, "ProxyHost", ""));
    view.SetText(Ctl::ProxyPortEdit, ini.ReadString(SecData, "ProxyPort", "80"));
    view.SetText(Ctl::DataEdit, ini.ReadString(SecData, "Data", ""));
    view.SetText(Ctl::DateTimeEdit, ini.ReadString(SecData, "DateTime", ""));
    view.SetText(Ctl::PostContentTypeEdit, ini.ReadString(SecData, "PostContentType", "text/plain"));
    view.SetItemIndex(Ctl::HttpVersionComboBox, ini.ReadInteger(SecData, "HttpVer", 0));
    view.SetChecked(Ctl::DisplayHeaderCheckBox, (ini.ReadInteger(SecData, "DisplayHeader", 0) & 0xFF) != 0);

    // 5. The check interval. The working value and the box hold the stored number before the
    // timer is set, so that a range-check error leaves them as stored and the save keeps them.
    // The error does not end the load: the settings after it are loaded too (else the next
    // close would overwrite them with the layout's values), and it is raised at the end.
    std::exception_ptr intervalError;
    const int32_t minutes = ini.ReadInteger(SecQaxAdded, "CheckMerrowindIntMinutes", 15);
    monitor.State.MinsBetweenFetches = minutes;
    view.SetText(Ctl::eMinsBetweenFetches, IntToStr(minutes));
    try {
        monitor.SetCheckIntervalMinutes(minutes);
    } catch (const PlatformError&) {
        intervalError = std::current_exception();
    }

    // 6. The trigger temperature lives only as the box's text.
    view.SetText(Ctl::eTriggerTture, ini.ReadString(SecQaxAdded, "CauseAlarmTture", "40"));

    // 7. Sounding hours.
    monitor.State.AlrmSoundFrmHr = ini.ReadInteger(SecQaxAdded, "AlrmSoundFrmHr", 8);
    monitor.State.AlrmSoundToHr = ini.ReadInteger(SecQaxAdded, "AlrmSoundToHr", 18);
    if (!monitor.boAlrmSoundPeriodValuesOK()) {
        notices.Notice(InvalidHoursMessage);
        monitor.State.AlrmSoundFrmHr = 0;
        monitor.State.AlrmSoundToHr = 0;
    }

    // 8. The hour boxes' items are "00" to "24": the index is the hour.
    view.SetItemIndex(Ctl::cbAlrmSoundFrm, monitor.State.AlrmSoundFrmHr);
    view.SetItemIndex(Ctl::cbAlrmSoundTo, monitor.State.AlrmSoundToHr);

    // 9. Both monitor boxes unticked with their indicators refreshed, then 10. ticked again
    // unless stored as "no".
    view.SetChecked(Ctl::cbTture0, false);
    monitor.SetTture0Color();
    view.SetChecked(Ctl::cbOnOff0, false);
    monitor.SetOnOff0Color();
    if (Ticked(ini.ReadString(SecQaxAdded, "MonitorTture0", "yes"))) {
        view.SetChecked(Ctl::cbTture0, true);
    }
    if (Ticked(ini.ReadString(SecQaxAdded, "MonitorOnOff0", "yes"))) {
        view.SetChecked(Ctl::cbOnOff0, true);
    }

    // 11. Source type.
    view.SetItemIndex(Ctl::cbDataSourceType, ini.ReadInteger(SecQaxAdded, "DataSourceTypeIndex",
                                                             view.ItemIndex(Ctl::cbDataSourceType)));

    // 12. The creep box: a changed text runs the box's change handler through its event; the
    // handler runs once more here, so that the working creep follows the text even when it
    // equals the layout's.
    view.SetText(Ctl::eOnOff0LimitCreepPerMin, ini.ReadString(SecQaxAdded, "OnOff0LimitCreep", "0"));
    monitor.eOnOff0LimitCreepPerMinChange();

    // 13. Release: nothing is written.
    if (intervalError) {
        std::rethrow_exception(intervalError);
    }
}

bool SaveSettings(const std::filesystem::path& iniFile, const FormView& view, const Monitor& monitor,
                  const SettingsSession& session) {
    if (session.LoadFailed) {
        return false;
    }
    // 1. The file as it is on disk now is the base: what other programs put into it stays.
    IniFile ini = IniFile::ReadFile(iniFile);

    // 2. Window bounds.
    const Bounds b = view.WindowBounds();
    ini.WriteString(SecWindowMain, "Qaxnote", "WindowMain section from Gorvel");
    ini.WriteInteger(SecWindowMain, "Top", b.Top);
    ini.WriteInteger(SecWindowMain, "Left", b.Left);
    ini.WriteInteger(SecWindowMain, "Width", b.Width);
    ini.WriteInteger(SecWindowMain, "Height", b.Height);

    // 3. The request panel.
    ini.WriteString(SecData, "Qaxnote", "\"Data\" section from Gorvel");
    ini.WriteString(SecData, "URL", view.Text(Ctl::URLEdit));
    ini.WriteString(SecData, "ProxyHost", view.Text(Ctl::ProxyHostEdit));
    ini.WriteString(SecData, "ProxyPort", view.Text(Ctl::ProxyPortEdit));
    ini.WriteString(SecData, "Data", view.Text(Ctl::DataEdit));
    ini.WriteString(SecData, "DateTime", view.Text(Ctl::DateTimeEdit));
    ini.WriteInteger(SecData, "HttpVer", view.ItemIndex(Ctl::HttpVersionComboBox));
    ini.WriteString(SecData, "PostContentType", view.Text(Ctl::PostContentTypeEdit));
    ini.WriteInteger(SecData, "DisplayHeader", view.Checked(Ctl::DisplayHeaderCheckBox) ? 1 : 0);

    // 4. The monitor panel.
    ini.WriteInteger(SecQaxAdded, "CheckMerrowindIntMinutes", monitor.State.MinsBetweenFetches);
    ini.WriteString(SecQaxAdded, "CauseAlarmTture", view.Text(Ctl::eTriggerTture));
    ini.WriteInteger(SecQaxAdded, "AlrmSoundFrmHr", monitor.State.AlrmSoundFrmHr);
    ini.WriteInteger(SecQaxAdded, "AlrmSoundToHr", monitor.State.AlrmSoundToHr);
    ini.WriteInteger(SecQaxAdded, "DataSourceTypeIndex", view.ItemIndex(Ctl::cbDataSourceType));
    ini.WriteString(SecQaxAdded, "MonitorTture0", view.Checked(Ctl::cbTture0) ? "Yes" : "No");
    ini.WriteString(SecQaxAdded, "MonitorOnOff0", view.Checked(Ctl::cbOnOff0) ? "Yes" : "No");
    ini.WriteString(SecQaxAdded, "OnOff0LimitCreep", view.Text(Ctl::eOnOff0LimitCreepPerMin));

    // 5. Write out.
    ini.WriteFile(iniFile);
    return true;
}

} // namespace kel
