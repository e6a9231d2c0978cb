#pragma once
// Fakes of the seams and of the main window for tests that need no screen.

#include "common/DateTime.h"
#include "form/FormDesign.h"
#include "form/FormView.h"
#include "form/Seams.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kel::test {

// A clock the test moves by hand.
class FakeClock : public Clock {
public:
    double Time = EncodeDateTime(2026, 12, 14, 12, 0, 0);
    double Now() const override { return Time; }
    int Hour() const override { return HourOf(Time); }
    void Set(int year, int month, int day, int hour, int minute, int second = 0) {
        Time = EncodeDateTime(year, month, day, hour, minute, second);
    }
    void AdvanceDays(double days) { Time += days; }
};

class RecordingSounder : public Sounder {
public:
    int Beeps = 0;
    void Beep() override { ++Beeps; }
};

class RecordingNotices : public Notices {
public:
    std::vector<std::string> Shown;  // notices in order
    std::vector<std::string> Errors; // error boxes in order
    std::function<void()> WhileShown; // runs inside a notice, as the window's events would
    void Notice(const std::string& text) override {
        Shown.push_back(text);
        if (WhileShown) {
            WhileShown();
        }
    }
    void ErrorBox(const std::string& message) override { Errors.push_back(message); }
};

// The main window as plain values, starting in its design state. Change and click events
// are raised through the handler maps, as the real window raises them.
class FakeFormView : public FormView {
public:
    struct State {
        std::string Text;
        std::vector<std::string> Items;
        int ItemIndex = -1;
        bool Enabled = true;
        bool Checked = false;
        int Interval = 0;
        int Restarts = 0; // countdown restarts of a timer
        Colour Font = Colour::WindowText;
        Colour Brush = Colour::ButtonFace;
    };

    FakeFormView();

    std::map<Ctl, std::function<void()>> OnChange; // edit box text changed
    std::map<Ctl, std::function<void()>> OnClick;  // check box state changed

    std::vector<std::string> DisplayLines;  // every line since the last clear, no cap
    std::vector<std::string> ErrMsgLines;
    DocumentContent Document; // the document view
    Bounds Window{346, 65, 666, 589};
    int ScreenW = 1024, ScreenH = 768;

    State& Of(Ctl c) { return Controls[c]; }
    const State& Of(Ctl c) const { return Controls.at(c); }
    // The operator typing into an editable combo box: the text changes, no item is selected.
    void TypeComboText(Ctl c, const std::string& text);

    std::string Text(Ctl c) const override;
    void SetText(Ctl c, const std::string& text) override;
    Colour FontColour(Ctl c) const override { return Of(c).Font; }
    void SetFontColour(Ctl c, Colour colour) override { Of(c).Font = colour; }
    Colour BrushColour(Ctl c) const override { return Of(c).Brush; }
    void SetBrushColour(Ctl c, Colour colour) override { Of(c).Brush = colour; }
    bool Enabled(Ctl c) const override { return Of(c).Enabled; }
    void SetEnabled(Ctl c, bool on) override;
    bool Checked(Ctl c) const override { return Of(c).Checked; }
    void SetChecked(Ctl c, bool on) override;
    int ItemIndex(Ctl c) const override { return Of(c).ItemIndex; }
    void SetItemIndex(Ctl c, int index) override;
    int Interval(Ctl c) const override { return Of(c).Interval; }
    void SetInterval(Ctl c, int ms) override;
    void AddDisplayLine(const std::string& line) override { DisplayLines.push_back(line); }
    void ClearDisplay() override { DisplayLines.clear(); }
    void ClearDocument() override { Document.Clear(); }
    void LoadDocument(const PageExcerpt& page) override { Document.Load(page); }
    void AddDocumentLine(const std::string& line) override { Document.AddLine(line); }
    std::string DocumentText() const override { return Document.Text(); }
    void AddErrMsgLine(const std::string& line) override { ErrMsgLines.push_back(line); }
    Bounds WindowBounds() const override { return Window; }
    void SetWindowBounds(const Bounds& b) override { Window = b; }
    int ScreenWidth() const override { return ScreenW; }
    int ScreenHeight() const override { return ScreenH; }

private:
    std::map<Ctl, State> Controls;
};

} // namespace kel::test
