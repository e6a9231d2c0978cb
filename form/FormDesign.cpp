/*
 * Holds the main window's design in two tables built on first use. One gives each named control
 * its starting text, items, check, enabled and timer state; the other lists every widget with its
 * kind, parent name, geometry and caption. MakeDesign and MakeWindowDesign fill them once, on the
 * first call to DesignOf or WindowDesign, and both stay read-only afterwards. A named WidgetDesign
 * carries no caption of its own; its caption and state come from DesignOf for its Ctl. Widgets
 * refer to their parent by name, so a parent's Name and the strings pointing at it must agree.
 */
#include "FormDesign.h"

#include <map>

namespace kel {

namespace {

// Gives the 25 hour texts "00" to "24", two digits each: 7 becomes "07", while 10 and up are left
// as they are.
std::vector<std::string> HourItems() {
    std::vector<std::string> items;
    for (int h = 0; h <= 24; ++h) {
        items.push_back((h < 10 ? "0" : "") + std::to_string(h));
    }
    return items;
}

std::map<Ctl, ControlDesign> MakeDesign() {
    std::map<Ctl, ControlDesign> d;
    // operator[] creates a default ControlDesign the first time a control is named, so text() and
    // the later field assignments all build up the same entry, in any order.
    auto text = [&](Ctl c, const char* t) { d[c].Text = t; };
    text(Ctl::URLEdit, "http://www.example.com");
    text(Ctl::ProxyHostEdit, "ProxyHostEdit");
    text(Ctl::ProxyPortEdit, "ProxyPortEdit");
    text(Ctl::DataEdit, "DataEdit");
    text(Ctl::DateTimeEdit, "DateTimeEdit");
    // Items are set without ItemIndex, which stays at its default of -1.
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
    // The explicit empty text still gives laDataFreshTest its own entry, whose value matches the
    // default.
    text(Ctl::laDataFreshTest, "");
    text(Ctl::laSameDataSeenCount, "laSameDataSeenCount");
    text(Ctl::cbTture0, "Monitor Ttture0");
    // Checked is set after text(); both write the same entry, so the order between them does not
    // matter.
    d[Ctl::cbTture0].Checked = true;
    text(Ctl::cbOnOff0, "Monitor OnOff0");
    d[Ctl::cbOnOff0].Checked = true;
    text(Ctl::eTriggerTture, "48");
    text(Ctl::buAlarmLatchClear, "Clear Alarm Latch");
    // The latch-clear button gets its caption above but starts disabled.
    d[Ctl::buAlarmLatchClear].Enabled = false;
    text(Ctl::eMinsBetweenFetches, "5");
    text(Ctl::eRaiseTriggerForDB, "0");
    // Each hour combo gets its own copy of the 25 items.
    d[Ctl::cbAlrmSoundFrm].Items = HourItems();
    d[Ctl::cbAlrmSoundTo].Items = HourItems();
    text(Ctl::eOnOff0LimitCreepPerMin, "9");
    // This editable combo gets both a text and items, and the text is not one of the items.
    text(Ctl::cbDataSourceType, "cbDataSourceType");
    d[Ctl::cbDataSourceType].Items = {"NK60", "Tessary"};
    // For timers, Enabled means running: the check timer starts running and the beep timer does
    // not.
    d[Ctl::tiTimeBetwChecks].Interval = 300000;
    d[Ctl::tiTimeBetwChecks].Enabled = true;
    d[Ctl::tiBetweenBeeps].Interval = 900;
    d[Ctl::tiBetweenBeeps].Enabled = false;
    // every shape, check box and label starts in its design colours (the defaults above)
    d[Ctl::shVisualAlarmBell];
    // A bare operator[] only inserts an all-default entry; DesignOf would hand back an equal
    // default for an absent control anyway.
    d[Ctl::shTture0];
    d[Ctl::shOnOff0];
    return d;
}

} // namespace

const ControlDesign& DesignOf(Ctl c) {
    // Both statics are built on the first call, with initialisation the language makes
    // thread-safe, and live for the rest of the program, so the returned reference stays valid. A
    // control with no entry gets the shared default: empty text, no items, enabled, unchecked,
    // WindowText on ButtonFace.
    static const std::map<Ctl, ControlDesign> design = MakeDesign();
    static const ControlDesign none;
    auto it = design.find(c);
    return it == design.end() ? none : it->second;
}

namespace {

using K = WidgetKind;
using F = CaptionFit;

// An unnamed widget: its caption and enabled state are given here, IsNamed is false, and Named is
// left at Ctl::URLEdit, which is read only when IsNamed is set.
WidgetDesign Plain(const char* name, K kind, const char* parent, int l, int t, int w, int h, const char* caption,
                   bool enabled = true, F fit = F::Auto) {
    return {name, kind, parent, l, t, w, h, caption, enabled, fit, false, Ctl::URLEdit};
}

// A named widget: Caption is null and Enabled is true, since both come from DesignOf for ctl; only
// the label fit can be chosen here.
WidgetDesign Named(const char* name, Ctl ctl, K kind, const char* parent, int l, int t, int w, int h,
                   F fit = F::Auto) {
    return {name, kind, parent, l, t, w, h, nullptr, true, fit, true, ctl};
}

std::vector<WidgetDesign> MakeWindowDesign() {
    // Widgets find their parent by these strings, so each must equal the Name of a Panel entry;
    // renaming a panel means changing both.
    const char* p1 = "Panel1";
    const char* p2 = "Panel2";
    const char* q = "PanelQax";
    // Each parent appears in the list before the widgets that name it. Panel2 sits at left 546
    // with width 111, ending at 657 inside Panel1's 658. All eight of Panel2's buttons are passed
    // enabled false. The bell's Top of -7 starts it 7 above PanelQax's top. The memos start at
    // 377, Panel1's height, and at 466, which is 377 plus the first memo's 89.
    return {
        // the request panel
        Plain("Panel1", K::Panel, nullptr, 0, 0, 658, 377, ""),
        Plain("Label1", K::Label, p1, 8, 11, 22, 13, "URL"),
        Plain("Label2", K::Label, p1, 8, 59, 26, 13, "Proxy"),
        Plain("Label3", K::Label, p1, 8, 35, 23, 13, "Data"),
        Plain("Label4", K::Label, p1, 8, 83, 124, 13, "Modified Since Date/Time"),
        Plain("Label5", K::Label, p1, 136, 66, 19, 13, "Port"),
        Plain("Label6", K::Label, p1, 136, 54, 26, 13, "Proxy"),
        Plain("Label7", K::Label, p1, 244, 66, 35, 13, "Version"),
        Plain("Label8", K::Label, p1, 244, 54, 20, 13, "Http"),
        Plain("Label9", K::Label, p1, 375, 54, 48, 13, "Post / Put"),
        Plain("Label10", K::Label, p1, 374, 65, 64, 13, "Content-Type"),
        Plain("laQaxadds", K::Label, p1, 400, 8, 101, 13, "Qax additions to form"),
        Plain("laQaxadds2", K::Label, p1, 400, 24, 106, 13, "restricted to PanelQax"),
        Named("URLEdit", Ctl::URLEdit, K::Edit, p1, 40, 8, 329, 21),
        Named("ProxyHostEdit", Ctl::ProxyHostEdit, K::Edit, p1, 40, 56, 89, 21),
        Named("ProxyPortEdit", Ctl::ProxyPortEdit, K::Edit, p1, 168, 56, 65, 21),
        Named("DataEdit", Ctl::DataEdit, K::Edit, p1, 40, 32, 329, 21),
        Named("DateTimeEdit", Ctl::DateTimeEdit, K::Edit, p1, 136, 80, 97, 21),
        Named("HttpVersionComboBox", Ctl::HttpVersionComboBox, K::Combo, p1, 284, 56, 85, 21),
        Plain("Panel2", K::Panel, p1, 546, 1, 111, 375, ""),
        Plain("GetButton", K::Button, p2, 4, 8, 49, 21, "&Get", false),
        Plain("HeadButton", K::Button, p2, 4, 56, 49, 21, "&Head", false),
        Plain("PostButton", K::Button, p2, 4, 32, 49, 21, "&Post", false),
        Plain("AbortButton", K::Button, p2, 4, 80, 49, 21, "&Abort", false),
        Plain("ParseButton", K::Button, p2, 56, 80, 49, 21, "Par&se", false),
        Plain("PutButton", K::Button, p2, 56, 32, 49, 21, "P&ut", false),
        Plain("CloseButton", K::Button, p2, 56, 8, 49, 21, "&Close", false),
        Plain("ClearButton", K::Button, p2, 56, 56, 49, 21, "Clea&r", false),
        Named("DisplayHeaderCheckBox", Ctl::DisplayHeaderCheckBox, K::CheckCaptionLeft, p1, 272, 84, 97, 17),
        Named("PostContentTypeEdit", Ctl::PostContentTypeEdit, K::Edit, p1, 444, 56, 69, 21),
        Plain("PanelQax", K::Panel, p1, 8, 112, 641, 257, ""),
        // the monitor panel; the bell lies beneath everything else on it
        Named("shVisualAlarmBell", Ctl::shVisualAlarmBell, K::Shape, q, 8, -7, 625, 256),
        Plain("laTxtTriggerTture", K::Label, q, 16, 8, 97, 13, "Tture to cause alarm"),
        Named("laAlarmState", Ctl::laAlarmState, K::Label, q, 408, 8, 95, 13, F::FixedCentred),
        Named("laAlarmLatchedState", Ctl::laAlarmLatchedState, K::Label, q, 408, 24, 95, 13, F::FixedCentred),
        Named("laLineFrmHTML", Ctl::laLineFrmHTML, K::Label, q, 16, 208, 385, 13, F::Fixed),
        Named("laMostRecentTture", Ctl::laMostRecentTture, K::Label, q, 8, 88, 91, 13),
        Plain("laTxtRefreshRate", K::Label, q, 256, 8, 48, 13, "refrsh-min:"),
        Plain("Label11", K::Label, q, 232, 136, 194, 13, "To go here: Time (local) last update done"),
        Named("laSuccessfulUpdates", Ctl::laSuccessfulUpdates, K::Label, q, 16, 136, 100, 13),
        Plain("Label12", K::Label, q, 16, 112, 67, 13, "For tmp notes:"),
        Plain("Label13", K::Label, q, 512, 96, 85, 13, "Raise trigger by...."),
        Plain("Label14", K::Label, q, 512, 80, 51, 13, "For debug:"),
        Plain("laAlrmStrtStop", K::Label, q, 528, 8, 97, 13, "laAlrmStrtStop", true, F::FixedCentred),
        Plain("laTxtOnOff0Limit", K::Label, q, 128, 56, 73, 13, "DynLim-IN HLP"),
        Named("laOnOff0Limit", Ctl::laOnOff0Limit, K::Label, q, 232, 56, 63, 13),
        Named("shTture0", Ctl::shTture0, K::Shape, q, 7, 41, 15, 15),
        Named("shOnOff0", Ctl::shOnOff0, K::Shape, q, 7, 57, 15, 15),
        Plain("laOnOffLimitCreep", K::Label, q, 128, 72, 70, 13, "LimCre-IN HLP"),
        Plain("laTxtOnOff0Rding", K::Label, q, 128, 40, 70, 13, "Reading-IN LP"),
        Named("laOnOff0Rding", Ctl::laOnOff0Rding, K::Label, q, 232, 40, 70, 13),
        Named("laSuccessfulUpdatesTSS", Ctl::laSuccessfulUpdatesTSS, K::Label, q, 16, 152, 121, 13),
        Plain("Label15", K::Label, q, 16, 192, 249, 13, "Most recent harvest from remote premises Merrowind:"),
        Named("laAlarmCausedBy", Ctl::laAlarmCausedBy, K::Label, q, 408, 56, 95, 13, F::FixedCentred),
        Named("laTxtAlrmCaused", Ctl::laTxtAlrmCaused, K::Label, q, 408, 40, 95, 13, F::FixedCentred),
        Plain("Label16", K::Label, q, 184, 152, 104, 13, "Alarm will sound if >  4"),
        Plain("laDataFreshTestCap", K::Label, q, 16, 224, 220, 13, "Most recent data on line testing data freshness"),
        Named("laDataFreshTest", Ctl::laDataFreshTest, K::Label, q, 16, 240, 337, 13, F::Fixed),
        Named("laSameDataSeenCount", Ctl::laSameDataSeenCount, K::Label, q, 16, 168, 111, 13),
        Named("cbTture0", Ctl::cbTture0, K::Check, q, 24, 40, 89, 17),
        Named("cbOnOff0", Ctl::cbOnOff0, K::Check, q, 24, 56, 89, 17),
        Named("eTriggerTture", Ctl::eTriggerTture, K::Edit, q, 128, 8, 41, 21),
        Plain("buAlarmOn", K::Button, q, 400, 168, 139, 25, "AlarmOn-for testing"),
        Named("buAlarmLatchClear", Ctl::buAlarmLatchClear, K::Button, q, 408, 80, 97, 25),
        Plain("buCheckAndReport", K::Button, q, 504, 136, 129, 25, "buCheckAndReport"),
        Named("eMinsBetweenFetches", Ctl::eMinsBetweenFetches, K::Edit, q, 312, 8, 33, 21),
        Plain("Edit1", K::Edit, q, 88, 112, 385, 21, ""),
        Plain("buTestBeep", K::Button, q, 536, 48, 75, 25, "buTestBeep"),
        Named("eRaiseTriggerForDB", Ctl::eRaiseTriggerForDB, K::Edit, q, 552, 112, 41, 21),
        Named("cbAlrmSoundFrm", Ctl::cbAlrmSoundFrm, K::Combo, q, 528, 24, 41, 21),
        Plain("buQuit", K::Button, q, 560, 202, 75, 25, "&Quit"),
        Named("cbAlrmSoundTo", Ctl::cbAlrmSoundTo, K::Combo, q, 584, 24, 41, 21),
        Plain("buHelp", K::Button, q, 560, 168, 75, 25, "&Help"),
        Named("eOnOff0LimitCreepPerMin", Ctl::eOnOff0LimitCreepPerMin, K::Edit, q, 232, 72, 49, 21),
        Plain("buRaiseLimit", K::Button, q, 304, 50, 97, 25, "Raise to Previous"),
        Named("cbDataSourceType", Ctl::cbDataSourceType, K::EditableCombo, q, 424, 200, 113, 21),
        // below the request panel; the window lays these out to its size
        Plain("DisplayMemo", K::Memo, nullptr, 0, 377, 658, 89, "DisplayMemo"),
        Plain("DocumentMemo", K::Memo, nullptr, 0, 466, 658, 89, "DocumentMemo"),
    };
}

} // namespace

const std::vector<WidgetDesign>& WindowDesign() {
    // Built once on the first call. Because the order is also stacking order within a parent,
    // inserting an entry places it above every earlier sibling and below every later one.
    static const std::vector<WidgetDesign> design = MakeWindowDesign();
    return design;
}

} // namespace kel
