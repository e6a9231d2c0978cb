/*
 * Builds and writes the desktop autostart entry that starts the program in its working folder at
 * login. AutostartEntryPath picks the entry's place from the environment. AutostartEntryText
 * assembles the entry, quoting both paths through QuoteExecArgument. SetAutostart either removes
 * the file, or makes its folder and replaces the file's bytes with that text; AutostartOn only
 * checks that a regular file is there. Failures come back as one line of text, empty on success.
 */
#include "Autostart.h"

#include "common/AtomicFile.h"
#include "common/Program.h"

#include <cstdlib>
#include <system_error>

namespace kel {

std::filesystem::path AutostartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative or empty XDG_CONFIG_HOME is ignored; without HOME as well, the base falls back to
    // /.config.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
    }
    return base / "autostart" / (std::string(DesktopEntryId) + ".desktop");
}

std::string QuoteExecArgument(const std::string& argument) {
    // Inside double quotes, these four are written with a backslash; a percent sign is doubled
    // (a field code otherwise). The entry's own escapes then double every backslash.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // Example: the argument a"b\c becomes "a\"b\\c" after the first pass, and doubling each
    // backslash then gives "a\\"b\\\\c"; 50% becomes "50%%".
    std::string entry;
    for (char c : quoted) {
        entry += c;
        if (c == '\\') {
            entry += '\\';
        }
    }
    return entry;
}

std::string AutostartEntryText(const std::string& program, const std::string& folder) {
    return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + ProgramName + "\n" +
           "Comment=Watches a distant building's monitoring page\n" + "Icon=" + DesktopEntryId + "\n" +
           "Exec=" + QuoteExecArgument(program) + " --folder " + QuoteExecArgument(folder) + "\n" +
           "Terminal=false\n" + "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartOn() {
    // With the error_code overload, a missing or unreadable entry reads as off instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(AutostartEntryPath(), ec);
}

std::string SetAutostart(bool on, const std::string& program, const std::string& folder) {
    const std::filesystem::path path = AutostartEntryPath();
    std::error_code ec;
    if (!on) {
        // Removing an entry that is not there is no error: remove returns false and leaves ec
        // clear.
        std::filesystem::remove(path, ec);
        return ec ? "The start at login could not be switched off: " + ec.message() : std::string();
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        return "The start at login could not be switched on: " + ec.message();
    }
    // A result of 0 is success; any other value is taken as a system error number, whose text the
    // message gives.
    const int err = ReplaceFileBytes(path, AutostartEntryText(program, folder));
    return err == 0 ? std::string()
                    : "The start at login could not be switched on: " + std::system_category().message(err);
}

} // namespace kel
