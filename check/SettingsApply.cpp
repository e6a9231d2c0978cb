#include "check/SettingsApply.h"

#include "common/Convert.h"
#include "common/PlatformError.h"

#include <cstdint>
#include <exception>

namespace kel {

namespace {

constexpr const char* InvalidHoursMessage =
    "The alarm mute values in your ini file were invalid and have been overridden, setting the alarm to "
    "un-muted all day and night.";

// (screen - window) div 2 in the window system's 32-bit arithmetic: truncates toward zero, and
// stored sizes at the ends of the 32-bit range cannot overflow the difference.
int32_t CentredOrigin(int screen, int window) {
    return static_cast<int32_t>((static_cast<int64_t>(screen) - static_cast<int64_t>(window)) / 2);
}

} // namespace

void ApplyStoredSettings(const StoredSettings& s, FormView& view, Monitor& monitor, Notices& notices) {
    // 1. Size, each read back as the window took it.
    Bounds b = view.WindowBounds();
    b.Width = s.Width.value_or(b.Width);
    view.SetWindowBounds(b);
    b = view.WindowBounds();
    b.Height = s.Height.value_or(b.Height);
    view.SetWindowBounds(b);

    // 2. Position, centred on the primary screen by default, with the size just set.
    b = view.WindowBounds();
    b.Top = s.Top.value_or(CentredOrigin(view.ScreenHeight(), b.Height));
    view.SetWindowBounds(b);
    b = view.WindowBounds();
    b.Left = s.Left.value_or(CentredOrigin(view.ScreenWidth(), b.Width));
    view.SetWindowBounds(b);

    // 3. The request panel.
    view.SetText(Ctl::URLEdit, s.URL);
    view.SetText(Ctl::ProxyHostEdit, s.ProxyHost);
    view.SetText(Ctl::ProxyPortEdit, s.ProxyPort);
    view.SetText(Ctl::DataEdit, s.Data);
    view.SetText(Ctl::DateTimeEdit, s.DateTime);
    view.SetText(Ctl::PostContentTypeEdit, s.PostContentType);
    view.SetItemIndex(Ctl::HttpVersionComboBox, s.HttpVer);
    view.SetChecked(Ctl::DisplayHeaderCheckBox, (s.DisplayHeader & 0xFF) != 0);

    // 4. The check interval. The working value and the box hold the stored number before the
    // timer is set, so that a range-check error leaves them as stored and the save keeps them.
    // The error does not end the load: the settings after it are applied too (else the next
    // close would overwrite them with the layout's values), and it is raised at the end.
    std::exception_ptr intervalError;
    monitor.State.MinsBetweenFetches = s.CheckIntervalMinutes;
    view.SetText(Ctl::eMinsBetweenFetches, IntToStr(s.CheckIntervalMinutes));
    try {
        monitor.SetCheckIntervalMinutes(s.CheckIntervalMinutes);
    } catch (const PlatformError&) {
        intervalError = std::current_exception();
    }

    // 5. The trigger temperature lives only as the box's text.
    view.SetText(Ctl::eTriggerTture, s.CauseAlarmTture);

    // 6. Sounding hours.
    monitor.State.AlrmSoundFrmHr = s.AlrmSoundFrmHr;
    monitor.State.AlrmSoundToHr = s.AlrmSoundToHr;
    if (!monitor.boAlrmSoundPeriodValuesOK()) {
        notices.Notice(InvalidHoursMessage);
        monitor.State.AlrmSoundFrmHr = 0;
        monitor.State.AlrmSoundToHr = 0;
    }

    // 7. The hour boxes' items are "00" to "24": the index is the hour.
    view.SetItemIndex(Ctl::cbAlrmSoundFrm, monitor.State.AlrmSoundFrmHr);
    view.SetItemIndex(Ctl::cbAlrmSoundTo, monitor.State.AlrmSoundToHr);

    // 8. Both monitor boxes unticked with their indicators refreshed, then 9. ticked again
    // unless stored as "no".
    view.SetChecked(Ctl::cbTture0, false);
    monitor.SetTture0Color();
    view.SetChecked(Ctl::cbOnOff0, false);
    monitor.SetOnOff0Color();
    if (s.MonitorTture0) {
        view.SetChecked(Ctl::cbTture0, true);
    }
    if (s.MonitorOnOff0) {
        view.SetChecked(Ctl::cbOnOff0, true);
    }

    // 10. Source type.
    view.SetItemIndex(Ctl::cbDataSourceType, s.DataSourceTypeIndex.value_or(view.ItemIndex(Ctl::cbDataSourceType)));

    // 11. The creep box: a changed text runs the box's change handler through its event; the
    // handler runs once more here, so that the working creep follows the text even when it
    // equals the layout's.
    view.SetText(Ctl::eOnOff0LimitCreepPerMin, s.OnOff0LimitCreep);
    monitor.eOnOff0LimitCreepPerMinChange();

    // 12. Release: nothing is written.
    if (intervalError) {
        std::rethrow_exception(intervalError);
    }
}

StoredSettings GatherStoredSettings(const FormView& view, const Monitor& monitor) {
    StoredSettings s;
    const Bounds b = view.WindowBounds();
    s.Top = b.Top;
    s.Left = b.Left;
    s.Width = b.Width;
    s.Height = b.Height;

    s.URL = view.Text(Ctl::URLEdit);
    s.ProxyHost = view.Text(Ctl::ProxyHostEdit);
    s.ProxyPort = view.Text(Ctl::ProxyPortEdit);
    s.Data = view.Text(Ctl::DataEdit);
    s.DateTime = view.Text(Ctl::DateTimeEdit);
    s.HttpVer = view.ItemIndex(Ctl::HttpVersionComboBox);
    s.PostContentType = view.Text(Ctl::PostContentTypeEdit);
    s.DisplayHeader = view.Checked(Ctl::DisplayHeaderCheckBox) ? 1 : 0;

    s.CheckIntervalMinutes = monitor.State.MinsBetweenFetches;
    s.CauseAlarmTture = view.Text(Ctl::eTriggerTture);
    s.AlrmSoundFrmHr = monitor.State.AlrmSoundFrmHr;
    s.AlrmSoundToHr = monitor.State.AlrmSoundToHr;
    s.DataSourceTypeIndex = view.ItemIndex(Ctl::cbDataSourceType);
    s.MonitorTture0 = view.Checked(Ctl::cbTture0);
    s.MonitorOnOff0 = view.Checked(Ctl::cbOnOff0);
    s.OnOff0LimitCreep = view.Text(Ctl::eOnOff0LimitCreepPerMin);
    return s;
}

void LoadSettings(const std::filesystem::path& iniFile, FormView& view, Monitor& monitor, Notices& notices,
                  SettingsSession& session) {
    ApplyStoredSettings(ReadStoredSettings(iniFile, session), view, monitor, notices);
}

bool SaveSettings(const std::filesystem::path& iniFile, const FormView& view, const Monitor& monitor,
                  const SettingsSession& session) {
    if (session.LoadFailed) {
        return false;
    }
    return WriteStoredSettings(iniFile, GatherStoredSettings(view, monitor), session);
}

} // namespace kel
