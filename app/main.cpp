// Program entry: the main window first (it becomes the application's main window), then the
// error-messages window, then the event loop until the main window has closed.

#include "Additions.h"
#include "Dispatch.h"
#include "HX27u1.h"
#include "HX27uErrMsgs.h"
#include "MessageNotices.h"
#include "SystemClock.h"
#include "ToneSounder.h"

#include <QStyleFactory>

int main(int argc, char** argv) {
    kel::KelApplication app(argc, argv);
    // The layout places every control at fixed pixel positions; Fusion draws them compactly
    // and alike on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    kel::MessageBoxNotices notices;
    app.SetErrorNotices(&notices);
    kel::SystemClock clock;
    kel::ToneSounder sounder;

    THX27f1 HX27f1(THX27Seams{clock, sounder, notices});
    THX27fErrMsgs HX27fErrMsgs;
    HX27f1.AttachErrMsgs(&HX27fErrMsgs);
    sounder.SetReporter([&HX27f1](const std::string& line) { HX27f1.AddErrMsgLine(line); });
    // Beside the window: readings log, tray icon, notifications, beep silence, history.
    kel::KelvaneAdditions additions(HX27f1, clock, kel::AdditionsSeams{});

    // Shown, then made the active window: its first activation runs the first check. (Without a
    // window manager nothing would activate it otherwise.)
    HX27f1.show();
    HX27f1.activateWindow();
    return app.exec();
}
