/*
 * Turns a refused start into a reason the operator can find. It writes the reason to standard
 * error and to the service manager's status line. When a display is there, it also shows a modal
 * box, run by a QApplication that exists only for that box.
 */
#include "StartRefusal.h"

#include "ServiceNotices.h"

#include "common/Program.h"

#include <QApplication>

#include <cstdio>

namespace kel {

std::unique_ptr<QMessageBox> MakeRefusalBox(const std::string& why) {
    QString text = QString::fromLocal8Bit(why);
    if (!text.isEmpty()) {
        // Only the first letter is raised, so a reason such as "folder is in use" shows as "Folder
        // is in use.".
        text[0] = text[0].toUpper();
    }
    return std::make_unique<QMessageBox>(QMessageBox::Warning, QString::fromLatin1(ProgramName),
                                         text + QLatin1Char('.'), QMessageBox::Ok);
}

int RefuseStart(char** argv, const EnvLookup& env, const std::string& why, int exitCode) {
    std::fprintf(stderr, "kelvane: %s\n", why.c_str());
    TellServiceManager(StatusNotice(why));
    if (HasDisplay(env)) {
        // The toolkit gets only the program name, so none of the desk's options reach it.
        int appArgc = 1;
        QApplication app(appArgc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
        QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryId));
        ServiceNotices manager;
        // The start time-out extensions must be running before exec(), because the box's nested
        // loop is what fires them.
        manager.KeepStartWaiting();
        MakeRefusalBox(why)->exec();
    }
    return exitCode;
}

} // namespace kel
