// Program entry: the options first (they may name the working folder), then the main window (it
// becomes the application's main window), then the error-messages window, then the event loop
// until the main window has closed.

#include "CommandLine.h"
#include "Additions.h"
#include "Dispatch.h"
#include "HX27u1.h"
#include "HX27uErrMsgs.h"
#include "MessageNotices.h"
#include "MetricsExport.h"
#include "SystemClock.h"
#include "ToneSounder.h"

#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    // Read before any window exists, so that help and version need no display.
    const kel::CommandLine options = kel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                           [](const char* name) { return std::getenv(name); });
    switch (options.What) {
    case kel::CommandLine::Action::Help:
        std::fputs(kel::HelpText().c_str(), stdout);
        return 0;
    case kel::CommandLine::Action::Version:
        std::fputs(kel::VersionText(KELVANE_VERSION).c_str(), stdout);
        return 0;
    case kel::CommandLine::Action::Error:
        std::fprintf(stderr, "kelvane: %s; kelvane --help lists the options\n", options.Message.c_str());
        return 2;
    case kel::CommandLine::Action::Run:
        break;
    }
    if (!options.Folder.empty()) {
        const std::string why = kel::EnterFolder(options.Folder);
        if (!why.empty()) {
            std::fprintf(stderr, "kelvane: %s\n", why.c_str());
            return 1;
        }
    }

    // The options are all read; the toolkit sees none of them.
    int appArgc = 1;
    kel::KelApplication app(appArgc, argv);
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
    // After the first show has loaded the settings, before the first check runs.
    kel::MetricsExport metrics;
    metrics.Start(HX27f1);
    HX27f1.activateWindow();
    return app.exec();
}
