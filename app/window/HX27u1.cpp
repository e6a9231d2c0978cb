#include "HX27u1.h"

#include "HX27uErrMsgs.h"
#include "OuterPlacer.h"
#include "WindowFonts.h"
#include "WindowTimer.h"
#include "app/platform/Dispatch.h"
#include "common/Program.h"
#include "check/Outcome.h"
#include "common/SmallFile.h"
#include "form/FormDesign.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>

using kel::Colour;
using kel::Ctl;

namespace {

// The maker's part of the caption: a reserved example domain, naming no real maker.
constexpr const char* CaptionDomain = "example.com";

} // namespace

THX27f1::THX27f1(const THX27Seams& seams, QWidget* parent)
    : QWidget(parent, Qt::Window), THX27fFormAdapter(*this, *this), Clk(seams.Clock), Snd(seams.Sounder), Note(seams.Notices),
      OwnResolver(seams.Resolver ? nullptr : kel::MakeSystemResolver()), GivenResolver(seams.Resolver),
      HttpCli1(seams.Resolver ? *seams.Resolver : *OwnResolver), PageFetch1(*this, HttpCli1),
      Monitor1(*this, Clk, Relay, Note), OwnHub(seams.Hub ? nullptr : std::make_unique<kel::EventHub>()),
      Events(seams.Hub ? *seams.Hub : *OwnHub) {
    setObjectName(QStringLiteral("HX27f1"));
    setFont(kel::WindowFont());
    // Background: the button face, with the texts legible over it.
    ShowThemeColours();

    setupUi(this);
    Panel1->installEventFilter(this);
    eMinsBetweenFetches->installEventFilter(this);
    // Shapes and the two monitor check boxes start in their design colours.
    for (Ctl c : {Ctl::shVisualAlarmBell, Ctl::shTture0, Ctl::shOnOff0, Ctl::cbTture0, Ctl::cbOnOff0}) {
        SetBrushColour(c, kel::DesignOf(c).Brush);
    }
    FollowDisplayEnd();

    tiTimeBetwChecks = new kel::WindowTimer(kel::DesignOf(Ctl::tiTimeBetwChecks).Interval,
                                            kel::DesignOf(Ctl::tiTimeBetwChecks).Enabled, this);
    tiTimeBetwChecks->setObjectName(QStringLiteral("tiTimeBetwChecks"));
    tiBetweenBeeps = new kel::WindowTimer(kel::DesignOf(Ctl::tiBetweenBeeps).Interval,
                                          kel::DesignOf(Ctl::tiBetweenBeeps).Enabled, this);
    tiBetweenBeeps->setObjectName(QStringLiteral("tiBetweenBeeps"));

    // The design's client area (658 x 555), then the outer frame's place and size.
    resize(658, 555);
    Placer = new kel::OuterPlacer(this);
    Placer->SetOuter(QRect(346, 65, 666, 589));
    LayoutClient();

    ConnectMonitor();
    FormCreate();
    ConnectHandlers();
    URLEdit->setFocus();
}

THX27f1::~THX27f1() = default;

void THX27f1::ConnectMonitor() {
    // The monitor and the fetch meet through the window.
    Monitor1.GetHTML = [this] {
        ++ChecksUnderWay;
        try {
            PageFetch1.GetHTML();
        } catch (...) {
            --ChecksUnderWay;
            CheckDone();
            throw;
        }
        --ChecksUnderWay;
        CheckDone();
    };
    // The latch's changes go to the hub: a clear at once, a set once the check (if any) has ended.
    Monitor1.LatchSet = [this] { LatchSetPending = true; };
    Monitor1.LatchCleared = [this] { Events.LatchCleared.Publish(); };
    if (!Events.Errors) {
        Events.Errors = [this](const std::string& what) { AddErrMsgLine(what); };
    }
    PageFetch1.QaxProcessSuccessfulRequest = [this] { Monitor1.QaxProcessSuccessfulRequest(); };
    PageFetch1.QaxProcessFailedRequest = [this] { Monitor1.QaxProcessFailedRequest(); };
    PageFetch1.HandlerError = [this](const std::exception& e) { kel::ReportPlatformError(Note, e); };
    const QString point = QLocale::system().decimalPoint();
    Monitor1.DecimalSeparator =
        (point.size() == 1 && point.at(0).unicode() > 32 && point.at(0).unicode() < 127)
            ? static_cast<char>(point.at(0).unicode())
            : '.';
}

// ---------------------------------------------------------------------------------------------
// Layout

void THX27f1::LayoutClient() {
    // Panel1 along the top, the display log below it, the document view in the rest.
    const int w = width();
    Panel1->setGeometry(0, 0, w, 377);
    DisplayMemo->setGeometry(0, 377, w, 89);
    DocumentMemo->setGeometry(0, 466, w, std::max(0, height() - 466));
}

void THX27f1::AlignPanel2() {
    // Aligned to the right edge inside Panel1's one-pixel bevel.
    const int bevel = 1;
    Panel2->setGeometry(Panel1->width() - bevel - Panel2->width(), bevel, Panel2->width(),
                        std::max(0, Panel1->height() - 2 * bevel));
}

void THX27f1::Panel1Resize() {
    const int urlWidth = Panel1->width() - Panel2->width() - URLEdit->x() - 8;
    URLEdit->resize(std::max(0, urlWidth), URLEdit->height());
    DataEdit->resize(URLEdit->width(), DataEdit->height());
    const int postWidth = Panel1->width() - Panel2->width() - PostContentTypeEdit->x() - 8;
    PostContentTypeEdit->resize(std::max(0, postWidth), PostContentTypeEdit->height());
}

// ---------------------------------------------------------------------------------------------
// Events

void THX27f1::Handle(const std::function<void()>& handler) {
    kel::Guard(Note, handler);
    PublishLatchSet();
}

void THX27f1::PublishLatchSet() {
    if (!LatchSetPending || ChecksUnderWay > 0) {
        return;
    }
    LatchSetPending = false;
    Events.LatchSet.Publish(Monitor1.Record(LastOutcome));
}

void THX27f1::ConnectHandlers() {
    auto click = [this](QPushButton* b, std::function<void()> h) {
        connect(b, &QPushButton::clicked, this, [this, h = std::move(h)] { Handle(h); });
    };
    click(buAlarmOn, [this] { Monitor1.buAlarmOnClick(); });
    click(buAlarmLatchClear, [this] { Monitor1.buAlarmLatchClearClick(); });
    click(buCheckAndReport, [this] { Monitor1.buCheckAndReportClick(); });
    click(buTestBeep, [this] { Monitor1.buTestBeepClick(); });
    click(buRaiseLimit, [this] { Monitor1.buRaiseLimitClick(); });
    click(buHelp, [this] { buHelpClick(); });
    click(buQuit, [this] { buQuitClick(); });

    // A check box's click event comes with every change of state, by the operator or by program.
    connect(cbTture0, &QCheckBox::toggled, this, [this] { Handle([this] { Monitor1.cbTture0Click(); }); });
    connect(cbOnOff0, &QCheckBox::toggled, this, [this] { Handle([this] { Monitor1.cbOnOff0Click(); }); });

    // An edit box's change event comes with every change of its text, typed or set by program.
    connect(eRaiseTriggerForDB, &QLineEdit::textChanged, this,
            [this] { Handle([this] { Monitor1.eRaiseTriggerForDBChange(); }); });
    connect(eOnOff0LimitCreepPerMin, &QLineEdit::textChanged, this,
            [this] { Handle([this] { Monitor1.eOnOff0LimitCreepPerMinChange(); }); });

    // The hour lists' change event comes only with the operator's picks.
    for (QComboBox* hours : {cbAlrmSoundFrm, cbAlrmSoundTo}) {
        connect(hours, &QComboBox::activated, this,
                [this] { Handle([this] { Monitor1.cbAlrmSoundChange(); }); });
    }
    // Typing into the source type box leaves no item selected; picking one selects it again.
    connect(cbDataSourceType, &QComboBox::activated, this, [this] { DataSourceTyped = false; });
    connect(cbDataSourceType->lineEdit(), &QLineEdit::textEdited, this, [this] { DataSourceTyped = true; });

    tiTimeBetwChecks->OnTimer = [this] { Handle([this] { Monitor1.tiTimeBetwChecksTimer(); }); };
    tiBetweenBeeps->OnTimer = [this] { Handle([this] { Monitor1.tiBetweenBeepsTimer(); }); };
}

bool THX27f1::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
        // Sent before the window is first drawn; a restore from the taskbar is spontaneous.
        if (!e->spontaneous()) {
            Handle([this] { FormShow(); });
        }
        break;
    case QEvent::WindowActivate: {
        const bool handled = QWidget::event(e);
        Handle([this] { FormActivate(); });
        return handled;
    }
    case QEvent::ApplicationPaletteChange: {
        // A new desktop theme: every text colour is worked out again against its colours.
        const bool handled = QWidget::event(e);
        ShowThemeColours();
        return handled;
    }
    default:
        break;
    }
    return QWidget::event(e);
}

void THX27f1::closeEvent(QCloseEvent* e) {
    bool saved = false;
    Handle([&] {
        FormClose();
        saved = true;
    });
    if (!saved) {
        // The error box has been shown; the window stays open and a later close tries again.
        e->ignore();
        return;
    }
    e->accept();
    // The main window's close ends the program; a fetch that waits ends at once.
    PageFetch1.ProgramClosing();
    QCoreApplication::quit();
}

void THX27f1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutClient();
}

bool THX27f1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Panel1 && e->type() == QEvent::Resize) {
        AlignPanel2();
        Handle([this] { Panel1Resize(); });
    } else if (watched == eMinsBetweenFetches && e->type() == QEvent::KeyRelease &&
               !static_cast<QKeyEvent*>(e)->isAutoRepeat()) {
        // One key release per key, as the operator lets go of it.
        Handle([this] { Monitor1.eMinsBetweenFetchesKeyUp(); });
    }
    return QWidget::eventFilter(watched, e);
}

void THX27f1::BeepRelay::Beep() {
    Window.Snd.Beep();
    Window.Events.Beeped.Publish();
}

// ---------------------------------------------------------------------------------------------
// Handlers

void THX27f1::FormCreate() {
    Monitor1.State.FirstActivation = true;
    // The application title "KLV Wy3" captions every message box (MessageNotices.h). The toolkit's
    // application name is how the desktop knows the program: the window class, the tray item, the
    // desktop entry. It is no display name, which the window system would append to every caption.
    QCoreApplication::setApplicationName(QString::fromLatin1(kel::ApplicationName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kel::DesktopEntryId));
    setWindowTitle(QString::fromLatin1(kel::ProgramName) + QStringLiteral("- HX27  ") +
                   QString::fromLatin1(CaptionDomain) + QStringLiteral(" ver 22 June 2012"));
    Monitor1.State.SuccessfulChecks = 0;
    Monitor1.State.ChecksSinceLastSuccess = 0;
    Monitor1.State.OnOff0Limit = kel::NoOnOff0Limit;
    SetText(Ctl::laTxtAlrmCaused, "");
    kel::SetCaption(laAlrmStrtStop, QStringLiteral("AlrmStrt/End 24 Hr"));
    buTestBeep->setText(QStringLiteral("Test Beep"));
    kel::SetCaption(laTxtOnOff0Limit, QStringLiteral("OnOff0 dynamic limit"));
    kel::SetCaption(laTxtOnOff0Rding, QStringLiteral("Prev. OnOff0"));
    kel::SetCaption(laOnOffLimitCreep, QStringLiteral("OnOff0 limit creep"));
    SetItemIndex(Ctl::cbDataSourceType, 0);
    Monitor1.State.LastFreshLine = "InitWithInitialValue";
    Monitor1.State.SameDataSeenCount = 0;
}

void THX27f1::FormShow() {
    if (ShownOnce) {
        return;
    }
    ShownOnce = true;
    IniFileName = kel::IniFileNameDefault;
    kel::LoadSettings(IniFileName, *this, Monitor1, Note, Settings);
    Panel2->setFrameShape(QFrame::NoFrame);
    const std::vector<std::string> banner = BannerLines();
    ClearDisplay();
    for (const auto& line : banner) {
        AddDisplayLine(line);
    }
    // Our own section, once the window's own settings are in: its problems to the error
    // window, its values to the trust of https pages and to everyone on the hub.
    const kel::KelvaneSettingsRead own = kel::ReadKelvaneSettingsFile(IniFileName);
    for (const std::string& problem : own.Problems) {
        AddErrMsgLine(problem);
    }
    SetOwnSettings(own.Values);
}

void THX27f1::SetOwnSettings(const kel::KelvaneSettings& settings) {
    Own = settings;
    kel::HttpRequest& r = PageFetch1.Request;
    r.Tls.CaFile = Own.TlsCaFile;
    r.Tls.PinSha256 = Own.TlsPinSha256;
    r.Deadline = Own.CheckDeadlineSeconds;
    r.MaxDocBytes = static_cast<uint64_t>(Own.MaxPageMiB) << 20;
    r.LoginOverPlainHttp = Own.LoginOverPlainHttp;
    // A login's password is read from its own file; a file that cannot be used sends no login.
    auto login = [this](const std::string& user, const std::string& fileKey, const std::string& file) {
        kel::HttpLogin l;
        if (user.empty()) {
            return l;
        }
        kel::SmallFileRead password;
        if (!file.empty()) {
            password = kel::ReadSecretLine(file);
            if (!password.Ok()) {
                AddErrMsgLine(kel::SettingsFileProblem(fileKey, file, password.Problem, "no login is sent"));
                return l;
            }
        }
        l.User = user;
        l.Password = std::move(password.Bytes);
        return l;
    };
    r.PageLogin = login(Own.PageUser, "PagePasswordFile", Own.PagePasswordFile);
    r.ProxyLogin = login(Own.ProxyUser, "ProxyPasswordFile", Own.ProxyPasswordFile);
    Events.SettingsChanged.Publish(Own);
}

bool THX27f1::SilenceBeep(int minutes) {
    // Only a latched alarm's beep is silenced: a silence set beforehand would swallow the first
    // minutes of the next alarm.
    if (!Monitor1.Latched()) {
        return false;
    }
    Monitor1.BeepSnooze.Start(minutes);
    Events.Silenced.Publish(Monitor1.BeepSnooze.Until());
    return true;
}

void THX27f1::FormActivate() {
    if (!Monitor1.State.FirstActivation) {
        return;
    }
    // Cleared first: activations while the first check waits must not start it again.
    Monitor1.State.FirstActivation = false;
    if (ErrMsgs) {
        ErrMsgs->show();
        ErrMsgs->raise();
        ErrMsgs->activateWindow();
    }
    // The check waits for its page in a nested loop: run it from the queue, once the
    // activation has been handled.
    QMetaObject::invokeMethod(
        this, [this] { Handle([this] { Monitor1.CheckAndReport(); }); }, Qt::QueuedConnection);
}

void THX27f1::CheckDone() {
    LastOutcome = kel::CheckOutcomeOf(PageFetch1.LastResult, Monitor1.ReadThisCheck);
    const kel::CheckRecord record = Monitor1.Record(LastOutcome);
    Events.Check.Publish(record);
    if (LatchSetPending && ChecksUnderWay == 0) {
        LatchSetPending = false;
        Events.LatchSet.Publish(record);
    }
}

void THX27f1::FormClose() {
    kel::SaveSettings(IniFileName.empty() ? std::string(kel::IniFileNameDefault) : IniFileName, *this,
                      Monitor1, Settings);
}

void THX27f1::buHelpClick() {
    Note.Notice(HelpText());
}

void THX27f1::buQuitClick() {
    close();
}

std::string THX27f1::HelpText() {
    return std::string("This program built upon the demo\r") + "the HTTP client test demonstration\r" +
           "of the network component pack; see its maker's web site\r" +
           "and look for the page of demonstration programs\r" + "\r" +
           "Features of the original turned off.\r" + "More details to be found in Wy3Help.txt";
}

std::vector<std::string> THX27f1::BannerLines() {
    // This platform has no Windows Sockets start-up record; the socket layer is the kernel's,
    // so its lines tell the kernel's version and name in the same layout.
    struct utsname un {};
    if (uname(&un) != 0) {
        throw kel::PlatformError("The socket layer's information could not be obtained");
    }
    int major = 0;
    int minor = 0;
    std::sscanf(un.release, "%d.%d", &major, &minor);
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", major, minor);

    return {
        std::string("HX27:") + " " +
            "Written by the Kelvane monitoring team; adapted from the HTTP client test demonstration of a "
            "network component pack" +
            "  V" + kel::ProgramVersion + " ",
        "Using:",
        "   " + kel::HttpCli::SocketBanner(),
        "   " + kel::HttpCli::VersionBanner(),
        "    Sockets:",
        std::string("        Version ") + version,
        std::string("        ") + un.sysname + " sockets (BSD interface), kernel " + un.release,
        "        Running",
        "        ",
    };
}
