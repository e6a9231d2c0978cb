#pragma once
// A dark desktop theme's palette, as a dark Qt theme sets it: dark grey faces, near-white texts.

#include <QColor>
#include <QPalette>

namespace kel::test {

inline QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(49, 54, 59));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    dark.setColor(QPalette::AlternateBase, QColor(49, 54, 59));
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        dark.setColor(r, QColor(252, 252, 252));
    }
    return dark;
}

} // namespace kel::test
