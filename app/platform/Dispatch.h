#pragma once
// The application's default error handling. An error that ends the handling of an event (a
// kel::PlatformError, or any other std::exception) is shown in the error box; what the handler
// had done before it stays, and the program goes on with the next event.
//
// Two places catch: the window's handlers catch at their own entry (Guard), because Qt gives
// no guarantee for an exception that passes through a signal emission; KelApplication::notify
// catches whatever still escapes an event handler.

#include "form/Seams.h"

#include <QApplication>

#include <exception>
#include <functional>

namespace kel {

// Shows the error box for an error that ended a handler: its message with the full-stop rule.
void ReportPlatformError(Notices& notices, const std::exception& error);

// Runs one handler; an error that leaves it is reported as above.
void Guard(Notices& notices, const std::function<void()>& handler);

class KelApplication : public QApplication {
    Q_OBJECT
public:
    KelApplication(int& argc, char** argv);

    // Where the error boxes go; nothing is shown until it is set.
    void SetErrorNotices(Notices* notices) { Errors = notices; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    Notices* Errors = nullptr;
};

} // namespace kel
