/*
 * Builds the windows' two fonts at a fixed pixel size. Both first register substitute families for
 * the design faces once per process, so font matching falls back to installed faces in the listed
 * order. The fixed font then checks the face it actually resolved. If that face is not
 * fixed-pitch, it uses the system's fixed font at the same size.
 */
#include "WindowFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace kel {

namespace {

constexpr int PixelSize = 11;

void AddSubstitutes() {
    // A function-local static runs its initializer once, even when several threads call at the
    // same time. The substitutions are global to QFont, so every later font with these family
    // names uses them.
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   QStringList{QStringLiteral("Microsoft Sans Serif"),
                                               QStringLiteral("Tahoma"), QStringLiteral("Arial"),
                                               QStringLiteral("Liberation Sans"),
                                               QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                                               QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(QStringLiteral("Courier New"),
                                   QStringList{QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                                               QStringLiteral("Nimbus Mono PS"),
                                               QStringLiteral("DejaVu Sans Mono")});
        return true;
    }();
    (void)done;
}

} // namespace

QFont WindowFont() {
    AddSubstitutes();
    QFont f(QStringLiteral("MS Sans Serif"));
    // The style hint guides matching when none of the named or substituted families is installed.
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(PixelSize);
    return f;
}

QFont FixedFont() {
    AddSubstitutes();
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(PixelSize);
    // QFontInfo reports the face matched on this system, not the one requested, so setFixedPitch
    // above cannot make a proportional face pass.
    if (!QFontInfo(f).fixedPitch()) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(PixelSize);
    }
    return f;
}

} // namespace kel
