// Program entry: the options first (they may name the working folder), then the main window (it
// becomes the application's main window), then the error-messages window, then what sits beside
// them (Desk.h), then the event loop until the main window has closed.

#include "CommandLine.h"
#include "Desk.h"

#include "app/hub/EventHub.h"
#include "app/platform/Dispatch.h"
#include "app/platform/MessageNotices.h"
#include "app/platform/QuitSignals.h"
#include "app/platform/SystemClock.h"
#include "app/sound/ToneSounder.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "common/Program.h"

#include <QDateTime>
#include <QSessionManager>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // Read before any window exists, so that help and version need no display.
    const kel::CommandLine options = kel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                           [](const char* name) { return std::getenv(name); });
    switch (options.What) {
    case kel::CommandLine::Action::Help:
        std::fputs(kel::HelpText().c_str(), stdout);
        return 0;
    case kel::CommandLine::Action::Version:
        std::fputs(kel::VersionText(kel::ProgramVersion).c_str(), stdout);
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

    kel::EventHub hub;
    THX27f1 HX27f1(THX27Seams{clock, sounder, notices, nullptr, &hub});
    THX27fErrMsgs HX27fErrMsgs;
    HX27f1.AttachErrMsgs(&HX27fErrMsgs);
    sounder.SetReporter([&HX27f1](const std::string& line) { HX27f1.AddErrMsgLine(line); });
    // Beside the window: readings log and history, tray icon and notifications, beep silence,
    // metrics endpoint; each starts with the settings the first show reads.
    kel::DeskSeams deskSeams;
    // The readings log stamps each check with the wall clock (the monitor's runs on a steady one).
    deskSeams.WallClockMs = [] { return static_cast<int64_t>(QDateTime::currentMSecsSinceEpoch()); };
    kel::Desk desk(HX27f1, std::move(deskSeams));
    // A logout, a shutdown or a terminal's end closes the window as "Quit" does: settings saved.
    kel::QuitSignals quitSignals([&desk](int) { desk.Quit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &desk, [&desk](QSessionManager&) { desk.Quit(); });

    // Shown, then made the active window: its first activation runs the first check. (Without a
    // window manager nothing would activate it otherwise.)
    HX27f1.show();
    HX27f1.activateWindow();
    return app.exec();
}
