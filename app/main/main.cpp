// Program entry: the process's memory kept out of core images first, then the options (they may
// name the working folder), then the folder entered and locked (one desk per folder) before
// anything in it is read or written, then the main window (it becomes the application's main
// window), the error-messages window and what sits beside them (Desk.h), then the event loop
// until the main window has closed. A service manager that started the desk hears that it is
// ready after the first show, and gets its watchdog's pings from the event loop.

#include "CommandLine.h"
#include "Desk.h"
#include "ServiceNotices.h"
#include "StartRefusal.h"

#include "app/hub/EventHub.h"
#include "app/platform/Dispatch.h"
#include "app/platform/MessageNotices.h"
#include "app/platform/QuitSignals.h"
#include "app/platform/SystemClock.h"
#include "app/sound/ToneSounder.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "common/FolderLock.h"
#include "common/PrivateMemory.h"
#include "common/Program.h"

#include <QApplication>
#include <QDateTime>
#include <QSessionManager>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    // Before anything is read: no secret the desk is given may end in a core image.
    const kel::EnvLookup env = [](const char* name) { return std::getenv(name); };
    const bool debuggable = kel::DebuggableAsked(env);
    const std::string privateWhy = debuggable ? std::string() : kel::KeepMemoryPrivate();
    // Read before any window exists, so that help and version need no display.
    const kel::CommandLine options =
        kel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), env);
    switch (options.What) {
    case kel::CommandLine::Action::Help:
        std::fputs(kel::HelpText().c_str(), stdout);
        return 0;
    case kel::CommandLine::Action::Version:
        std::fputs(kel::VersionText(kel::ProgramVersion).c_str(), stdout);
        return 0;
    case kel::CommandLine::Action::Error:
        std::fprintf(stderr, "kelvane: %s; kelvane --help lists the options\n", options.Message.c_str());
        return kel::ExitBadOption;
    case kel::CommandLine::Action::Run:
        break;
    }
    if (!privateWhy.empty()) {
        std::fprintf(stderr, "kelvane: %s\n", privateWhy.c_str());
    }
    if (debuggable) {
        std::fprintf(stderr, "kelvane: %s\n", kel::DebuggableLine().c_str());
    }
    if (!options.Folder.empty()) {
        const std::string why = kel::EnterFolder(options.Folder);
        if (!why.empty()) {
            return kel::RefuseStart(argv, env, why, kel::ExitFolderUnusable);
        }
    }
    // The folder is this desk's before anything in it is read or written (settings, outbox,
    // logs, the page), and stays so until the process ends.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    kel::FolderLockResult taken = kel::LockFolder(ec ? std::filesystem::path(".") : here);
    if (taken.What == kel::FolderLockResult::Status::InUse) {
        return kel::RefuseStart(
            argv, env,
            taken.Message + "; one desk works in a folder: use that one, or start this one with --folder "
                            "naming another folder",
            kel::ExitFolderInUse);
    }
    if (taken.What != kel::FolderLockResult::Status::Held) {
        return kel::RefuseStart(argv, env, taken.Message, kel::ExitFolderUnusable);
    }
    const kel::FolderLock folderLock = std::move(taken.Lock);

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
    if (debuggable) {
        HX27f1.AddErrMsgLine(kel::DebuggableLine());
    } else if (!privateWhy.empty()) {
        HX27f1.AddErrMsgLine(privateWhy);
    }
    // Beside the window: readings log and history, tray icon and notifications, beep silence,
    // metrics endpoint; each starts with the settings the first show reads.
    kel::DeskSeams deskSeams;
    // The readings log stamps each check with the wall clock (the monitor's runs on a steady one).
    deskSeams.WallClockMs = [] { return static_cast<int64_t>(QDateTime::currentMSecsSinceEpoch()); };
    kel::Desk desk(HX27f1, std::move(deskSeams));
    // A logout, a shutdown or a terminal's end closes the window as "Quit" does: settings saved.
    kel::QuitSignals quitSignals([&desk](int) { desk.Quit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &desk,
                     [&desk](QSessionManager&) { desk.Quit(); });

    // Shown, then made the active window: its first activation runs the first check. (Without a
    // window manager nothing would activate it otherwise.)
    HX27f1.show();
    HX27f1.activateWindow();
    // Ready once the event loop runs after the first show (the settings are read by then); the
    // watchdog's pings come from that loop from then on.
    kel::ServiceNotices service;
    QTimer::singleShot(0, &service, [&service] { service.Ready(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &service, [&service] { service.Stopping(); });
    return app.exec();
}
