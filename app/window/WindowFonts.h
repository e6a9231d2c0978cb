#pragma once
// The windows' fonts. The design fonts are old Windows faces; where they are missing the
// nearest installed faces of similar width stand in. Sizes are in pixels (11 pixels = 8 points
// at 96 dots per inch), so that text keeps its place among the controls' pixel positions
// whatever the screen's font scaling.

#include <QFont>

namespace kel {

// "MS Sans Serif" 8: labels, edit boxes, buttons.
QFont WindowFont();
// "Courier New" 8, or the system's fixed-pitch font: the display log and the document view.
QFont FixedFont();

} // namespace kel
