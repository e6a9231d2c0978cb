#pragma once
// The main window's design: every widget's kind, parent, geometry and caption, from which the
// window creates them, and the design-time state of its named controls (before the creation step
// and the settings load), shared by the real window and the test fake so that both start alike.

#include "FormView.h"

#include <string>
#include <vector>

namespace kel {

struct ControlDesign {
    std::string Text;               // caption or text at design ("" for shapes and timers)
    std::vector<std::string> Items; // combo box items
    int ItemIndex = -1;
    bool Enabled = true; // buttons; timers: running
    bool Checked = false;
    int Interval = 0; // timers
    Colour Font = Colour::WindowText;
    Colour Brush = Colour::ButtonFace;
};

const ControlDesign& DesignOf(Ctl c);

// Every widget of the main window, in creation order (which is also stacking order within a
// parent): its kind, parent, design geometry and caption. A widget that is one of the named
// controls takes its caption, items, check state and enabled state from DesignOf.
enum class WidgetKind { Panel, Label, Edit, Combo, EditableCombo, Check, CheckCaptionLeft, Button, Shape, Memo };
// How a label's width follows its caption: sized to it, kept, or kept with the caption centred.
enum class CaptionFit { Auto, Fixed, FixedCentred };

struct WidgetDesign {
    const char* Name;
    WidgetKind Kind;
    const char* Parent; // nullptr: the window itself
    int Left, Top, Width, Height;
    const char* Caption; // unnamed widgets only
    bool Enabled = true; // unnamed widgets only
    CaptionFit Fit = CaptionFit::Auto;
    bool IsNamed = false;
    Ctl Named = Ctl::URLEdit; // when IsNamed
};

const std::vector<WidgetDesign>& WindowDesign();

} // namespace kel
