/*
 * Computes sRGB relative luminance and the contrast ratio built on it, maps the form's named
 * colours to RGB through the theme, and picks text colours from them. LegibleLabel relies on
 * LegibleTextOver for theme-coloured labels, and on ColourValue and ContrastRatio for fixed
 * colours.
 */
#include "Legibility.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kel {

namespace {

// Undoes the sRGB transfer curve, which is linear below 0.04045 and a 2.4 power above it. For
// example, a channel of 10 gives 10/255 ≈ 0.0392, which is under 0.04045, so the result is
// 0.0392/12.92 ≈ 0.0030.
double Linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

constexpr Rgb Black{0, 0, 0};
constexpr Rgb White{255, 255, 255};

} // namespace

double RelativeLuminance(Rgb c) {
    return 0.2126 * Linear(c.R) + 0.7152 * Linear(c.G) + 0.0722 * Linear(c.B);
}

double ContrastRatio(Rgb a, Rgb b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ColourValue(Colour c, const ThemeColours& theme) {
    switch (c) {
    case Colour::Red:
        return {255, 0, 0};
    case Colour::Yellow:
        return {255, 255, 0};
    case Colour::Green:
        return {0, 128, 0};
    case Colour::Teal:
        return {0, 128, 128};
    case Colour::WindowText:
        return theme.WindowText;
    case Colour::ButtonFace:
        break;
    }
    return theme.ButtonFace;
}

Rgb LegibleTextOver(Rgb background, const ThemeColours& theme) {
    for (Rgb text : {theme.ButtonText, theme.WindowText}) {
        if (ContrastRatio(text, background) >= LegibleContrast) {
            return text;
        }
    }
    // When neither of the theme's texts reaches 4.5:1, the stronger of black and white is chosen;
    // a tie goes to black.
    return ContrastRatio(Black, background) >= ContrastRatio(White, background) ? Black : White;
}

LabelLook LegibleLabel(Colour font, Rgb behind, const ThemeColours& theme) {
    if (font == Colour::WindowText || font == Colour::ButtonFace) {
        return {LegibleTextOver(behind, theme), std::nullopt};
    }
    const Rgb text = ColourValue(font, theme);
    // Red text has luminance 0.2126. Against black it gives 0.2626/0.05 = 5.25, but against white
    // only 1.05/0.2626 ≈ 4.0, so it gets a black plate.
    return {text, ContrastRatio(text, Black) >= ContrastRatio(text, White) ? Black : White};
}

} // namespace kel
