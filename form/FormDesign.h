#pragma once
// The design-time state of the main window's named controls (before the creation step and
// the settings load), shared by the real window and the test fake so that both start alike.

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

} // namespace kel
