#include "FormAdapter.h"

#include "HX27uErrMsgs.h"
#include "OuterPlacer.h"
#include "app/platform/QtText.h"
#include "WindowTimer.h"
#include "form/FormDesign.h"
#include "form/Legibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cstdint>

using kel::Colour;
using kel::Ctl;

namespace {

// Every CR LF, lone CR and lone LF of the program's text ends a line of a text box.
QString AsLines(std::string_view ansi) {
    QString s = kel::ToQ(ansi);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

void SetBackground(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

kel::Rgb ToRgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

QColor FromRgb(kel::Rgb c) {
    return QColor(c.R, c.G, c.B);
}

void SetTextColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

} // namespace

THX27fFormAdapter::THX27fFormAdapter(THX27f1Ui& ui, QWidget& window) : Ui(ui), Window(window) {}

// ---------------------------------------------------------------------------------------------
// The error-messages window

void THX27fFormAdapter::AttachErrMsgs(THX27fErrMsgs* errMsgs) {
    ErrMsgs = errMsgs;
    if (ErrMsgs) {
        for (const auto& line : PendingErrLines) {
            ErrMsgs->AddLine(line);
        }
        PendingErrLines.clear();
    }
}

void THX27fFormAdapter::AddErrMsgLine(const std::string& line) {
    if (ErrMsgs) {
        ErrMsgs->AddLine(line);
    } else {
        PendingErrLines.push_back(line);
    }
}

// ---------------------------------------------------------------------------------------------
// kel::FormView

QColor THX27fFormAdapter::ToColor(Colour c) const {
    switch (c) {
    case Colour::Red:
        return QColor(255, 0, 0);
    case Colour::Yellow:
        return QColor(255, 255, 0);
    case Colour::Green:
        return QColor(0, 128, 0);
    case Colour::Teal:
        return QColor(0, 128, 128);
    case Colour::WindowText:
        return QApplication::palette().color(QPalette::WindowText);
    case Colour::ButtonFace:
        break;
    }
    return QApplication::palette().color(QPalette::Button);
}

std::string THX27fFormAdapter::Text(Ctl c) const {
    QWidget* w = Ui.Widget(c);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return kel::FromQ(l->text());
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return kel::FromQ(e->text());
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        return kel::FromQ(cb->currentText());
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return kel::FromQ(b->text());
    }
    return {};
}

void THX27fFormAdapter::SetText(Ctl c, const std::string& text) {
    QWidget* w = Ui.Widget(c);
    const QString q = kel::ToQ(text);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        kel::SetCaption(l, q);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // An equal text raises no change event.
        if (e->text() != q) {
            e->setText(q);
        }
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        if (cb->isEditable()) {
            cb->setEditText(q);
            DataSourceTyped = cb->currentIndex() < 0 || cb->itemText(cb->currentIndex()) != q;
        } else {
            cb->setCurrentIndex(cb->findText(q, Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(q);
    }
}

Colour THX27fFormAdapter::FontColour(Ctl c) const {
    const auto it = FontColours.find(c);
    return it == FontColours.end() ? kel::DesignOf(c).Font : it->second;
}

void THX27fFormAdapter::SetFontColour(Ctl c, Colour colour) {
    QWidget* w = Ui.Widget(c);
    if (!w) {
        return;
    }
    FontColours[c] = colour;
    if (auto* label = qobject_cast<QLabel*>(w); label && label->parentWidget() == Ui.PanelQax) {
        ShowPanelLabel(label, colour);
        return;
    }
    SetTextColour(w, ToColor(colour));
}

Colour THX27fFormAdapter::BrushColour(Ctl c) const {
    const auto it = BrushColours.find(c);
    return it == BrushColours.end() ? kel::DesignOf(c).Brush : it->second;
}

void THX27fFormAdapter::SetBrushColour(Ctl c, Colour colour) {
    QWidget* w = Ui.Widget(c);
    if (!w) {
        return;
    }
    BrushColours[c] = colour;
    SetBackground(w, ToColor(colour));
    if (qobject_cast<QCheckBox*>(w)) {
        // A check box's caption lies on its own colour; its tick keeps the theme's text colour,
        // drawn in the box's own white field.
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, FromRgb(kel::LegibleTextOver(ToRgb(ToColor(colour)), Theme())));
        w->setPalette(p);
    } else if (c == Ctl::shVisualAlarmBell) {
        ShowPanelTexts();
    }
}

kel::ThemeColours THX27fFormAdapter::Theme() const {
    const QPalette p = QApplication::palette();
    return {ToRgb(p.color(QPalette::Button)), ToRgb(p.color(QPalette::ButtonText)),
            ToRgb(p.color(QPalette::WindowText))};
}

void THX27fFormAdapter::ShowPanelLabel(QLabel* label, Colour font) {
    const kel::Rgb behind = ToRgb(ToColor(BrushColour(Ctl::shVisualAlarmBell)));
    const kel::LabelLook look = kel::LegibleLabel(font, behind, Theme());
    SetTextColour(label, FromRgb(look.Text));
    if (look.Plate) {
        QPalette p = label->palette();
        p.setColor(QPalette::Window, FromRgb(*look.Plate));
        label->setPalette(p);
    }
    label->setAutoFillBackground(look.Plate.has_value());
}

void THX27fFormAdapter::ShowPanelTexts() {
    if (!Ui.PanelQax) {
        return;
    }
    // The panel's own text colour reaches every label that has none of its own.
    const kel::Rgb behind = ToRgb(ToColor(BrushColour(Ctl::shVisualAlarmBell)));
    QPalette p = Ui.PanelQax->palette();
    p.setColor(QPalette::WindowText, FromRgb(kel::LegibleTextOver(behind, Theme())));
    Ui.PanelQax->setPalette(p);
    for (const auto& [c, colour] : FontColours) {
        if (auto* label = qobject_cast<QLabel*>(Ui.Widget(c)); label && label->parentWidget() == Ui.PanelQax) {
            ShowPanelLabel(label, colour);
        }
    }
}

void THX27fFormAdapter::ShowThemeColours() {
    // The window's background is the button face, with a text legible over it.
    QPalette p = Window.palette();
    const QPalette app = QApplication::palette();
    p.setColor(QPalette::Window, app.color(QPalette::Button));
    p.setColor(QPalette::WindowText, FromRgb(kel::LegibleTextOver(ToRgb(app.color(QPalette::Button)), Theme())));
    Window.setPalette(p);
    Window.setAutoFillBackground(true);
    for (const auto& [c, colour] : BrushColours) {
        SetBrushColour(c, colour);
    }
    ShowPanelTexts();
}

bool THX27fFormAdapter::Enabled(Ctl c) const {
    if (c == Ctl::tiTimeBetwChecks) {
        return tiTimeBetwChecks->Enabled();
    }
    if (c == Ctl::tiBetweenBeeps) {
        return tiBetweenBeeps->Enabled();
    }
    QWidget* w = Ui.Widget(c);
    return w && w->isEnabled();
}

void THX27fFormAdapter::SetEnabled(Ctl c, bool on) {
    if (c == Ctl::tiTimeBetwChecks) {
        tiTimeBetwChecks->SetEnabled(on);
    } else if (c == Ctl::tiBetweenBeeps) {
        tiBetweenBeeps->SetEnabled(on);
    } else if (QWidget* w = Ui.Widget(c)) {
        w->setEnabled(on);
    }
}

bool THX27fFormAdapter::Checked(Ctl c) const {
    auto* b = qobject_cast<QCheckBox*>(Ui.Widget(c));
    return b && b->isChecked();
}

void THX27fFormAdapter::SetChecked(Ctl c, bool on) {
    if (auto* b = qobject_cast<QCheckBox*>(Ui.Widget(c))) {
        // A change of state raises the click event (toggled); an equal state raises nothing.
        b->setChecked(on);
    }
}

int THX27fFormAdapter::ItemIndex(Ctl c) const {
    auto* cb = qobject_cast<QComboBox*>(Ui.Widget(c));
    if (!cb) {
        return -1;
    }
    if (cb == Ui.cbDataSourceType && DataSourceTyped) {
        return -1;
    }
    return cb->currentIndex();
}

void THX27fFormAdapter::SetItemIndex(Ctl c, int index) {
    auto* cb = qobject_cast<QComboBox*>(Ui.Widget(c));
    if (!cb) {
        return;
    }
    // Selecting by program raises no change event: the handlers listen to `activated` only.
    cb->setCurrentIndex(index >= 0 && index < cb->count() ? index : -1);
    if (cb == Ui.cbDataSourceType) {
        DataSourceTyped = false;
    }
}

int THX27fFormAdapter::Interval(Ctl c) const {
    if (c == Ctl::tiTimeBetwChecks) {
        return tiTimeBetwChecks->Interval();
    }
    if (c == Ctl::tiBetweenBeeps) {
        return tiBetweenBeeps->Interval();
    }
    return 0;
}

void THX27fFormAdapter::SetInterval(Ctl c, int ms) {
    if (c == Ctl::tiTimeBetwChecks) {
        tiTimeBetwChecks->SetInterval(ms);
    } else if (c == Ctl::tiBetweenBeeps) {
        tiBetweenBeeps->SetInterval(ms);
    }
}

int THX27fFormAdapter::DisplayLineCount() const {
    return DisplayHasLines ? Ui.DisplayMemo->document()->blockCount() : 0;
}

void THX27fFormAdapter::AddDisplayLine(const std::string& line) {
    Ui.DisplayMemo->setUpdatesEnabled(false);
    // Redrawing resumes and the new line is scrolled into view however the edit ends.
    struct Resume {
        THX27fFormAdapter& Form;
        ~Resume() {
            QPlainTextEdit* memo = Form.Ui.DisplayMemo;
            memo->setUpdatesEnabled(true);
            QTextCursor end = memo->textCursor();
            end.movePosition(QTextCursor::End);
            memo->setTextCursor(end);
            memo->ensureCursorVisible();
            // Scrolling to the caret can stop a line short of the end when the font's line
            // height is fractional: the log goes to the very end, and stays there while its
            // layout settles (see FollowDisplayEnd).
            Form.DisplayAtEnd = true;
            memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
            Form.Appending = false;
        }
    } resume{*this};
    Appending = true;

    QTextDocument* doc = Ui.DisplayMemo->document();
    while (DisplayLineCount() > 200) {
        QTextCursor first(doc->firstBlock());
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    // An empty log has no line yet: the first line goes into its one empty block.
    if (DisplayHasLines) {
        end.insertBlock();
    }
    end.insertText(AsLines(line));
    DisplayHasLines = true;
}

void THX27fFormAdapter::ClearDisplay() {
    Ui.DisplayMemo->clear();
    DisplayHasLines = false;
    DisplayAtEnd = true;
}

void THX27fFormAdapter::FollowDisplayEnd() {
    // The log's scroll range can change after an append, as its layout settles: when it is
    // first shown (a hidden log counts every line as a step), or when its viewport or font
    // changes. A log left at its end by the last append stays at its end until the operator
    // scrolls it or moves the caret.
    QScrollBar* bar = Ui.DisplayMemo->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, &Window, [this](int, int max) {
        if (DisplayAtEnd) {
            Ui.DisplayMemo->verticalScrollBar()->setValue(max);
        }
    });
    QObject::connect(bar, &QScrollBar::actionTriggered, &Window, [this] { DisplayAtEnd = false; });
    QObject::connect(Ui.DisplayMemo, &QPlainTextEdit::cursorPositionChanged, &Window, [this] {
        if (!Appending) {
            DisplayAtEnd = false;
        }
    });
}

void THX27fFormAdapter::ClearDocument() {
    Document.Clear();
    ShowDocument();
}

void THX27fFormAdapter::LoadDocument(const kel::PageExcerpt& page) {
    Document.Load(page);
    ShowDocument();
}

void THX27fFormAdapter::AddDocumentLine(const std::string& line) {
    Document.AddLine(line);
    ShowDocument();
}

std::string THX27fFormAdapter::DocumentText() const {
    return Document.Text();
}

// The view gets only the bounded shown text, so Qt's layout never meets a whole large page.
void THX27fFormAdapter::ShowDocument() {
    Ui.DocumentMemo->setPlainText(AsLines(Document.Shown()));
}

kel::Bounds THX27fFormAdapter::WindowBounds() const {
    const QRect r = Placer->Outer();
    return {r.x(), r.y(), r.width(), r.height()};
}

void THX27fFormAdapter::SetWindowBounds(const kel::Bounds& b) {
    // Bounds come from the settings file, which anyone may edit: the window is brought whole
    // onto the screen that holds its centre (the primary one when none does), no larger than
    // that screen's working area, so that a stored size cannot make a window of gigabytes and
    // a stored place cannot put it where nobody sees it. WindowBounds then reads what it got.
    const auto mid = [](int32_t from, int32_t size) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{from} + size / 2, INT_MIN, INT_MAX));
    };
    const QScreen* screen = QGuiApplication::screenAt(QPoint(mid(b.Left, b.Width), mid(b.Top, b.Height)));
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        // Without any screen there is nowhere to bring it: the window stays as it is.
        return;
    }
    const QRect area = screen->availableGeometry();
    const int w = std::clamp(b.Width, 1, std::max(1, area.width()));
    const int h = std::clamp(b.Height, 1, std::max(1, area.height()));
    Placer->SetOuter(QRect(std::clamp(b.Left, area.left(), std::max(area.left(), area.right() + 1 - w)),
                           std::clamp(b.Top, area.top(), std::max(area.top(), area.bottom() + 1 - h)), w, h));
}

int THX27fFormAdapter::ScreenWidth() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size().width() : 0;
}

int THX27fFormAdapter::ScreenHeight() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size().height() : 0;
}
