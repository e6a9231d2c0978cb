/*
 * Reads the program's options and environment before any window is made. ParseCommandLine walks
 * the arguments in order and returns at the first help or version request or the first error;
 * otherwise it returns the one folder to work in. UserFolder, HasDisplay and DebuggableAsked read
 * the environment only through the EnvLookup they are given, so each case can be tried with a
 * made-up environment. EnterFolder then makes the chosen folder and moves into it.
 */
#include "CommandLine.h"

#include "common/PrivateFolder.h"

#include <filesystem>
#include <system_error>

namespace kel {

namespace {

// Only a value beginning with a slash counts; a null, empty or relative value does not.
bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

} // namespace

std::string UserFolder(const EnvLookup& env) {
    const char* dataHome = env("XDG_DATA_HOME");
    if (Absolute(dataHome)) {
        return std::string(dataHome) + "/kelvane";
    }
    const char* home = env("HOME");
    if (Absolute(home)) {
        return std::string(home) + "/.local/share/kelvane";
    }
    // Empty tells ParseCommandLine that --user-folder has no folder to give.
    return {};
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const EnvLookup& env) {
    CommandLine result;
    auto error = [](const std::string& message) {
        CommandLine e;
        e.What = CommandLine::Action::Error;
        e.Message = message;
        return e;
    };
    bool haveFolder = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help and version end the parse at once, so "--folder x --help" shows help. An earlier
        // bad argument still wins: "--bogus --help" is an error, because the loop returns at the
        // first one.
        if (a == "--help" || a == "-h") {
            result.What = CommandLine::Action::Help;
            return result;
        }
        if (a == "--version") {
            result.What = CommandLine::Action::Version;
            return result;
        }
        std::string folder;
        // rfind from position 0 matches only at the start, so it is a prefix test. substr(9) skips
        // the nine characters of "--folder=", and "--folder=" alone leaves an empty name, refused
        // below.
        if (a == "--folder" || a.rfind("--folder=", 0) == 0) {
            if (a == "--folder") {
                if (i + 1 >= args.size()) {
                    return error("--folder needs a folder name");
                }
                // The separate form takes the next argument whatever it is, so "--folder --help"
                // works in a folder named --help.
                folder = args[++i];
            } else {
                folder = a.substr(9);
            }
            if (folder.empty()) {
                return error("--folder needs a folder name, not an empty text");
            }
        } else if (a == "--user-folder") {
            folder = UserFolder(env);
            if (folder.empty()) {
                return error("--user-folder needs HOME or XDG_DATA_HOME set to an absolute path");
            }
        } else if (!a.empty() && a[0] == '-') {
            return error("unknown option '" + a + "'");
        } else {
            return error("unexpected argument '" + a + "' (a folder is given with --folder)");
        }
        // Checked after the folder is read, so "--folder a --user-folder" fails at the second
        // option, unless --user-folder already failed for want of a home.
        if (haveFolder) {
            return error("only one working folder can be given");
        }
        haveFolder = true;
        result.Folder = folder;
    }
    return result;
}

bool HasDisplay(const EnvLookup& env) {
    auto named = [&env](const char* name) {
        const char* v = env(name);
        return v != nullptr && v[0] != '\0';
    };
    const char* platforms = env("QT_QPA_PLATFORM");
    // With no platform named, either display variable counts as a screen the toolkit could use.
    if (platforms == nullptr || platforms[0] == '\0') {
        return named("DISPLAY") || named("WAYLAND_DISPLAY");
    }
    // "wayland;xcb": the toolkit tries each in turn. "xcb:arguments": the name before the colon.
    const std::string list = platforms;
    size_t start = 0;
    // Example: for "wayland;xcb" with only DISPLAY set, "wayland" fails for want of
    // WAYLAND_DISPLAY, start moves to 8, and "xcb" returns true. After the last entry, start
    // passes the size and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        // "xcb:arguments" becomes "xcb"; a name without a colon is kept whole.
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (named("DISPLAY")) {
                return true;
            }
        } else if (name.rfind("wayland", 0) == 0) {
            if (named("WAYLAND_DISPLAY")) {
                return true;
            }
        } else if (!name.empty() && name != "offscreen" && name != "minimal" && name != "minimalegl") {
            return true; // a screen of its own (eglfs, linuxfb, vnc, ...)
        }
        start = end + 1;
    }
    return false;
}

bool DebuggableAsked(const EnvLookup& env) {
    const char* v = env("KELVANE_DEBUGGABLE");
    // Only exactly "1" turns it on; "true", "01" or an empty value leave it off.
    return v != nullptr && std::string(v) == "1";
}

std::string DebuggableLine() {
    return "KELVANE_DEBUGGABLE=1: this process may leave a core image and a debugger may attach to it; "
           "either "
           "shows the passwords and tokens it holds";
}

std::string HelpText() {
    return "Usage: kelvane [--folder DIR | --user-folder]\n"
           "Watches a building's status web page and keeps an alarm when its readings go wrong.\n"
           "The settings file (Wy3ini.txt) and the last fetched page are kept in the working folder:\n"
           "the current folder, unless one of these is given.\n"
           "  --folder DIR    work in DIR (made when missing)\n"
           "  --user-folder   work in $XDG_DATA_HOME/kelvane, or ~/.local/share/kelvane\n"
           "                  (the desktop menu entry starts the program so)\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n";
}

std::string VersionText(const std::string& version) {
    return "kelvane " + version + "\n";
}

std::string EnterFolder(const std::string& folder) {
    std::error_code ec;
    // Any error text quotes the folder as it was given, relative or not.
    if (!MakePrivateFolders(folder, ec)) {
        return "cannot make the folder '" + folder + "': " + ec.message();
    }
    // A relative folder is resolved against the folder the program was started in; with ec, a
    // failure is returned as a line instead of thrown.
    std::filesystem::current_path(folder, ec);
    if (ec) {
        return "cannot work in the folder '" + folder + "': " + ec.message();
    }
    return {};
}

} // namespace kel
