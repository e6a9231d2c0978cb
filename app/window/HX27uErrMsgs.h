#pragma once
// The error-messages window: one text box that collects lines for the whole run. It is shown
// once, at the main window's first activation; closing it only hides it.

#include <QWidget>

#include <string>

class QPlainTextEdit;

namespace kel {
class OuterPlacer;
}

class THX27fErrMsgs : public QWidget {
    Q_OBJECT
public:
    explicit THX27fErrMsgs(QWidget* parent = nullptr);

    QPlainTextEdit* meErrMsgs = nullptr;

    // A new last line, 8-bit text. The window is neither shown nor brought forward, and the
    // view does not scroll.
    void AddLine(const std::string& line);

private:
    // The create step.
    void FormCreate();

    kel::OuterPlacer* Placer = nullptr;
};
