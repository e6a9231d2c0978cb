/*
 * Builds the main window's widgets from the design table and looks them up again by name. setupUi
 * walks kel::WindowDesign() in order and hands each entry to a maker for its kind; the makers set
 * the object name, geometry and design state. It files every widget under its name, and the named
 * ones also go into Controls for Widget(). It then binds the member pointers by object name, adds
 * the few settings the table does not carry, and links the tab chain. Labels made with
 * CaptionFit::Auto carry a property, and SetCaption reads it to resize them when their caption
 * changes.
 */
#include "HX27u1Ui.h"

#include "app/platform/QtText.h"
#include "WindowFonts.h"
#include "form/FormDesign.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Labels that size themselves to their caption; the others keep their design size.
const char* const AutoSizeProperty = "kelAutoSize";

// Design fits other than FixedCentred get left alignment. The property set here is what later lets
// SetCaption tell an auto-sized label from one with a fixed size.
QLabel* MakeLabel(QWidget* parent, const char* name, QRect r, const std::string& text, kel::CaptionFit fit) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // Captions show page text too: never read it as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment((fit == kel::CaptionFit::FixedCentred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    // Tall enough for the whole text with its descenders, whatever font stands in for the
    // design font (which was 13 pixels from ascent to descent).
    l->setGeometry(r.x(), r.y(), r.width(), std::max(r.height(), l->fontMetrics().height()));
    // This is set before the first caption so that SetCaption already gives an auto-sized label
    // the width of its design text.
    l->setProperty(AutoSizeProperty, fit == kel::CaptionFit::Auto);
    kel::SetCaption(l, kel::ToQ(text));
    return l;
}

// A line edit holding its design text; unnamed entries pass their table caption here.
QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect r, const std::string& text) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(r);
    e->setText(kel::ToQ(text));
    // setText leaves the cursor at the end, which would scroll a long text to its tail; this shows
    // its start instead.
    e->setCursorPosition(0);
    return e;
}

// A drop-down list filled with the design's items; an editable one also takes free text.
QComboBox* MakeCombo(QWidget* parent, const char* name, QRect r, const kel::ControlDesign& d, bool editable) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(r);
    c->setEditable(editable);
    if (editable) {
        // Typing into an editable list never adds the typed text as a new item.
        c->setInsertPolicy(QComboBox::NoInsert);
    }
    for (const auto& item : d.Items) {
        c->addItem(kel::ToQ(item));
    }
    // Every item shows without scrolling. An empty list still counts as one row.
    c->setMaxVisibleItems(std::max(1, c->count()));
    c->setCurrentIndex(d.ItemIndex);
    // The edit text is set last because choosing a current index in an editable list replaces its
    // text with that item's. The design's own text therefore wins over the item's.
    if (editable) {
        c->setEditText(kel::ToQ(d.Text));
    }
    return c;
}

// A caption set in a stand-in font may need a few pixels more than the design font did: the box
// then grows just enough to show it whole, on the side away from its tick box.
void FitCheckCaption(QCheckBox* b) {
    // For example, a sizeHint of 110 on a box 100 wide gives extra 10. Left to right, x stays put
    // and the width becomes 110. Right to left (caption on the left, tick on the right), x moves
    // 10 pixels left so the tick box stays where it was.
    const int extra = b->sizeHint().width() - b->width();
    if (extra > 0) {
        const int left = b->layoutDirection() == Qt::RightToLeft ? b->x() - extra : b->x();
        b->setGeometry(left, b->y(), b->width() + extra, b->height());
    }
}

// A tick box whose caption sits on the side that direction gives it. It is widened by
// FitCheckCaption after its geometry and caption are set.
QCheckBox* MakeCheck(QWidget* parent, const char* name, QRect r, const std::string& text, bool checked,
                     Qt::LayoutDirection direction) {
    auto* b = new QCheckBox(kel::ToQ(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setLayoutDirection(direction);
    // Its own background colour fills the whole box, as a shape's brush does.
    b->setBackgroundRole(QPalette::Window);
    b->setGeometry(r);
    b->setChecked(checked);
    FitCheckCaption(b);
    return b;
}

// A push button with its design caption and enabled state.
QPushButton* MakeButton(QWidget* parent, const char* name, QRect r, const std::string& text, bool enabled) {
    auto* b = new QPushButton(kel::ToQ(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(r);
    b->setEnabled(enabled);
    // Enter then goes only to the default button set in setupUi, not to whichever button has the
    // focus.
    b->setAutoDefault(false);
    return b;
}

// A filled rectangle without an outline.
QWidget* MakeShape(QWidget* parent, const char* name, QRect r) {
    auto* s = new QWidget(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setGeometry(r);
    s->setAutoFillBackground(true);
    return s;
}

// A raised panel with a one-pixel frame, used as a parent for other controls.
QFrame* MakePanel(QWidget* parent, const char* name, QRect r) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    p->setGeometry(r);
    return p;
}

// A multi-line text view in the fixed font. Lines never wrap and both scroll bars always show.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect r, const std::string& text) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setFont(kel::FixedFont());
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus on instead of typing a tab character, so the memos take their place in
    // the tab chain like any other control.
    m->setTabChangesFocus(true);
    m->setGeometry(r);
    m->setPlainText(kel::ToQ(text));
    return m;
}

// Returns null when the name was never made or when the widget is of another kind. The lines below
// use URLEdit, GetButton and the two hour lists without a check, so the design must hold those
// names with those kinds.
template <class T>
T* Find(const std::map<std::string, QWidget*>& made, const char* name) {
    const auto it = made.find(name);
    return it == made.end() ? nullptr : qobject_cast<T*>(it->second);
}

} // namespace

// Only the width follows the caption; the height stays as the design set it.
void kel::SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    if (label->property(AutoSizeProperty).toBool()) {
        label->resize(label->sizeHint().width(), label->height());
    }
}

// Each entry's parent is looked up in made, and made.at throws if that parent is not there yet.
// The design's order must therefore list every parent before its children. A named entry takes its
// caption, enabled flag, items, index and checked state from DesignOf. An unnamed entry uses the
// table's own caption and enabled flag and an empty ControlDesign.
void THX27f1Ui::setupUi(QWidget* form) {
    using kel::WidgetKind;
    std::map<std::string, QWidget*> made;
    for (const kel::WidgetDesign& w : kel::WindowDesign()) {
        QWidget* parent = w.Parent ? made.at(w.Parent) : form;
        const QRect r(w.Left, w.Top, w.Width, w.Height);
        const kel::ControlDesign& d = w.IsNamed ? kel::DesignOf(w.Named) : kel::ControlDesign{};
        const std::string caption = w.IsNamed ? d.Text : std::string(w.Caption);
        const bool enabled = w.IsNamed ? d.Enabled : w.Enabled;
        QWidget* widget = nullptr;
        switch (w.Kind) {
        case WidgetKind::Panel:
            widget = MakePanel(parent, w.Name, r);
            break;
        case WidgetKind::Label:
            widget = MakeLabel(parent, w.Name, r, caption, w.Fit);
            break;
        case WidgetKind::Edit:
            widget = MakeEdit(parent, w.Name, r, caption);
            break;
        case WidgetKind::Combo:
        case WidgetKind::EditableCombo:
            widget = MakeCombo(parent, w.Name, r, d, w.Kind == WidgetKind::EditableCombo);
            break;
        case WidgetKind::Check:
        case WidgetKind::CheckCaptionLeft:
            widget = MakeCheck(parent, w.Name, r, caption, d.Checked,
                               w.Kind == WidgetKind::CheckCaptionLeft ? Qt::RightToLeft : Qt::LeftToRight);
            break;
        case WidgetKind::Button:
            widget = MakeButton(parent, w.Name, r, caption, enabled);
            break;
        case WidgetKind::Shape:
            widget = MakeShape(parent, w.Name, r);
            break;
        case WidgetKind::Memo:
            widget = MakeMemo(parent, w.Name, r, caption);
            break;
        }
        // The widget is keyed by its object name, and a later entry with the same name replaces
        // the earlier one here.
        made[w.Name] = widget;
        if (w.IsNamed) {
            // Only named entries go into Controls, so Widget() returns null for the rest.
            Controls[w.Named] = widget;
        }
    }

    Panel1 = Find<QFrame>(made, "Panel1");
    Label1 = Find<QLabel>(made, "Label1");
    Label2 = Find<QLabel>(made, "Label2");
    Label3 = Find<QLabel>(made, "Label3");
    Label4 = Find<QLabel>(made, "Label4");
    Label5 = Find<QLabel>(made, "Label5");
    Label6 = Find<QLabel>(made, "Label6");
    Label7 = Find<QLabel>(made, "Label7");
    Label8 = Find<QLabel>(made, "Label8");
    Label9 = Find<QLabel>(made, "Label9");
    Label10 = Find<QLabel>(made, "Label10");
    laQaxadds = Find<QLabel>(made, "laQaxadds");
    laQaxadds2 = Find<QLabel>(made, "laQaxadds2");
    URLEdit = Find<QLineEdit>(made, "URLEdit");
    ProxyHostEdit = Find<QLineEdit>(made, "ProxyHostEdit");
    ProxyPortEdit = Find<QLineEdit>(made, "ProxyPortEdit");
    DataEdit = Find<QLineEdit>(made, "DataEdit");
    DateTimeEdit = Find<QLineEdit>(made, "DateTimeEdit");
    HttpVersionComboBox = Find<QComboBox>(made, "HttpVersionComboBox");
    Panel2 = Find<QFrame>(made, "Panel2");
    GetButton = Find<QPushButton>(made, "GetButton");
    HeadButton = Find<QPushButton>(made, "HeadButton");
    PostButton = Find<QPushButton>(made, "PostButton");
    AbortButton = Find<QPushButton>(made, "AbortButton");
    ParseButton = Find<QPushButton>(made, "ParseButton");
    PutButton = Find<QPushButton>(made, "PutButton");
    CloseButton = Find<QPushButton>(made, "CloseButton");
    ClearButton = Find<QPushButton>(made, "ClearButton");
    DisplayHeaderCheckBox = Find<QCheckBox>(made, "DisplayHeaderCheckBox");
    PostContentTypeEdit = Find<QLineEdit>(made, "PostContentTypeEdit");
    PanelQax = Find<QFrame>(made, "PanelQax");
    shVisualAlarmBell = Find<QWidget>(made, "shVisualAlarmBell");
    laTxtTriggerTture = Find<QLabel>(made, "laTxtTriggerTture");
    laAlarmState = Find<QLabel>(made, "laAlarmState");
    laAlarmLatchedState = Find<QLabel>(made, "laAlarmLatchedState");
    laLineFrmHTML = Find<QLabel>(made, "laLineFrmHTML");
    laMostRecentTture = Find<QLabel>(made, "laMostRecentTture");
    laTxtRefreshRate = Find<QLabel>(made, "laTxtRefreshRate");
    Label11 = Find<QLabel>(made, "Label11");
    laSuccessfulUpdates = Find<QLabel>(made, "laSuccessfulUpdates");
    Label12 = Find<QLabel>(made, "Label12");
    Label13 = Find<QLabel>(made, "Label13");
    Label14 = Find<QLabel>(made, "Label14");
    laAlrmStrtStop = Find<QLabel>(made, "laAlrmStrtStop");
    laTxtOnOff0Limit = Find<QLabel>(made, "laTxtOnOff0Limit");
    laOnOff0Limit = Find<QLabel>(made, "laOnOff0Limit");
    shTture0 = Find<QWidget>(made, "shTture0");
    shOnOff0 = Find<QWidget>(made, "shOnOff0");
    laOnOffLimitCreep = Find<QLabel>(made, "laOnOffLimitCreep");
    laTxtOnOff0Rding = Find<QLabel>(made, "laTxtOnOff0Rding");
    laOnOff0Rding = Find<QLabel>(made, "laOnOff0Rding");
    laSuccessfulUpdatesTSS = Find<QLabel>(made, "laSuccessfulUpdatesTSS");
    Label15 = Find<QLabel>(made, "Label15");
    laAlarmCausedBy = Find<QLabel>(made, "laAlarmCausedBy");
    laTxtAlrmCaused = Find<QLabel>(made, "laTxtAlrmCaused");
    Label16 = Find<QLabel>(made, "Label16");
    laDataFreshTestCap = Find<QLabel>(made, "laDataFreshTestCap");
    laDataFreshTest = Find<QLabel>(made, "laDataFreshTest");
    laSameDataSeenCount = Find<QLabel>(made, "laSameDataSeenCount");
    cbTture0 = Find<QCheckBox>(made, "cbTture0");
    cbOnOff0 = Find<QCheckBox>(made, "cbOnOff0");
    eTriggerTture = Find<QLineEdit>(made, "eTriggerTture");
    buAlarmOn = Find<QPushButton>(made, "buAlarmOn");
    buAlarmLatchClear = Find<QPushButton>(made, "buAlarmLatchClear");
    buCheckAndReport = Find<QPushButton>(made, "buCheckAndReport");
    eMinsBetweenFetches = Find<QLineEdit>(made, "eMinsBetweenFetches");
    Edit1 = Find<QLineEdit>(made, "Edit1");
    buTestBeep = Find<QPushButton>(made, "buTestBeep");
    eRaiseTriggerForDB = Find<QLineEdit>(made, "eRaiseTriggerForDB");
    cbAlrmSoundFrm = Find<QComboBox>(made, "cbAlrmSoundFrm");
    buQuit = Find<QPushButton>(made, "buQuit");
    cbAlrmSoundTo = Find<QComboBox>(made, "cbAlrmSoundTo");
    buHelp = Find<QPushButton>(made, "buHelp");
    eOnOff0LimitCreepPerMin = Find<QLineEdit>(made, "eOnOff0LimitCreepPerMin");
    buRaiseLimit = Find<QPushButton>(made, "buRaiseLimit");
    cbDataSourceType = Find<QComboBox>(made, "cbDataSourceType");
    DisplayMemo = Find<QPlainTextEdit>(made, "DisplayMemo");
    DocumentMemo = Find<QPlainTextEdit>(made, "DocumentMemo");

    // The tooltip shows the form a URL takes, with the optional user, password and port in
    // brackets.
    URLEdit->setToolTip(QStringLiteral("protocol://[user[:password]@]server[:port]/path"));
    // The window's default button; being disabled it is never pressed.
    GetButton->setDefault(true);
    // The hour lists are narrow: their drop-down shows the two digits in full.
    for (QComboBox* hours : {cbAlrmSoundFrm, cbAlrmSoundTo}) {
        // The width is measured in the list's own font, so it follows whatever font stands in for
        // the design font.
        hours->view()->setMinimumWidth(hours->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    }

    // Within each parent by its tab numbers; the window's own order is Panel1, DisplayMemo,
    // DocumentMemo. Disabled buttons are passed over by the focus chain.
    const std::vector<QWidget*> chain = {
        URLEdit, DataEdit, ProxyHostEdit, ProxyPortEdit, DateTimeEdit, HttpVersionComboBox,
        // Panel2
        GetButton, PostButton, HeadButton, AbortButton, CloseButton, PutButton, ClearButton, ParseButton,
        DisplayHeaderCheckBox, PostContentTypeEdit,
        // PanelQax
        eTriggerTture, buAlarmOn, buAlarmLatchClear, buCheckAndReport, eMinsBetweenFetches, Edit1, buTestBeep,
        eRaiseTriggerForDB, cbAlrmSoundFrm, buQuit, cbAlrmSoundTo, cbTture0, cbOnOff0, buHelp,
        eOnOff0LimitCreepPerMin, buRaiseLimit, cbDataSourceType,
        // below Panel1
        DisplayMemo, DocumentMemo};
    // Each call links a widget to the one before it, so n widgets take n-1 calls. The focus
    // crosses from one panel to the next in this list's order.
    for (size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

// Looks up a named control for the monitor's view; the result is null when the design never made
// that control.
QWidget* THX27f1Ui::Widget(kel::Ctl c) const {
    const auto it = Controls.find(c);
    return it == Controls.end() ? nullptr : it->second;
}
