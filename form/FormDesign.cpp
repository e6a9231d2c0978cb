#include "FormDesign.h"

#include <map>

namespace kel {

namespace {

std::vector<std::string> HourItems() {
    std::vector<std::string> items;
    for (int h = 0; h <= 24; ++h) {
        items.push_back((h < 10 ? "0" : "") + std::to_string(h));
    }
    return items;
}

std::map<Ctl, ControlDesign> MakeDesign() {
    std::map<Ctl, ControlDesign> d;
    auto text = [&](Ctl c, const char* t) { d[c].Text = t; };
    text(Ctl::URLEdit, "http://www.example.com");
    text(Ctl::ProxyHostEdit, "ProxyHostEdit");
    text(Ctl::ProxyPortEdit, "ProxyPortEdit");
    text(Ctl::DataEdit, "DataEdit");
    text(Ctl::DateTimeEdit, "DateTimeEdit");
    d[Ctl::HttpVersionComboBox].Items = {"HTTP/1.0", "HTTP/1.1"};
    text(Ctl::DisplayHeaderCheckBox, "Display Header");
    text(Ctl::PostContentTypeEdit, "PostContentTypeEdit");
    text(Ctl::laAlarmState, "StateNotChecked");
    text(Ctl::laAlarmLatchedState, "- - -");
    text(Ctl::laLineFrmHTML, "laLineFrmHTML");
    text(Ctl::laMostRecentTture, "laMostRecentTture");
    text(Ctl::laSuccessfulUpdates, "laSuccessfulUpdates");
    text(Ctl::laOnOff0Limit, "laOnOff0Limit");
    text(Ctl::laOnOff0Rding, "laOnOff0Rding");
    text(Ctl::laSuccessfulUpdatesTSS, "laSuccessfulUpdatesTSS");
    text(Ctl::laAlarmCausedBy, "- - -");
    text(Ctl::laTxtAlrmCaused, "laTxtAlrmCaused");
    text(Ctl::laDataFreshTest, "");
    text(Ctl::laSameDataSeenCount, "laSameDataSeenCount");
    text(Ctl::cbTture0, "Monitor Ttture0");
    d[Ctl::cbTture0].Checked = true;
    text(Ctl::cbOnOff0, "Monitor OnOff0");
    d[Ctl::cbOnOff0].Checked = true;
    text(Ctl::eTriggerTture, "48");
    text(Ctl::buAlarmLatchClear, "Clear Alarm Latch");
    d[Ctl::buAlarmLatchClear].Enabled = false;
    text(Ctl::eMinsBetweenFetches, "5");
    text(Ctl::eRaiseTriggerForDB, "0");
    d[Ctl::cbAlrmSoundFrm].Items = HourItems();
    d[Ctl::cbAlrmSoundTo].Items = HourItems();
    text(Ctl::eOnOff0LimitCreepPerMin, "9");
    text(Ctl::cbDataSourceType, "cbDataSourceType");
    d[Ctl::cbDataSourceType].Items = {"NK60", "Tessary"};
    d[Ctl::tiTimeBetwChecks].Interval = 300000;
    d[Ctl::tiTimeBetwChecks].Enabled = true;
    d[Ctl::tiBetweenBeeps].Interval = 900;
    d[Ctl::tiBetweenBeeps].Enabled = false;
    // every shape, check box and label starts in its design colours (the defaults above)
    d[Ctl::shVisualAlarmBell];
    d[Ctl::shTture0];
    d[Ctl::shOnOff0];
    return d;
}

} // namespace

const ControlDesign& DesignOf(Ctl c) {
    static const std::map<Ctl, ControlDesign> design = MakeDesign();
    static const ControlDesign none;
    auto it = design.find(c);
    return it == design.end() ? none : it->second;
}

} // namespace kel
