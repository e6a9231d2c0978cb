#pragma once
// The main window: the request panel, the monitor panel, the display log and the document
// view, laid out at fixed pixel positions. It owns the monitor, the HTTP client and the page
// fetch, routes every control and timer event to their handlers, and shows the monitor its
// controls through kel::FormView (8-bit texts, colours, flags and indexes).

#include "FormAdapter.h"
#include "HX27u1Ui.h"
#include "form/FormView.h"
#include "form/Seams.h"
#include "fetch/HttpCli.h"
#include "check/PageFetch.h"
#include "fetch/Resolver.h"
#include "monitor/Monitor.h"
#include "check/SettingsApply.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class THX27fErrMsgs;

namespace kel {
class OuterPlacer;
class WindowTimer;
} // namespace kel

// The platform seams the window acts through: the program entry passes the real ones, tests
// pass fakes. Without a resolver the window asks the system's.
struct THX27Seams {
    kel::Clock& Clock;
    kel::Sounder& Sounder;
    kel::Notices& Notices;
    kel::Resolver* Resolver = nullptr;
};

class THX27f1 : public QWidget, public THX27f1Ui, public THX27fFormAdapter {
    Q_OBJECT
public:
    explicit THX27f1(const THX27Seams& seams, QWidget* parent = nullptr);
    ~THX27f1() override;

    kel::Monitor& Monitor() { return Monitor1; }
    kel::PageFetch& Fetch() { return PageFetch1; }
    kel::HttpCli& Client() { return HttpCli1; }

    // Called after every check with what it came to (also when the check ended with an error);
    // an observer's exception is written to the error-messages window.
    void AddCheckObserver(std::function<void(const kel::CheckRecord&)> observer);
    // Called once, at the end of the first show, when the settings have been loaded.
    void AddFirstShowObserver(std::function<void()> observer);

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
    void LayoutClient();
    void AlignPanel2();
    void Handle(const std::function<void()>& handler);
    void CheckDone();

    kel::Clock& Clk;
    kel::Sounder& Snd;
    kel::Notices& Note;
    std::unique_ptr<kel::Resolver> OwnResolver;
    kel::HttpCli HttpCli1;
    kel::PageFetch PageFetch1;
    kel::Monitor Monitor1;
    kel::SettingsSession Settings;

    std::vector<std::function<void(const kel::CheckRecord&)>> CheckObservers;
    std::vector<std::function<void()>> FirstShowObservers;
};
