#pragma once
// The program's few options, read before any window exists: the working folder that holds the
// settings file and the fetched document (the current folder unless one is given), help and
// version. Plain C++ so that every case is tried without a screen.

#include <functional>
#include <string>
#include <vector>

namespace kel {

// The program's exit codes besides 0.
inline constexpr int ExitFolderUnusable = 1; // the working folder cannot be made, entered or locked
inline constexpr int ExitBadOption = 2;      // an unknown option, a missing folder name
inline constexpr int ExitFolderInUse = 3;    // another desk works in the folder

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action What = Action::Run;
    std::string Folder;  // Run: the folder to work in; empty: stay in the current folder
    std::string Message; // Error: one line, without the program name
};

// Reads a variable of the environment; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// args: the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const EnvLookup& env);

// The per-user working folder: $XDG_DATA_HOME/kelvane when that is an absolute path, else
// $HOME/.local/share/kelvane. Empty when neither gives an absolute path.
std::string UserFolder(const EnvLookup& env);

// Whether a window of this program would be seen: the toolkit's platform (QT_QPA_PLATFORM, the
// first of its list that can work) is a real screen, and for X11 or Wayland their display is
// named. The offscreen and minimal platforms show nothing, so nothing may wait for a click there.
bool HasDisplay(const EnvLookup& env);

// KELVANE_DEBUGGABLE=1 (exactly "1") leaves the process dumpable and open to a debugger of the same
// user, for measuring the program and chasing a crash; it is no option and no setting, and a
// desk started so says it in its error-messages window and on standard error (DebuggableLine).
bool DebuggableAsked(const EnvLookup& env);
std::string DebuggableLine();

std::string HelpText();
std::string VersionText(const std::string& version);

// Makes the folder with its missing parents and makes it the current folder. Empty on success,
// otherwise one line saying why not.
std::string EnterFolder(const std::string& folder);

} // namespace kel
