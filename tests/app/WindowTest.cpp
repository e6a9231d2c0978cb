// The main window and the error-messages window, offscreen: layout, start-up, the display log,
// the close path, the help notice, the flashing panel and the FormView mapping onto widgets.
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/platform/MessageNotices.h"
#include "app/window/WindowTimer.h"
#include "form/Legibility.h"
#include "monitor/PageLines.h"

#include "settings/IniFile.h"
#include "testsupport/Fakes.h"
#include "testsupport/app/DarkPalette.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/TableResolver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kel::Colour;
using kel::Ctl;

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts(1);
    for (char ch : s) {
        if (ch == sep) {
            parts.emplace_back();
        } else {
            parts.back() += ch;
        }
    }
    return parts;
}

std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
        lines.push_back(b.text().toStdString());
    }
    return lines;
}

void Activate(QWidget* w) {
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(w, &activate);
    QCoreApplication::processEvents();
}

// Every test runs in a fresh working directory, so the settings file written at a close lands
// there and never in the source tree; the fetch is replaced by a counter.
class Window : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        MakeWindow();
        W->Monitor().GetHTML = [this] { ++Fetches; };
    }

    void TearDown() override { CloseWindow(); }

    // The program entry's show: first show, then (here by hand) the activation.
    void ShowAndActivate() {
        W->show();
        Activate(W.get());
    }

    QColor PixelOf(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

    int Fetches = 0;
};

// ---------------------------------------------------------------------------------------------
// Layout and creation

struct Placed {
    const char* Name;
    QRect Geometry; // width -1: the label sizes itself to its caption
    const char* Caption;
    bool Enabled;
};

std::string CaptionOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text().toStdString();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text().toStdString();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text().toStdString();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        return c->currentText().toStdString();
    }
    return {};
}

// Would catch a control that is misplaced, missized, misnamed, mis-captioned or wrongly enabled,
// including the captions the creation step replaces.
TEST_F(Window, ControlsSitWhereTheLayoutPutsThem) {
    const Placed table[] = {
        {"Label1", {8, 11, -1, 13}, "URL", true},
        {"Label4", {8, 83, -1, 13}, "Modified Since Date/Time", true},
        {"laQaxadds2", {400, 24, -1, 13}, "restricted to PanelQax", true},
        {"ProxyHostEdit", {40, 56, 89, 21}, "ProxyHostEdit", true},
        {"DateTimeEdit", {136, 80, 97, 21}, "DateTimeEdit", true},
        {"HttpVersionComboBox", {284, 56, 85, 21}, "", true},
        {"GetButton", {4, 8, 49, 21}, "&Get", false},
        {"ParseButton", {56, 80, 49, 21}, "Par&se", false},
        {"ClearButton", {56, 56, 49, 21}, "Clea&r", false},
        {"DisplayHeaderCheckBox", {-1, 84, -1, 17}, "Display Header", true},
        {"PanelQax", {8, 112, 641, 257}, "", true},
        {"shVisualAlarmBell", {8, -7, 625, 256}, "", true},
        {"laAlarmState", {408, 8, 95, 13}, "StateNotChecked", true},
        {"laLineFrmHTML", {16, 208, 385, 13}, "laLineFrmHTML", true},
        {"laTxtAlrmCaused", {408, 40, 95, 13}, "", true},
        {"laAlrmStrtStop", {528, 8, 97, 13}, "AlrmStrt/End 24 Hr", true},
        {"laTxtOnOff0Limit", {128, 56, -1, 13}, "OnOff0 dynamic limit", true},
        {"laTxtOnOff0Rding", {128, 40, -1, 13}, "Prev. OnOff0", true},
        {"laOnOffLimitCreep", {128, 72, -1, 13}, "OnOff0 limit creep", true},
        {"shTture0", {7, 41, 15, 15}, "", true},
        {"cbOnOff0", {24, 56, -1, 17}, "Monitor OnOff0", true},
        {"eTriggerTture", {128, 8, 41, 21}, "48", true},
        {"buAlarmOn", {400, 168, 139, 25}, "AlarmOn-for testing", true},
        {"buAlarmLatchClear", {408, 80, 97, 25}, "Clear Alarm Latch", false},
        {"buTestBeep", {536, 48, 75, 25}, "Test Beep", true},
        {"cbAlrmSoundTo", {584, 24, 41, 21}, "", true},
        {"buQuit", {560, 202, 75, 25}, "&Quit", true},
        {"buHelp", {560, 168, 75, 25}, "&Help", true},
        {"cbDataSourceType", {424, 200, 113, 21}, "NK60", true},
        {"DisplayMemo", {0, 377, 666, 89}, "DisplayMemo", true},
        {"DocumentMemo", {0, 466, 666, 123}, "", true},
    };
    for (const Placed& p : table) {
        SCOPED_TRACE(p.Name);
        auto* w = W->findChild<QWidget*>(QString::fromLatin1(p.Name));
        ASSERT_NE(w, nullptr);
        const QRect g = w->geometry();
        if (p.Geometry.left() >= 0) {
            EXPECT_EQ(g.left(), p.Geometry.left());
        }
        EXPECT_EQ(g.top(), p.Geometry.top());
        // A label is at least as tall as its font, so descenders are never cut.
        const int height = qobject_cast<QLabel*>(w) ? std::max(p.Geometry.height(), w->fontMetrics().height())
                                                    : p.Geometry.height();
        EXPECT_EQ(g.height(), height);
        if (p.Geometry.width() >= 0) {
            EXPECT_EQ(g.width(), p.Geometry.width());
        } else {
            EXPECT_GT(g.width(), 0);
        }
        if (!qobject_cast<QPlainTextEdit*>(w)) {
            EXPECT_EQ(CaptionOf(w), p.Caption);
        }
        EXPECT_EQ(w->isEnabled(), p.Enabled);
    }
    // Check boxes keep their design size unless the caption needs more; the caption-left box
    // grows to the left, so its tick box stays in line with the edit boxes above it.
    for (QCheckBox* b : {W->cbTture0, W->cbOnOff0}) {
        EXPECT_EQ(b->width(), std::max(89, b->sizeHint().width()));
    }
    const QRect header = W->DisplayHeaderCheckBox->geometry();
    EXPECT_EQ(header.width(), std::max(97, W->DisplayHeaderCheckBox->sizeHint().width()));
    EXPECT_EQ(header.left() + header.width(), 272 + 97);
    EXPECT_EQ(W->DisplayMemo->toPlainText().toStdString(), "DisplayMemo");
    EXPECT_EQ(W->DocumentMemo->toPlainText().toStdString(), "DocumentMemo");
    EXPECT_EQ(W->URLEdit->toolTip().toStdString(), "protocol://[user[:password]@]server[:port]/path");
    EXPECT_EQ(W->cbAlrmSoundFrm->count(), 25);
    EXPECT_EQ(W->cbAlrmSoundFrm->itemText(24).toStdString(), "24");
    EXPECT_EQ(W->cbAlrmSoundFrm->maxVisibleItems(), 25);
    EXPECT_FALSE(W->HttpVersionComboBox->isEditable());
    EXPECT_TRUE(W->cbDataSourceType->isEditable());
    EXPECT_EQ(W->DisplayHeaderCheckBox->layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(W->GetButton->isDefault());
    // A screen reader hears captions, not control names.
    for (QWidget* w : std::initializer_list<QWidget*>{W->buAlarmOn, W->laTxtTriggerTture}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), CaptionOf(w).c_str());
    }
}

// Would catch a wrong creation step: caption, application title, working values, the source
// type's first item, the timers' design state, or an error window shown too early.
TEST_F(Window, CreationStepSetsCaptionTitleAndStartValues) {
    EXPECT_EQ(W->windowTitle().toStdString(), "Kelvane- HX27  example.com ver 22 June 2012");
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "kelvane");
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "kelvane");
    const kel::MonitorState& s = W->Monitor().State;
    EXPECT_TRUE(s.FirstActivation);
    EXPECT_EQ(s.SuccessfulChecks, 0);
    EXPECT_EQ(s.ChecksSinceLastSuccess, 0);
    EXPECT_EQ(s.OnOff0Limit, -999);
    EXPECT_EQ(s.LastFreshLine, "InitWithInitialValue");
    EXPECT_EQ(s.SameDataSeenCount, 0);
    EXPECT_EQ(W->ItemIndex(Ctl::cbDataSourceType), 0);
    EXPECT_EQ(W->Interval(Ctl::tiTimeBetwChecks), 300000);
    EXPECT_TRUE(W->tiTimeBetwChecks->Running());
    EXPECT_EQ(W->Interval(Ctl::tiBetweenBeeps), 900);
    EXPECT_FALSE(W->tiBetweenBeeps->Running());
    EXPECT_EQ(W->WindowBounds(), (kel::Bounds{346, 65, 666, 589}));
    EXPECT_FALSE(E->isVisible());
    EXPECT_EQ(Fetches, 0);
}

// Would catch results that hang on the machine's fonts: tests that see fonts beyond the ones the
// build installs, or text boxes whose stand-in for the layout's fixed-pitch face is not the one
// of the same metrics (the window's labels and captions are laid out for those widths).
TEST_F(Window, WindowsUseOnlyTheInstalledFaces) {
    QStringList families = QFontDatabase::families();
    // The toolkit lists its generic names beside the installed families.
    for (const char* generic : {"Monospace", "Sans Serif", "Serif"}) {
        families.removeAll(QString::fromLatin1(generic));
    }
    families.sort();
    EXPECT_EQ(families.join(QLatin1Char(',')).toStdString(),
              "DejaVu Sans,DejaVu Sans Mono,Liberation Mono,Liberation Sans");
    EXPECT_EQ(QFontInfo(W->DisplayMemo->font()).family().toStdString(), "Liberation Mono");
    EXPECT_EQ(QFontInfo(W->DocumentMemo->font()).family().toStdString(), "Liberation Mono");
    EXPECT_EQ(QFontInfo(W->font()).family().toStdString(), "Liberation Sans");
}

// Would catch the application title set as the display name, which the desktop's window system
// appends to every caption ("Kelvane- HX27  example.com ver 22 June 2012 — KLV Wy3").
TEST_F(Window, ApplicationTitleLeavesTheCaptionsAsSet) {
    // A display name set explicitly no longer follows the application's name.
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    const std::string shown = QGuiApplication::applicationDisplayName().toStdString();
    QCoreApplication::setApplicationName(QStringLiteral("kelvane"));
    EXPECT_EQ(shown, "probe");
}

// Would catch a scrambled tab order (the focus chain follows the tab numbers within each parent).
TEST_F(Window, TabOrderFollowsTheLayout) {
    const std::vector<QWidget*> expected = {W->URLEdit,
                                            W->DataEdit,
                                            W->ProxyHostEdit,
                                            W->ProxyPortEdit,
                                            W->DateTimeEdit,
                                            W->HttpVersionComboBox,
                                            W->DisplayHeaderCheckBox,
                                            W->PostContentTypeEdit,
                                            W->eTriggerTture,
                                            W->buAlarmOn,
                                            W->buAlarmLatchClear,
                                            W->buCheckAndReport,
                                            W->eMinsBetweenFetches,
                                            W->Edit1,
                                            W->buTestBeep,
                                            W->eRaiseTriggerForDB,
                                            W->cbAlrmSoundFrm,
                                            W->buQuit,
                                            W->cbAlrmSoundTo,
                                            W->cbTture0,
                                            W->cbOnOff0,
                                            W->buHelp,
                                            W->eOnOff0LimitCreepPerMin,
                                            W->buRaiseLimit,
                                            W->cbDataSourceType,
                                            W->DisplayMemo,
                                            W->DocumentMemo};
    std::vector<QWidget*> chain;
    QWidget* w = W->URLEdit;
    do {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) {
            chain.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != W->URLEdit && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);
}

// ---------------------------------------------------------------------------------------------
// Resize rule

// Would catch a resize rule with the wrong terms, a rule that runs only once, or a monitor
// panel that follows the window.
TEST_F(Window, Panel1ResizeWidensTheRequestFieldsOnly) {
    W->show();
    struct Step {
        int ClientWidth, Url, Post;
    };
    for (const Step& s : {Step{658, 499, 95}, Step{758, 599, 195}, Step{658, 499, 95}}) {
        SCOPED_TRACE(s.ClientWidth);
        W->resize(s.ClientWidth, 555);
        QCoreApplication::processEvents();
        EXPECT_EQ(W->Panel1->width(), s.ClientWidth);
        EXPECT_EQ(W->URLEdit->width(), s.Url);
        EXPECT_EQ(W->DataEdit->width(), s.Url);
        EXPECT_EQ(W->PostContentTypeEdit->width(), s.Post);
        EXPECT_EQ(W->Panel2->geometry(), QRect(s.ClientWidth - 112, 1, 111, 375));
        EXPECT_EQ(W->PanelQax->geometry(), QRect(8, 112, 641, 257));
        EXPECT_EQ(W->DisplayMemo->geometry(), QRect(0, 377, s.ClientWidth, 89));
        EXPECT_EQ(W->DocumentMemo->geometry(), QRect(0, 466, s.ClientWidth, 89));
    }
}

// ---------------------------------------------------------------------------------------------
// The display log

// Would catch a cap of 200 instead of 201, deleting from the wrong end, more or fewer than one
// line per call, a lost empty line, or a log left unscrolled or frozen.
TEST_F(Window, DisplayLogKeepsAtMost201Lines) {
    W->show();
    W->ClearDisplay();
    EXPECT_EQ(W->DisplayLineCount(), 0);
    for (int i = 1; i <= 200; ++i) {
        W->AddDisplayLine("line " + std::to_string(i));
        ASSERT_EQ(W->DisplayLineCount(), i);
    }
    W->AddDisplayLine("line 201");
    EXPECT_EQ(W->DisplayLineCount(), 201);
    EXPECT_EQ(Lines(W->DisplayMemo).front(), "line 1");

    W->AddDisplayLine("line 202");
    auto lines = Lines(W->DisplayMemo);
    EXPECT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 202");
    EXPECT_TRUE(W->DisplayMemo->updatesEnabled());
    EXPECT_TRUE(W->DisplayMemo->textCursor().atEnd());
    QCoreApplication::processEvents();
    const QScrollBar* bar = W->DisplayMemo->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    W->ClearDisplay();
    W->AddDisplayLine("");
    W->AddDisplayLine("cmd> ");
    EXPECT_EQ(Lines(W->DisplayMemo), (std::vector<std::string>{"", "cmd> "}));
}

// Where the newest line of the log lies in its viewport, once the layout has settled.
struct LogView {
    int Value, Maximum;
    QRect Newest, Viewport;
};

LogView ViewOfLog(QPlainTextEdit* memo) {
    QCoreApplication::processEvents();
    const QScrollBar* bar = memo->verticalScrollBar();
    return {bar->value(), bar->maximum(), memo->cursorRect(QTextCursor(memo->document()->lastBlock())),
            memo->viewport()->rect()};
}

// Would catch a log that stops short of its newest line in some font (scrolling to the caret
// rounds a fractional line height differently from the scroll range), or that loses its end
// when the layout settles after the append (the log filled while hidden and then shown, or its
// viewport shortened).
TEST_F(Window, DisplayLogEndsOnItsNewestLineInEveryFont) {
    enum class Then { Nothing, Show, Shorten };
    const struct {
        const char* Family;
        int PixelSize;
        Then After;
        std::string Last;
    } cases[] = {
        {"DejaVu Sans Mono", 11, Then::Nothing, "line 202"},
        {"Liberation Mono", 11, Then::Nothing, "line 202"},
        {"DejaVu Sans Mono", 13, Then::Nothing, "line 202"},
        {"Liberation Mono", 13, Then::Nothing, "line 202"},
        {"DejaVu Sans Mono", 11, Then::Show, "line 202"},
        {"Liberation Mono", 11, Then::Show, "line 202"},
        {"DejaVu Sans Mono", 11, Then::Shorten, "line 202"},
        {"Liberation Mono", 11, Then::Shorten, "line 202"},
        {"DejaVu Sans Mono", 11, Then::Nothing, std::string(300, 'x')},
        {"Liberation Mono", 11, Then::Nothing, std::string(300, 'x')},
    };
    const QRect designed = W->DisplayMemo->geometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Family) + " " + std::to_string(c.PixelSize) + "px" +
                     (c.After == Then::Show ? ", filled while hidden" : "") +
                     (c.After == Then::Shorten ? ", shortened after" : "") +
                     (c.Last.size() > 100 ? ", long last line" : ""));
        W->hide();
        W->DisplayMemo->setGeometry(designed);
        QFont font(QString::fromLatin1(c.Family));
        font.setPixelSize(c.PixelSize);
        W->DisplayMemo->setFont(font);
        ASSERT_EQ(QFontInfo(W->DisplayMemo->font()).family().toStdString(), c.Family);
        if (c.After != Then::Show) {
            W->show();
        }
        W->ClearDisplay();
        for (int i = 1; i <= 201; ++i) {
            W->AddDisplayLine("line " + std::to_string(i));
        }
        W->AddDisplayLine(c.Last);
        W->show();
        if (c.After == Then::Shorten) {
            QCoreApplication::processEvents();
            W->DisplayMemo->resize(designed.width(), designed.height() - 30);
        }

        const LogView v = ViewOfLog(W->DisplayMemo);
        EXPECT_GT(v.Maximum, 0);
        EXPECT_EQ(v.Value, v.Maximum);
        EXPECT_GE(v.Newest.top(), v.Viewport.top());
        EXPECT_LE(v.Newest.bottom(), v.Viewport.bottom());
    }
}

// Would catch a log that, kept at its end while its layout settles, snatches the view back from
// an operator who scrolled up to read, or that no longer goes to the end at the next append.
TEST_F(Window, DisplayLogStaysWhereTheOperatorScrolledIt) {
    W->show();
    W->ClearDisplay();
    for (int i = 1; i <= 50; ++i) {
        W->AddDisplayLine("line " + std::to_string(i));
    }
    QScrollBar* bar = W->DisplayMemo->verticalScrollBar();
    ASSERT_EQ(ViewOfLog(W->DisplayMemo).Value, bar->maximum());

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int read = bar->value();
    ASSERT_LT(read, bar->maximum());
    // The log's range changes without an append.
    W->DisplayMemo->resize(W->DisplayMemo->width(), 60);
    EXPECT_EQ(ViewOfLog(W->DisplayMemo).Value, read);

    W->AddDisplayLine("line 51");
    const LogView v = ViewOfLog(W->DisplayMemo);
    EXPECT_EQ(v.Value, v.Maximum);
    EXPECT_LE(v.Newest.bottom(), v.Viewport.bottom());
}

// ---------------------------------------------------------------------------------------------
// Start-up

// Would catch a first show that loads no settings, writes no banner or a wrong one, keeps
// Panel2's bevel, or acts again on a later show.
TEST_F(Window, FirstShowLoadsSettingsAndWritesTheBanner) {
    W->show();
    EXPECT_TRUE(W->ShownOnce);
    EXPECT_EQ(W->IniFileName, "Wy3ini.txt");
    // No settings file: the defaults.
    EXPECT_EQ(W->Text(Ctl::ProxyPortEdit), "80");
    EXPECT_EQ(W->Text(Ctl::eMinsBetweenFetches), "15");
    EXPECT_EQ(W->Interval(Ctl::tiTimeBetwChecks), 900000);
    EXPECT_EQ(W->Text(Ctl::cbAlrmSoundTo), "18");
    EXPECT_EQ(W->Panel2->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(W->Panel1->frameShadow(), QFrame::Raised);

    const auto lines = Lines(W->DisplayMemo);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("HX27: ", 0), 0u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "  V1.08 ");
    EXPECT_EQ(lines[1], "Using:");
    EXPECT_EQ(lines[2], "   " + kel::HttpCli::SocketBanner());
    EXPECT_EQ(lines[3], "   " + kel::HttpCli::VersionBanner());
    EXPECT_EQ(lines[4], "    Sockets:");
    int major = -1, minor = -1;
    EXPECT_EQ(std::sscanf(lines[5].c_str(), "        Version %d.%d", &major, &minor), 2);
    EXPECT_EQ(lines[5], "        Version " + std::to_string(major) + "." + std::to_string(minor));
    EXPECT_EQ(lines[6].rfind("        ", 0), 0u);
    EXPECT_GT(lines[6].size(), 8u);
    EXPECT_EQ(lines[8], "        ");

    W->URLEdit->setText(QStringLiteral("http://typed.example/"));
    W->hide();
    W->show();
    EXPECT_EQ(W->URLEdit->text().toStdString(), "http://typed.example/");
    EXPECT_EQ(Lines(W->DisplayMemo).size(), 9u);
}

// Would catch a first check that runs twice (on returning from the error window or the help
// box), never runs, or runs before the error window is shown.
TEST_F(Window, OnlyTheFirstActivationStartsACheck) {
    W->Monitor().GetHTML = [this] {
        EXPECT_TRUE(E->isVisible());
        ++Fetches;
    };
    ShowAndActivate();
    EXPECT_FALSE(W->Monitor().State.FirstActivation);
    EXPECT_TRUE(E->isVisible());
    EXPECT_EQ(Fetches, 1);
    EXPECT_EQ(W->Monitor().State.ChecksSinceLastSuccess, 1);

    // Back from the error-messages window.
    Activate(E.get());
    Activate(W.get());
    // Back from the help box, activated while it is open.
    Notices.WhileShown = [this] { Activate(W.get()); };
    W->buHelp->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Notices.Shown.size(), 1u);
    EXPECT_EQ(Fetches, 1);

    // The check button still starts checks.
    W->buCheckAndReport->click();
    EXPECT_EQ(Fetches, 2);
}

// Would catch a focus that does not start in URLEdit.
TEST_F(Window, KeyboardFocusStartsInTheAddress) {
    W->show();
    EXPECT_EQ(W->focusWidget(), W->URLEdit);
}

// ---------------------------------------------------------------------------------------------
// The error-messages window

// Would catch a wrong start line, a line that replaces instead of appending, a line that shows
// or raises the window, a lost code-page character, or a close that ends more than the window.
TEST_F(Window, ErrorWindowCollectsLinesWithoutShowing) {
    EXPECT_EQ(E->windowTitle().toStdString(), "HX27 Error Messages");
    EXPECT_EQ(E->meErrMsgs->toPlainText().toStdString(), "Errors seen...");
    EXPECT_EQ(E->meErrMsgs->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(E->meErrMsgs->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    W->AddErrMsgLine("Error: Type Err 15Jan12. Please advise program author.");
    W->AddErrMsgLine("26\xB0"
                     "C");
    EXPECT_FALSE(E->isVisible());
    EXPECT_EQ(
        E->meErrMsgs->toPlainText(),
        QString::fromUtf8("Errors seen...\nError: Type Err 15Jan12. Please advise program author.\n26°C"));

    ShowAndActivate();
    EXPECT_TRUE(E->isVisible());
    E->close();
    EXPECT_FALSE(E->isVisible());
    W->AddErrMsgLine("later");
    EXPECT_FALSE(E->isVisible());
    EXPECT_EQ(Lines(E->meErrMsgs).back(), "later");
    EXPECT_TRUE(W->isVisible());
}

// Would catch lines lost when they come before the error window exists.
TEST(ErrorWindowAttach, LinesBeforeAttachingAreKept) {
    kel::test::FakeClock clock;
    kel::test::RecordingSounder sounder;
    kel::test::RecordingNotices notices;
    kel::test::TableResolver resolver;
    THX27f1 w(THX27Seams{clock, sounder, notices, &resolver});
    w.AddErrMsgLine("Sound output unavailable");
    THX27fErrMsgs e;
    w.AttachErrMsgs(&e);
    EXPECT_EQ(Lines(e.meErrMsgs), (std::vector<std::string>{"Errors seen...", "Sound output unavailable"}));
}

// ---------------------------------------------------------------------------------------------
// Close

// Would catch a close that does not save, a failed save that still closes the window (or shows
// no error box), or a later close that does not try again.
TEST_F(Window, CloseSavesAndAFailedSaveKeepsTheWindowOpen) {
    ShowAndActivate();
    W->URLEdit->setText(QStringLiteral("http://127.0.0.1:9/status"));
    // A folder where the file should be: the save cannot write it.
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("Wy3ini.txt")));
    EXPECT_FALSE(W->close());
    EXPECT_TRUE(W->isVisible());
    ASSERT_EQ(Notices.Errors.size(), 1u);
    EXPECT_EQ(Notices.Errors[0].rfind("Cannot ", 0), 0u) << Notices.Errors[0];
    EXPECT_EQ(Notices.Errors[0].back(), '.');

    ASSERT_TRUE(QDir(Dir.path()).rmdir(QStringLiteral("Wy3ini.txt")));
    W->buQuit->click();
    EXPECT_FALSE(W->isVisible());
    QFile saved(QDir(Dir.path()).filePath(QStringLiteral("Wy3ini.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("URL=http://127.0.0.1:9/status\r\n"));
    EXPECT_EQ(Notices.Errors.size(), 1u);
}

// Would catch a stored size that makes a window larger than the screen (2147483647 made a
// 32767 x 32767 window holding gigabytes), a stored place that puts the window off the screen,
// or a save that writes the stored bounds instead of the ones the window has.
TEST_F(Window, StoredBoundsAreBroughtOntoTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int right = area.right() + 1;
    const int bottom = area.bottom() + 1;
    const struct {
        const char* Name;
        kel::Bounds Stored; // Left, Top, Width, Height
        kel::Bounds Expected;
    } cases[] = {
        {"normal", {30, 40, 500, 400}, {30, 40, 500, 400}},
        {"huge size", {30, 40, 100000, 100000}, {area.left(), area.top(), area.width(), area.height()}},
        {"largest integers", {2147483647, 2147483647, 2147483647, 2147483647},
         {area.left(), area.top(), area.width(), area.height()}},
        {"negative place", {-5000, -300, 500, 400}, {area.left(), area.top(), 500, 400}},
        {"smallest integers", {-2147483647 - 1, -2147483647 - 1, 500, 400}, {area.left(), area.top(), 500, 400}},
        {"far-off place", {100000, 90000, 500, 400}, {right - 500, bottom - 400, 500, 400}},
        {"partly off the right and bottom", {right - 100, bottom - 50, 500, 400}, {right - 500, bottom - 400, 500, 400}},
        {"wider than the screen, placed off it", {-900, 10, area.width() + 200, 300}, {area.left(), 10, area.width(), 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir::setCurrent(Dir.path());
        QFile ini(QStringLiteral("Wy3ini.txt"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[WindowMain]\r\nTop=" + std::to_string(c.Stored.Top) + "\r\nLeft=" +
                   std::to_string(c.Stored.Left) + "\r\nWidth=" + std::to_string(c.Stored.Width) +
                   "\r\nHeight=" + std::to_string(c.Stored.Height) + "\r\n")
                      .c_str());
        ini.close();

        THX27f1 w(THX27Seams{Clock, Sounder, Notices, &Resolver});
        w.Monitor().GetHTML = [] {};
        w.show();
        QCoreApplication::processEvents();
        const kel::Bounds got = w.WindowBounds();
        EXPECT_EQ(got, c.Expected);
        EXPECT_TRUE(area.contains(w.frameGeometry())) << "outside the screen's working area";
        EXPECT_LE(w.width(), area.width());
        EXPECT_LE(w.height(), area.height());

        ASSERT_TRUE(w.close());
        const kel::IniFile saved = kel::IniFile::ReadFile("Wy3ini.txt");
        EXPECT_EQ((kel::Bounds{saved.ReadInteger("WindowMain", "Left", -1), saved.ReadInteger("WindowMain", "Top", -1),
                               saved.ReadInteger("WindowMain", "Width", -1),
                               saved.ReadInteger("WindowMain", "Height", -1)}),
                  got);
    }
    EXPECT_TRUE(Notices.Errors.empty());
}

// Would catch a close that leaves a waiting fetch to run on until its time-out, or a fetch
// that does not report how it ended.
TEST_F(Window, CloseWhileAFetchWaitsEndsTheFetchAtOnce) {
    ShowAndActivate();
    W->Monitor().GetHTML = [this] { W->Fetch().GetHTML(); };
    W->URLEdit->setText(QStringLiteral("http://plant.example/status"));
    // The name lookup never answers: the fetch waits until something ends it.
    Resolver.Never = true;
    QTimer::singleShot(0, W.get(), [this] { W->close(); });
    W->buCheckAndReport->click();

    EXPECT_FALSE(W->isVisible());
    const auto lines = Lines(W->DisplayMemo);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GET Failed !"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ReasonPhrase = Request aborted"), lines.end());
    EXPECT_TRUE(QFile::exists(QDir(Dir.path()).filePath(QStringLiteral("Wy3ini.txt"))));
}

// ---------------------------------------------------------------------------------------------
// Notices

// Would catch a help text with the wrong fixed lines or line count, or a notice box with the
// wrong caption, buttons or icon.
TEST_F(Window, HelpNoticeAndItsBox) {
    W->buHelp->click();
    ASSERT_EQ(Notices.Shown.size(), 1u);
    const auto lines = Split(Notices.Shown[0], '\r');
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "This program built upon the demo");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(lines[static_cast<size_t>(i)].empty()) << "line " << i + 1;
    }
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Features of the original turned off.");
    EXPECT_EQ(lines[6], "More details to be found in Wy3Help.txt");

    const auto box = kel::MakeNoticeBox(Notices.Shown[0]);
    EXPECT_EQ(box->windowTitle().toStdString(), "KLV Wy3");
    EXPECT_EQ(box->text().count(QLatin1Char('\n')), 6);
    EXPECT_FALSE(box->text().contains(QLatin1Char('\r')));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);

    const auto error = kel::MakeErrorBox("Range check error.");
    EXPECT_EQ(error->windowTitle().toStdString(), "KLV Wy3");
    EXPECT_EQ(error->text().toStdString(), "Range check error.");
    EXPECT_EQ(error->icon(), QMessageBox::Critical);
    EXPECT_EQ(error->standardButtons(), QMessageBox::Ok);
}

// Would catch a platform error in a handler that escapes (ending the program) or is shown
// without the full-stop rule, or an interval box that ignores key releases.
TEST_F(Window, ErrorInAHandlerShowsTheErrorBox) {
    W->show();
    const int before = W->Interval(Ctl::tiTimeBetwChecks);
    W->eMinsBetweenFetches->setText(QStringLiteral("-5"));
    QTest::keyRelease(W->eMinsBetweenFetches, Qt::Key_5);
    ASSERT_EQ(Notices.Errors.size(), 1u);
    EXPECT_EQ(Notices.Errors[0], "Range check error.");
    EXPECT_EQ(W->Interval(Ctl::tiTimeBetwChecks), before);

    W->eMinsBetweenFetches->setText(QStringLiteral("2"));
    QTest::keyRelease(W->eMinsBetweenFetches, Qt::Key_2);
    EXPECT_EQ(W->Interval(Ctl::tiTimeBetwChecks), 120000);
    EXPECT_EQ(Notices.Errors.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The alarm on the panel

// Would catch a bell that does not flash, flashes in the wrong order, is hidden behind the
// labels (only a patch of the panel changing colour), or a latch clear that leaves it coloured.
TEST_F(Window, AlarmFlashesThePanelRedThenYellow) {
    ShowAndActivate();
    W->buAlarmOn->click();
    EXPECT_TRUE(W->tiBetweenBeeps->Running());
    EXPECT_EQ(W->laAlarmState->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(W->Text(Ctl::laAlarmCausedBy), "Local button clicked");

    // An open spot of the panel, and one inside a label with no text.
    const QPoint open(500, 240);
    const QPoint inLabel = W->laDataFreshTest->geometry().center();
    const QColor face = PixelOf(W->PanelQax, open);
    struct Tick {
        QColor Expected;
    };
    for (const Tick& t : {Tick{QColor(255, 0, 0)}, Tick{QColor(255, 255, 0)}, Tick{QColor(255, 0, 0)}}) {
        W->tiBetweenBeeps->OnTimer();
        const QImage panel = W->PanelQax->grab().toImage();
        EXPECT_EQ(panel.pixelColor(open), t.Expected);
        EXPECT_EQ(panel.pixelColor(inLabel), t.Expected);
    }
    // 12:00 lies in the default sounding hours 8 to 18.
    EXPECT_EQ(Sounder.Beeps, 3);

    W->buAlarmLatchClear->click();
    EXPECT_FALSE(W->tiBetweenBeeps->Running());
    EXPECT_EQ(PixelOf(W->PanelQax, open), face);
    EXPECT_EQ(W->BrushColour(Ctl::shVisualAlarmBell), Colour::ButtonFace);
}

// Would catch panel texts left to the theme while the panel sets its own colours: in a dark theme
// the labels turned white on the yellow phase, and the alarm's green on dark grey. Every label
// with a text on the monitor panel, before the alarm, in both colours of the flashing and after
// a latch clear, once the desktop switched to a dark palette while the window was open.
TEST_F(Window, PanelTextsStayLegibleInADarkTheme) {
    const QPalette saved = QApplication::palette();
    const auto rgb = [](const QColor& c) {
        return kel::Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                        static_cast<std::uint8_t>(c.blue())};
    };
    const auto expectLegible = [&](const char* phase) {
        const QColor bell = W->shVisualAlarmBell->palette().color(QPalette::Window);
        const QImage panel = W->PanelQax->grab().toImage();
        int seen = 0;
        for (QLabel* l : W->PanelQax->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (l->text().isEmpty() || !l->isVisible()) {
                continue;
            }
            seen += 1;
            const QColor text = l->palette().color(QPalette::WindowText);
            const QColor behind = l->autoFillBackground() ? l->palette().color(QPalette::Window) : bell;
            EXPECT_GE(kel::ContrastRatio(rgb(text), rgb(behind)), kel::LegibleContrast)
                << phase << " " << l->objectName().toStdString() << " " << text.name().toStdString() << " on "
                << behind.name().toStdString();
            // What is painted: the label's first pixel shows the colour behind its text.
            EXPECT_EQ(panel.pixelColor(l->geometry().topLeft()), behind) << phase << " " << l->objectName().toStdString();
        }
        EXPECT_GT(seen, 20) << phase;
        // The monitor check boxes: the caption over the box's own colour, the tick in its field.
        for (QCheckBox* b : {W->cbTture0, W->cbOnOff0}) {
            const QPalette p = b->palette();
            EXPECT_GE(kel::ContrastRatio(rgb(p.color(QPalette::WindowText)), rgb(p.color(QPalette::Window))),
                      kel::LegibleContrast)
                << phase << " caption of " << b->objectName().toStdString();
            EXPECT_GE(kel::ContrastRatio(rgb(p.color(QPalette::Text)), rgb(p.color(QPalette::Base))),
                      kel::LegibleContrast)
                << phase << " tick of " << b->objectName().toStdString();
        }
    };
    ShowAndActivate();
    expectLegible("light theme");
    QApplication::setPalette(kel::test::DarkPalette());
    // As the running application announces a new palette to its windows (a test runs no event
    // loop of the application's own, which the toolkit waits for).
    QEvent changed(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(W.get(), &changed);
    EXPECT_EQ(W->palette().color(QPalette::Window), QColor(49, 54, 59));
    expectLegible("button face");
    W->buAlarmOn->click();
    // The alarm's colours themselves are kept.
    EXPECT_EQ(W->laAlarmState->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    W->tiBetweenBeeps->OnTimer();
    ASSERT_EQ(W->BrushColour(Ctl::shVisualAlarmBell), Colour::Red);
    expectLegible("red");
    W->tiBetweenBeeps->OnTimer();
    ASSERT_EQ(W->BrushColour(Ctl::shVisualAlarmBell), Colour::Yellow);
    expectLegible("yellow");
    W->buAlarmLatchClear->click();
    EXPECT_EQ(W->laAlarmLatchedState->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    expectLegible("cleared");
    QApplication::setPalette(saved);
}

// ---------------------------------------------------------------------------------------------
// FormView over the widgets

// Would catch texts that lose code-page characters, a character the code page lacks that is
// not read as '?', or document bytes not kept as placed.
TEST_F(Window, TextsCrossTheWidgetBoundaryAsWindows1252) {
    W->SetText(Ctl::URLEdit, "caf\xE9 \x80 \x9D");
    EXPECT_EQ(W->URLEdit->text(), QString::fromUtf8("café € \u009D"));
    EXPECT_EQ(W->Text(Ctl::URLEdit), "caf\xE9 \x80 \x9D");
    W->URLEdit->setText(QString::fromUtf8("Ω ok"));
    EXPECT_EQ(W->Text(Ctl::URLEdit), "? ok");

    W->LoadDocument(kel::ExcerptOfPage(std::string("line 0\r\nline 1\nline 2\rline 3\0after", 34)));
    EXPECT_EQ(W->DocumentText(), "line 0\r\nline 1\nline 2\rline 3");
    EXPECT_EQ(Lines(W->DocumentMemo),
              (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3",
                                        "... page is 34 bytes; the first 28 are shown"}));
    W->ClearDocument();
    W->AddDocumentLine("Content type is image/png");
    W->AddDocumentLine("Document stored in 'pic.png' Size=10");
    EXPECT_EQ(W->DocumentText(), "Content type is image/png\r\nDocument stored in 'pic.png' Size=10\r\n");
}

// Would catch a large page taken whole into the document view (Qt's layout crashed on a 300 MB
// line and froze on long pages), a view that hides that the page was larger, or a view that
// stops being a text box a screen reader can read.
TEST_F(Window, LargePageIsViewedInPartAndStaysReadable) {
    std::string page(3u << 20, 'h'); // one 3 MB line before the lines the layouts read
    for (int i = 1; i < 40; ++i) {
        page += "\r\nline " + std::to_string(i);
    }
    W->LoadDocument(kel::ExcerptOfPage(page, "harvest.htm"));

    const std::vector<std::string> shown = Lines(W->DocumentMemo);
    ASSERT_EQ(2u, shown.size()); // the first 256 KiB hold only the start of the first line
    EXPECT_EQ(std::string(kel::ShownLineLength, 'h'), shown[0]);
    EXPECT_EQ("... page is " + std::to_string(page.size()) +
                  " bytes; the first 262144 are shown, lines cut after 4096 characters; the whole page is "
                  "stored in 'harvest.htm'",
              shown[1]);
    EXPECT_EQ("line 19", kel::LineAt(kel::PageLines(W->DocumentText(), 31), 19));

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(W->DocumentMemo);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(QAccessible::EditableText, a->role());
    ASSERT_NE(nullptr, a->textInterface());
    EXPECT_TRUE(a->textInterface()
                    ->text(0, a->textInterface()->characterCount())
                    .endsWith(QStringLiteral("stored in 'harvest.htm'")));
}

// Would catch a bounded view the operator can no longer select or copy from (made read-only to
// the mouse and keys, or holding text other than what it shows), or a large page's part and
// its note left standing when the next fetch fails.
TEST_F(Window, LargePageViewCopiesAsShownAndTheNextFetchEmptiesIt) {
    std::string page;
    while (page.size() < (1u << 20)) {
        page += "Line " + std::to_string(page.size()) + "  Tture0  21.5\r\n";
    }
    W->LoadDocument(kel::ExcerptOfPage(page, "harvest.htm"));
    const Qt::TextInteractionFlags flags = W->DocumentMemo->textInteractionFlags();
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByKeyboard));

    ShowAndActivate();
    W->DocumentMemo->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(W->DocumentMemo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(W->DocumentMemo, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(W->DocumentMemo->toPlainText(), copied);
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Line 0  Tture0  21.5\n"))) << copied.left(40).toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("the whole page is stored in 'harvest.htm'")));

    // The next fetch, here one whose host is unknown, starts with an empty view.
    W->SetText(Ctl::URLEdit, "http://unknown.test/harvest.htm");
    W->Fetch().GetHTML();
    EXPECT_EQ("", W->DocumentText());
    EXPECT_FALSE(W->DocumentMemo->toPlainText().contains(QStringLiteral("stored in")));
    EXPECT_FALSE(W->DocumentMemo->toPlainText().contains(QStringLiteral("Tture0")));
}

// Would catch program changes that raise no event where the monitor expects one (check boxes,
// edit boxes) or raise one where it expects none (combo boxes), and an operator's pick that
// raises nothing.
TEST_F(Window, ControlEventsReachTheMonitor) {
    W->show();
    // Unticking by program runs the click handler: the indicator turns red.
    W->SetChecked(Ctl::cbTture0, false);
    EXPECT_EQ(W->BrushColour(Ctl::shTture0), Colour::Red);
    EXPECT_EQ(W->shTture0->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(W->BrushColour(Ctl::cbTture0), Colour::Teal);
    // Seen at the box's right end, past its caption.
    EXPECT_EQ(PixelOf(W->cbTture0, QPoint(W->cbTture0->width() - 2, W->cbTture0->height() / 2)),
              QColor(0, 128, 128));

    // A text set by program runs the change handler.
    W->SetText(Ctl::eOnOff0LimitCreepPerMin, "7");
    EXPECT_EQ(W->Monitor().State.OnOff0LimitCreepPerMin, 7);

    // A start hour after the end hour: selecting it by program says nothing...
    W->SetItemIndex(Ctl::cbAlrmSoundFrm, 20);
    EXPECT_TRUE(Notices.Shown.empty());
    // ...while the operator's pick is refused with the message, and both go back to "00".
    emit W->cbAlrmSoundFrm->activated(20);
    ASSERT_EQ(Notices.Shown.size(), 1u);
    EXPECT_EQ(Notices.Shown[0].rfind("Apart for the special case", 0), 0u);
    EXPECT_EQ(W->ItemIndex(Ctl::cbAlrmSoundFrm), 0);
    EXPECT_EQ(W->ItemIndex(Ctl::cbAlrmSoundTo), 0);
}

// Would catch combo boxes whose selection does not follow the toolkit: an index out of range
// must select nothing, and text typed into the source type box must leave no item selected.
TEST_F(Window, ComboSelectionFollowsTheToolkit) {
    W->SetItemIndex(Ctl::HttpVersionComboBox, 1);
    EXPECT_EQ(W->Text(Ctl::HttpVersionComboBox), "HTTP/1.1");
    W->SetItemIndex(Ctl::HttpVersionComboBox, 7);
    EXPECT_EQ(W->ItemIndex(Ctl::HttpVersionComboBox), -1);

    W->cbDataSourceType->lineEdit()->selectAll();
    QTest::keyClicks(W->cbDataSourceType->lineEdit(), QStringLiteral("Other"));
    EXPECT_EQ(W->ItemIndex(Ctl::cbDataSourceType), -1);
    EXPECT_EQ(W->Text(Ctl::cbDataSourceType), "Other");
    EXPECT_EQ(W->cbDataSourceType->count(), 2);
    W->SetItemIndex(Ctl::cbDataSourceType, 1);
    EXPECT_EQ(W->ItemIndex(Ctl::cbDataSourceType), 1);
    EXPECT_EQ(W->Text(Ctl::cbDataSourceType), "Tessary");
}

// Would catch a timer that fires with interval 0, or that does not start or stop with its
// interval and enabled state.
TEST_F(Window, TimersKeepTheToolkitsRules) {
    W->SetInterval(Ctl::tiTimeBetwChecks, 0);
    EXPECT_TRUE(W->Enabled(Ctl::tiTimeBetwChecks));
    EXPECT_FALSE(W->tiTimeBetwChecks->Running());
    W->SetInterval(Ctl::tiTimeBetwChecks, 60000);
    EXPECT_TRUE(W->tiTimeBetwChecks->Running());
    W->SetEnabled(Ctl::tiTimeBetwChecks, false);
    EXPECT_FALSE(W->tiTimeBetwChecks->Running());
    EXPECT_EQ(W->Interval(Ctl::tiTimeBetwChecks), 60000);
    W->SetEnabled(Ctl::tiBetweenBeeps, true);
    EXPECT_TRUE(W->tiBetweenBeeps->Running());
}

} // namespace
