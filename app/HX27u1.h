#pragma once
// The main window: the request panel, the monitor panel, the display log and the document
// view, laid out at fixed pixel positions. It owns the monitor, the HTTP client and the page
// fetch, routes every control and timer event to their handlers, and shows the monitor its
// controls through kel::FormView (8-bit texts, colours, flags and indexes).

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

class THX27f1 : public QWidget, public THX27f1Ui, public kel::FormView {
    Q_OBJECT
public:
    explicit THX27f1(const THX27Seams& seams, QWidget* parent = nullptr);
    ~THX27f1() override;

    // The error-messages window, created after this one. Lines added before it is attached
    // are handed over when it is.
    void AttachErrMsgs(THX27fErrMsgs* errMsgs);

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

    // Timers.
    kel::WindowTimer* tiTimeBetwChecks = nullptr;
    kel::WindowTimer* tiBetweenBeeps = nullptr;

    // kel::FormView
    std::string Text(kel::Ctl c) const override;
    void SetText(kel::Ctl c, const std::string& text) override;
    kel::Colour FontColour(kel::Ctl c) const override;
    void SetFontColour(kel::Ctl c, kel::Colour colour) override;
    kel::Colour BrushColour(kel::Ctl c) const override;
    void SetBrushColour(kel::Ctl c, kel::Colour colour) override;
    bool Enabled(kel::Ctl c) const override;
    void SetEnabled(kel::Ctl c, bool on) override;
    bool Checked(kel::Ctl c) const override;
    void SetChecked(kel::Ctl c, bool on) override;
    int ItemIndex(kel::Ctl c) const override;
    void SetItemIndex(kel::Ctl c, int index) override;
    int Interval(kel::Ctl c) const override;
    void SetInterval(kel::Ctl c, int ms) override;
    // Deletes first lines while the log holds more than 200, appends the line and scrolls to
    // it, with one repaint for the whole.
    void AddDisplayLine(const std::string& line) override;
    void ClearDisplay() override;
    void ClearDocument() override;
    void LoadDocument(const kel::PageExcerpt& page) override;
    void AddDocumentLine(const std::string& line) override;
    std::string DocumentText() const override;
    void AddErrMsgLine(const std::string& line) override;
    kel::Bounds WindowBounds() const override;
    void SetWindowBounds(const kel::Bounds& b) override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;

    // Lines in the display log as it holds them (0 when cleared).
    int DisplayLineCount() const;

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
    QColor ToColor(kel::Colour c) const;
    void ShowDocument();
    void CheckDone();
    void FollowDisplayEnd();

    kel::Clock& Clk;
    kel::Sounder& Snd;
    kel::Notices& Note;
    std::unique_ptr<kel::Resolver> OwnResolver;
    kel::HttpCli HttpCli1;
    kel::PageFetch PageFetch1;
    kel::Monitor Monitor1;
    kel::SettingsSession Settings;

    THX27fErrMsgs* ErrMsgs = nullptr;
    std::vector<std::string> PendingErrLines;
    std::vector<std::function<void(const kel::CheckRecord&)>> CheckObservers;
    std::vector<std::function<void()>> FirstShowObservers;
    kel::OuterPlacer* Placer = nullptr;

    std::map<kel::Ctl, kel::Colour> FontColours;
    std::map<kel::Ctl, kel::Colour> BrushColours;
    // The operator typed into cbDataSourceType: no item is selected until one is picked.
    bool DataSourceTyped = false;
    bool DisplayHasLines = true;
    // The display log was left at its end by the last append (and the operator has not
    // scrolled it since); an append is under way.
    bool DisplayAtEnd = true;
    bool Appending = false;
    kel::DocumentContent Document{"DocumentMemo"}; // what DocumentMemo shows and the evaluation reads
};
