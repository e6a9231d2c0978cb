#include "form/FormDesign.h"
#include "form/Legibility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using kel::Colour;
using kel::ContrastRatio;
using kel::Rgb;
using kel::ThemeColours;

namespace {

struct NamedTheme {
    const char* Name;
    ThemeColours Theme;
};

// The toolkit's own light palette, a common dark one, a mid-grey one, and a broken theme whose
// texts are as light as its button face (the window must still be readable).
const std::vector<NamedTheme>& Themes() {
    static const std::vector<NamedTheme> themes = {
        {"light", {{239, 239, 239}, {0, 0, 0}, {0, 0, 0}}},
        {"dark", {{49, 54, 59}, {252, 252, 252}, {252, 252, 252}}},
        {"mid grey", {{128, 128, 128}, {0, 0, 0}, {0, 0, 0}}},
        {"light with light texts", {{239, 239, 239}, {250, 250, 250}, {255, 255, 255}}},
    };
    return themes;
}

std::string Hex(Rgb c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.R, c.G, c.B);
    return s;
}

} // namespace

// Would catch a wrong luminance formula (channels not linearised, wrong weights, ratio upside down).
TEST(Legibility, ContrastRatiosOfKnownPairs) {
    struct Case {
        Rgb A, B;
        double Expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {0, 0, 0}, 21.0},
        {{255, 0, 0}, {0, 0, 0}, 5.25},
        {{0, 128, 0}, {255, 255, 255}, 5.14},
        {{255, 255, 0}, {0, 0, 0}, 19.56},
        {{0, 128, 128}, {255, 255, 255}, 4.77},
        {{255, 0, 0}, {255, 0, 0}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.A) + " on " + Hex(c.B));
        EXPECT_NEAR(ContrastRatio(c.A, c.B), c.Expected, 0.01);
    }
}

// Would catch a label of the monitor panel that some theme, some panel colour (the button face
// and both colours of the flashing) or some text colour the alarm gives it makes unreadable: every
// label of the design over every case, and every check box over each of its own colours. The
// lowest ratio found is printed.
TEST(Legibility, EveryPanelLabelIsLegibleOverEveryPanelColourInEveryTheme) {
    double lowest = 100;
    std::string lowestCase;
    const auto check = [&](const std::string& what, Rgb text, Rgb behind) {
        const double ratio = ContrastRatio(text, behind);
        EXPECT_GE(ratio, kel::LegibleContrast) << what << ": " << Hex(text) << " on " << Hex(behind);
        if (ratio < lowest) {
            lowest = ratio;
            lowestCase = what + ": " + Hex(text) + " on " + Hex(behind);
        }
    };
    int labels = 0;
    int checks = 0;
    for (const NamedTheme& t : Themes()) {
        for (const kel::WidgetDesign& w : kel::WindowDesign()) {
            if (w.Parent == nullptr || std::strcmp(w.Parent, "PanelQax") != 0) {
                continue;
            }
            if (w.Kind == kel::WidgetKind::Label) {
                labels += 1;
                const Colour design = w.IsNamed ? kel::DesignOf(w.Named).Font : Colour::WindowText;
                for (Colour panel : {Colour::ButtonFace, Colour::Red, Colour::Yellow}) {
                    const Rgb behind = kel::ColourValue(panel, t.Theme);
                    for (Colour font : {design, Colour::WindowText, Colour::Red, Colour::Green}) {
                        const kel::LabelLook look = kel::LegibleLabel(font, behind, t.Theme);
                        check(std::string(t.Name) + " " + w.Name, look.Text, look.Plate.value_or(behind));
                        if (font == Colour::Red || font == Colour::Green) {
                            // The alarm's own colours are kept exactly.
                            EXPECT_EQ(look.Text, kel::ColourValue(font, t.Theme)) << w.Name;
                        }
                    }
                }
            } else if (w.Kind == kel::WidgetKind::Check || w.Kind == kel::WidgetKind::CheckCaptionLeft) {
                checks += 1;
                for (Colour brush : {Colour::ButtonFace, Colour::Teal}) {
                    const Rgb behind = kel::ColourValue(brush, t.Theme);
                    check(std::string(t.Name) + " " + w.Name, kel::LegibleTextOver(behind, t.Theme), behind);
                }
            }
        }
    }
    EXPECT_GT(labels, 20);
    EXPECT_GT(checks, 0);
    std::printf("lowest contrast: %.2f:1 (%s)\n", lowest, lowestCase.c_str());
}

// Would catch the theme's own text colour overridden where it is legible (a dark theme's light
// text over its dark button face must stay as the theme has it).
TEST(Legibility, ThemeTextIsKeptWhereItIsLegible) {
    for (const NamedTheme& t : Themes()) {
        SCOPED_TRACE(t.Name);
        const Rgb text = kel::LegibleTextOver(t.Theme.ButtonFace, t.Theme);
        if (ContrastRatio(t.Theme.ButtonText, t.Theme.ButtonFace) >= kel::LegibleContrast) {
            EXPECT_EQ(text, t.Theme.ButtonText);
        } else {
            EXPECT_EQ(text, (Rgb{0, 0, 0}));
        }
    }
    // Over the flashing colours the dark theme's light text gives way to black.
    EXPECT_EQ(kel::LegibleTextOver({255, 0, 0}, Themes()[1].Theme), (Rgb{0, 0, 0}));
    EXPECT_EQ(kel::LegibleTextOver({255, 255, 0}, Themes()[1].Theme), (Rgb{0, 0, 0}));
}
