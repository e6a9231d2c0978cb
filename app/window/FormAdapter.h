#pragma once
// The main window as the monitor, the fetch and the settings see it (kel::FormView): its named
// controls as 8-bit texts, colours, flags and indexes, the display log, the document view, the
// error-messages window and the window's outer bounds.

#include "HX27u1Ui.h"
#include "form/FormView.h"
#include "form/Legibility.h"
#include "form/PageText.h"

#include <map>
#include <string>
#include <vector>

class QColor;
class QLabel;
class QWidget;
class THX27fErrMsgs;

namespace kel {
class OuterPlacer;
class WindowTimer;
} // namespace kel

class THX27fFormAdapter : public kel::FormView {
public:
    THX27fFormAdapter(THX27f1Ui& ui, QWidget& window);

    // The error-messages window, created after the main one. Lines added before it is attached
    // are handed over when it is.
    void AttachErrMsgs(THX27fErrMsgs* errMsgs);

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

    // Timers.
    kel::WindowTimer* tiTimeBetwChecks = nullptr;
    kel::WindowTimer* tiBetweenBeeps = nullptr;

    // Puts the theme's colours into the window and recomputes every text colour from them: at
    // creation and whenever the desktop's palette changes.
    void ShowThemeColours();

protected:
    // Keeps the display log at its end while its layout settles after an append.
    void FollowDisplayEnd();

    THX27fErrMsgs* ErrMsgs = nullptr;
    kel::OuterPlacer* Placer = nullptr;
    // The operator typed into cbDataSourceType: no item is selected until one is picked.
    bool DataSourceTyped = false;

private:
    QColor ToColor(kel::Colour c) const;
    kel::ThemeColours Theme() const;
    // Text colours on the monitor panel follow what lies behind them (kel::LegibleLabel): the
    // labels with a colour of their own keep it on a plate of their own, the others take a text
    // colour legible over the bell's present colour.
    void ShowPanelLabel(QLabel* label, kel::Colour font);
    void ShowPanelTexts();
    void ShowDocument();

    THX27f1Ui& Ui;
    QWidget& Window;
    std::vector<std::string> PendingErrLines;
    std::map<kel::Ctl, kel::Colour> FontColours;
    std::map<kel::Ctl, kel::Colour> BrushColours;
    bool DisplayHasLines = true;
    // The display log was left at its end by the last append (and the operator has not
    // scrolled it since); an append is under way.
    bool DisplayAtEnd = true;
    bool Appending = false;
    kel::DocumentContent Document{"DocumentMemo"}; // what DocumentMemo shows and the evaluation reads
};
