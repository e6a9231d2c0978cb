/*
 * Builds the error-messages window: a plain text box fills it with no margins, and an OuterPlacer
 * sets its outer frame. AddLine appends each line through a cursor on the document. It starts a
 * new block only when the document already holds text, so the first line needs no separator.
 */
#include "HX27uErrMsgs.h"

#include "OuterPlacer.h"
#include "app/platform/QtText.h"
#include "WindowFonts.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

THX27fErrMsgs::THX27fErrMsgs(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HX27fErrMsgs"));
    setWindowTitle(QStringLiteral("HX27 Error Messages"));
    setFont(kel::WindowFont());
    // Closing this window must not end the program; only the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);

    meErrMsgs = new QPlainTextEdit(this);
    meErrMsgs->setObjectName(QStringLiteral("meErrMsgs"));
    meErrMsgs->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    meErrMsgs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meErrMsgs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meErrMsgs->setPlainText(QStringLiteral("meErrMsgs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(meErrMsgs);

    Placer = new kel::OuterPlacer(this);
    // 476 by 239 is the outer size, frame included; the placer shrinks the client once the frame's
    // thickness is known.
    Placer->SetOuter(QRect(35, 476, 476, 239));

    FormCreate();
}

void THX27fErrMsgs::FormCreate() {
    // Removes the placeholder text set above, so the heading becomes the document's first line.
    meErrMsgs->clear();
    AddLine("Errors seen...");
}

void THX27fErrMsgs::AddLine(const std::string& line) {
    // A cursor of our own: the view's caret and scroll position stay where they are.
    QTextDocument* doc = meErrMsgs->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // An empty document gets no new block, so no blank line sits above the first line; an empty
    // string added there leaves the document empty.
    if (!doc->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(kel::ToQ(line));
}
