#pragma once
// What the monitor, the fetch and the settings see of the main window: its controls by name,
// as plain 8-bit texts, flags and indexes. The real window maps these onto widgets; tests use
// FakeFormView. Only the operations that make sense for a control's kind are used on it.

#include "form/PageText.h"

#include <string>

namespace kel {

enum class Colour { ButtonFace, WindowText, Red, Yellow, Green, Teal };

enum class Ctl {
    // request panel
    URLEdit,
    ProxyHostEdit,
    ProxyPortEdit,
    DataEdit,
    DateTimeEdit,
    HttpVersionComboBox,
    DisplayHeaderCheckBox,
    PostContentTypeEdit,
    // monitor panel
    shVisualAlarmBell,
    laAlarmState,
    laAlarmLatchedState,
    laLineFrmHTML,
    laMostRecentTture,
    laSuccessfulUpdates,
    laOnOff0Limit,
    shTture0,
    shOnOff0,
    laOnOff0Rding,
    laSuccessfulUpdatesTSS,
    laAlarmCausedBy,
    laTxtAlrmCaused,
    laDataFreshTest,
    laSameDataSeenCount,
    cbTture0,
    cbOnOff0,
    eTriggerTture,
    buAlarmLatchClear,
    eMinsBetweenFetches,
    eRaiseTriggerForDB,
    cbAlrmSoundFrm,
    cbAlrmSoundTo,
    eOnOff0LimitCreepPerMin,
    cbDataSourceType,
    // timers
    tiTimeBetwChecks,
    tiBetweenBeeps,
};

struct Bounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const Bounds&) const = default;
};

class FormView {
public:
    virtual ~FormView() = default;

    // Caption of a label, text of an edit box or of an editable combo box.
    virtual std::string Text(Ctl c) const = 0;
    // An edit box raises its change event when the text differs from the old one.
    virtual void SetText(Ctl c, const std::string& text) = 0;

    virtual Colour FontColour(Ctl c) const = 0;
    virtual void SetFontColour(Ctl c, Colour colour) = 0;
    // Brush of a shape; background of a check box.
    virtual Colour BrushColour(Ctl c) const = 0;
    virtual void SetBrushColour(Ctl c, Colour colour) = 0;

    // Buttons: enabled. Timers: running.
    virtual bool Enabled(Ctl c) const = 0;
    virtual void SetEnabled(Ctl c, bool on) = 0;

    // Check boxes. A change of state by program raises the box's click event.
    virtual bool Checked(Ctl c) const = 0;
    virtual void SetChecked(Ctl c, bool on) = 0;

    // Combo boxes: -1 when no item is selected. An index outside the items selects none.
    // Selecting by program raises no change event.
    virtual int ItemIndex(Ctl c) const = 0;
    virtual void SetItemIndex(Ctl c, int index) = 0;

    // Timers. Interval 0 never fires; setting an equal interval does not restart the countdown,
    // a different one restarts it.
    virtual int Interval(Ctl c) const = 0;
    virtual void SetInterval(Ctl c, int ms) = 0;

    // The display log (DisplayMemo): at most 201 lines after an append.
    virtual void AddDisplayLine(const std::string& line) = 0;
    virtual void ClearDisplay() = 0;

    // The document view (DocumentMemo), holding a DocumentContent (form/PageText.h), whose
    // rules the window and the test fake share. LoadDocument replaces the content with the
    // excerpt of a page: the view shows its bounded shown text, and DocumentText, what the
    // evaluation reads, is its evaluation text (the page's first lines, each line cut as the
    // evaluation would cut it). AddDocumentLine appends the line and a CR LF to both.
    virtual void ClearDocument() = 0;
    virtual void LoadDocument(const PageExcerpt& page) = 0;
    virtual void AddDocumentLine(const std::string& line) = 0;
    virtual std::string DocumentText() const = 0;

    // A new last line of the error-messages window; the window is not brought forward.
    virtual void AddErrMsgLine(const std::string& line) = 0;

    // The main window's outer position and size, and the primary screen's size in pixels.
    virtual Bounds WindowBounds() const = 0;
    virtual void SetWindowBounds(const Bounds& b) = 0;
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
};

} // namespace kel
