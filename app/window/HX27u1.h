#pragma once
// The main window: the request panel, the monitor panel, the display log and the document
// view, laid out at fixed pixel positions. It owns the monitor, the HTTP client and the page
// fetch, routes every control and timer event to their handlers, and shows the monitor its
// controls through kel::FormView (8-bit texts, colours, flags and indexes).

#include "FormAdapter.h"
#include "HX27u1Ui.h"
#include "app/hub/EventHub.h"
#include "check/PageFetch.h"
#include "check/SettingsApply.h"
#include "fetch/HttpCli.h"
#include "fetch/Resolver.h"
#include "form/Seams.h"
#include "monitor/Monitor.h"
#include "settings/KelvaneSettings.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class THX27fErrMsgs;

namespace kel {
class OuterPlacer;
class WindowTimer;
} // namespace kel

// The platform seams the window acts through: the program entry passes the real ones, tests
// pass fakes. Without a resolver the window asks the system's; without a hub it keeps one of its
// own.
struct THX27Seams {
    kel::Clock& Clock;
    kel::Sounder& Sounder;
    kel::Notices& Notices;
    kel::Resolver* Resolver = nullptr;
    kel::EventHub* Hub = nullptr;
};

class THX27f1 : public QWidget, public THX27f1Ui, public THX27fFormAdapter {
    Q_OBJECT
public:
    explicit THX27f1(const THX27Seams& seams, QWidget* parent = nullptr);
    ~THX27f1() override;

    kel::Monitor& Monitor() { return Monitor1; }
    kel::PageFetch& Fetch() { return PageFetch1; }
    kel::HttpCli& Client() { return HttpCli1; }
    // The name lookup the window's client uses (a test's table, or the system's).
    kel::Resolver& Lookup() { return OwnResolver ? *OwnResolver : *GivenResolver; }

    // The desk's events: the window publishes every check, the latch's changes, the silence and
    // the program's own settings there; a subscriber's exception is written to the
    // error-messages window.
    kel::EventHub& Hub() { return Events; }
    // The program's own settings ([Kelvane]) as read at the first show or saved since.
    const kel::KelvaneSettings& OwnSettings() const { return Own; }
    // Takes new values of the program's own settings: applies what the window uses (the trust
    // of https pages) and tells the hub. The caller has saved them.
    void SetOwnSettings(const kel::KelvaneSettings& settings);

    // Silences a latched alarm's beep for the minutes (the panel keeps flashing) and tells the
    // hub; false, and nothing silenced, while the alarm is not latched.
    bool SilenceBeep(int minutes);

    // Window state.
    bool ShownOnce = false;
    std::string IniFileName;

    // Handlers of the window's own events. FormShow and FormActivate act only on their first
    // run. FormClose writes the settings and throws when that fails.
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();
    void Panel1Resize();
    void buHelpClick();
    void buQuitClick();

    // The help notice's text: seven lines separated by CR.
    static std::string HelpText();
    // The banner lines the first show writes into the display log.
    static std::vector<std::string> BannerLines();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ConnectHandlers();
    // The monitor, the fetch and the hub meet through the window.
    void ConnectMonitor();
    void LayoutClient();
    void AlignPanel2();
    void Handle(const std::function<void()>& handler);
    void CheckDone();
    // Tells the hub of a latch the last handler set, unless a check is still under way (the
    // check's end tells it, after the check's record).
    void PublishLatchSet();

    // Passes each beep on to the sounder and tells the hub of it.
    struct BeepRelay : kel::Sounder {
        explicit BeepRelay(THX27f1& w) : Window(w) {}
        void Beep() override;
        THX27f1& Window;
    };

    kel::Clock& Clk;
    kel::Sounder& Snd;
    BeepRelay Relay{*this};
    kel::Notices& Note;
    std::unique_ptr<kel::Resolver> OwnResolver;
    kel::Resolver* GivenResolver = nullptr;
    kel::HttpCli HttpCli1;
    kel::PageFetch PageFetch1;
    kel::Monitor Monitor1;
    kel::SettingsSession Settings;
    kel::KelvaneSettings Own;

    std::unique_ptr<kel::EventHub> OwnHub;
    kel::EventHub& Events;
    // How the latest check ended (for the state the latch's events carry outside a check).
    kel::CheckOutcome LastOutcome = kel::CheckOutcome::Failed;
    int ChecksUnderWay = 0;
    bool LatchSetPending = false;
};
