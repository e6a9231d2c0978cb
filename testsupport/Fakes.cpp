/*
 * Keeps one state record per control, seeded from the form's design, and changes it the way the
 * main window would. Text and check changes call the test's handlers only when the value really
 * changes. Choosing a combo item copies that item's text. Re-enabling a timer, or changing a
 * running timer's interval, counts as a countdown restart.
 */
#include "Fakes.h"

namespace kel::test {

FakeFormView::FakeFormView() {
    // Seeds each control numbered 0 through tiBetweenBeeps, so the const Of finds a state for
    // every one of them.
    for (int i = 0; i <= static_cast<int>(Ctl::tiBetweenBeeps); ++i) {
        const auto c = static_cast<Ctl>(i);
        const ControlDesign& d = DesignOf(c);
        State s;
        s.Text = d.Text;
        s.Items = d.Items;
        s.ItemIndex = d.ItemIndex;
        s.Enabled = d.Enabled;
        s.Checked = d.Checked;
        s.Interval = d.Interval;
        s.Font = d.Font;
        s.Brush = d.Brush;
        Controls[c] = s;
    }
}

std::string FakeFormView::Text(Ctl c) const {
    const State& s = Of(c);
    // A selected item wins over the stored text; after TypeComboText sets the index to -1, the
    // typed text shows.
    if (!s.Items.empty() && s.ItemIndex >= 0) {
        return s.Items[static_cast<size_t>(s.ItemIndex)];
    }
    return s.Text;
}

void FakeFormView::SetText(Ctl c, const std::string& text) {
    State& s = Of(c);
    // Setting the same text raises no change event.
    if (s.Text == text) {
        return;
    }
    s.Text = text;
    if (auto it = OnChange.find(c); it != OnChange.end() && it->second) {
        it->second();
    }
}

void FakeFormView::TypeComboText(Ctl c, const std::string& text) {
    State& s = Of(c);
    s.ItemIndex = -1;
    s.Text = text;
}

void FakeFormView::SetEnabled(Ctl c, bool on) {
    State& s = Of(c);
    // Only a switch from disabled to enabled counts as a restart; enabling a control that is
    // already enabled does not.
    if (on && !s.Enabled) {
        ++s.Restarts;
    }
    s.Enabled = on;
}

void FakeFormView::SetChecked(Ctl c, bool on) {
    State& s = Of(c);
    if (s.Checked == on) {
        return;
    }
    s.Checked = on;
    if (auto it = OnClick.find(c); it != OnClick.end() && it->second) {
        it->second();
    }
}

void FakeFormView::SetItemIndex(Ctl c, int index) {
    State& s = Of(c);
    // An index out of range, e.g. 5 with three items, clears the selection to -1 and leaves Text
    // as it was.
    s.ItemIndex = (index >= 0 && index < static_cast<int>(s.Items.size())) ? index : -1;
    if (s.ItemIndex >= 0) {
        s.Text = s.Items[static_cast<size_t>(s.ItemIndex)];
    }
}

void FakeFormView::SetInterval(Ctl c, int ms) {
    State& s = Of(c);
    if (s.Interval == ms) {
        return;
    }
    s.Interval = ms;
    // A changed interval restarts only a running timer.
    if (s.Enabled) {
        ++s.Restarts;
    }
}

} // namespace kel::test
