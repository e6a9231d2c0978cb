#pragma once
// Legible text over the window's colours, in any desktop theme. The colours of the alarm are
// fixed (red, green, yellow, teal); the theme decides the button face and its text. Text is
// legible when its contrast ratio with what lies behind it is at least 4.5:1 (the usual rule for
// body text: relative luminance of sRGB colours, (L1 + 0.05) / (L2 + 0.05)).

#include "FormView.h"

#include <cstdint>
#include <optional>

namespace kel {

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr double LegibleContrast = 4.5;

double RelativeLuminance(Rgb c);
// From 1 (the same luminance) to 21 (black on white); the order of the two does not matter.
double ContrastRatio(Rgb a, Rgb b);

// What the theme gives: the button face (the window's and the panel's background) and the texts
// it draws on it.
struct ThemeColours {
    Rgb ButtonFace;
    Rgb ButtonText;
    Rgb WindowText;
};

// The colour itself: the fixed ones as they are, the button face and the window text as the
// theme has them.
Rgb ColourValue(Colour c, const ThemeColours& theme);

// The text colour for plain text over the background: the theme's own text where it is legible
// there, otherwise black or white, whichever stands out more.
Rgb LegibleTextOver(Rgb background, const ThemeColours& theme);

// How a label shows its text colour over what lies behind it. A label in the window text colour
// takes a text colour legible over that background and draws no background of its own. A label
// in a fixed colour (the red or green of the alarm's state) keeps that exact colour and sits on a
// plate of its own, black or white, whichever it is legible on, so that it reads the same over
// the button face of any theme and over both colours of the flashing panel (red text never lies
// on the red panel).
struct LabelLook {
    Rgb Text;
    std::optional<Rgb> Plate;
};
LabelLook LegibleLabel(Colour font, Rgb behind, const ThemeColours& theme);

} // namespace kel
