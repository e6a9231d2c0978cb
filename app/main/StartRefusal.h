#pragma once
// A start refused for its working folder (another desk works in it, or it cannot be made, entered
// or locked): the reason on standard error, as the service manager's status line, and in a
// message box where someone would see it, captioned with the program's name. Nothing in the
// folder is touched.

#include "CommandLine.h"

#include <QMessageBox>

#include <memory>
#include <string>

namespace kel {

// The box: a warning, the reason as one sentence, one OK button, "Kelvane" as its caption.
std::unique_ptr<QMessageBox> MakeRefusalBox(const std::string& why);

// Says why, shows the box when HasDisplay(env) and waits for it to be closed (while it waits, a
// service manager is asked to extend its start time-out, so that it neither kills the start nor
// starts it again), then returns exitCode. argv: the program's, for the toolkit.
int RefuseStart(char** argv, const EnvLookup& env, const std::string& why, int exitCode);

} // namespace kel
