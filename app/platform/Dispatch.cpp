/*
 * Catches std::exception at two layers: Guard wraps one handler, and notify wraps each event
 * dispatch. Both send the message, with the full-stop rule applied, to the error box of the given
 * notices.
 */
#include "Dispatch.h"

#include "common/Convert.h"

#include <cstdio>

namespace kel {

void ReportPlatformError(Notices& notices, const std::exception& error) {
    notices.ErrorBox(WithFullStop(error.what()));
}

void Guard(Notices& notices, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ReportPlatformError(notices, e);
    }
}

KelApplication::KelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (Errors) {
            ReportPlatformError(*Errors, e);
        } else {
            // Before SetErrorNotices has been called, the error goes only to standard error.
            std::fprintf(stderr, "%s\n", WithFullStop(e.what()).c_str());
        }
    }
    // The event's handling ended with the error: it counts as handled.
    return true;
}

} // namespace kel
