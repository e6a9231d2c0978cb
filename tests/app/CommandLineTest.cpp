// The program's options: each accepted form, each mistake with its one-line message, and the
// working folder made and entered.
#include "app/main/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using kel::CommandLine;

namespace {

using Action = CommandLine::Action;

kel::EnvLookup Env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

} // namespace

// Would catch an option taken wrongly (a folder lost, a mistake run as if nothing was given) or
// a message that does not say what was wrong.
TEST(CommandLine, EveryFormAndMistake) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        Action What;
        std::string Folder;
        std::string Message;
    } cases[] = {
        {"nothing: the current folder", {}, Action::Run, "", ""},
        {"help", {"--help"}, Action::Help, "", ""},
        {"short help", {"-h"}, Action::Help, "", ""},
        {"help wins over what follows", {"--help", "--bogus"}, Action::Help, "", ""},
        {"version", {"--version"}, Action::Version, "", ""},
        {"folder", {"--folder", "/srv/plant"}, Action::Run, "/srv/plant", ""},
        {"folder with =", {"--folder=watch dir"}, Action::Run, "watch dir", ""},
        {"folder looking like an option", {"--folder", "--odd"}, Action::Run, "--odd", ""},
        {"per-user folder", {"--user-folder"}, Action::Run, "/home/op/.local/share/kelvane", ""},
        {"folder missing", {"--folder"}, Action::Error, "", "--folder needs a folder name"},
        {"folder empty", {"--folder="}, Action::Error, "", "--folder needs a folder name, not an empty text"},
        {"two folders",
         {"--folder", "a", "--user-folder"},
         Action::Error,
         "",
         "only one working folder can be given"},
        {"unknown long option", {"--fodler", "a"}, Action::Error, "", "unknown option '--fodler'"},
        {"toolkit option", {"-platform", "xcb"}, Action::Error, "", "unknown option '-platform'"},
        {"bare argument",
         {"run"},
         Action::Error,
         "",
         "unexpected argument 'run' (a folder is given with --folder)"},
        {"mistake before help", {"--bogus", "--help"}, Action::Error, "", "unknown option '--bogus'"},
    };
    const kel::EnvLookup env = Env({{"HOME", "/home/op"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const CommandLine r = kel::ParseCommandLine(c.Args, env);
        EXPECT_EQ(c.What, r.What);
        EXPECT_EQ(c.Folder, r.Folder);
        EXPECT_EQ(c.Message, r.Message);
    }
}

// Would catch a relative XDG_DATA_HOME being used (it must be ignored) or a per-user folder made
// relative to wherever the program happened to start.
TEST(CommandLine, PerUserFolder) {
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Vars;
        std::string Folder;
    } cases[] = {
        {"data home set", {{"XDG_DATA_HOME", "/data/op"}, {"HOME", "/home/op"}}, "/data/op/kelvane"},
        {"data home empty", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/op"}}, "/home/op/.local/share/kelvane"},
        {"data home relative",
         {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/op"}},
         "/home/op/.local/share/kelvane"},
        {"no home", {}, ""},
        {"relative home", {{"HOME", "op"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Folder, kel::UserFolder(Env(c.Vars)));
    }
    const CommandLine r = kel::ParseCommandLine({"--user-folder"}, Env({}));
    EXPECT_EQ(Action::Error, r.What);
    EXPECT_EQ("--user-folder needs HOME or XDG_DATA_HOME set to an absolute path", r.Message);
}

// Would catch a refused start waiting on a message box that nobody can see (offscreen, a service
// without a display: the start would hang instead of ending with its exit code), or the box left
// out where a desktop would show it.
TEST(CommandLine, HasDisplayOnlyWhereAWindowIsSeen) {
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Vars;
        bool Display;
    } cases[] = {
        {"nothing", {}, false},
        {"X11", {{"DISPLAY", ":0"}}, true},
        {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {"empty names", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {"offscreen beside a display", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, false},
        {"minimal", {{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":0"}}, false},
        {"xcb with its display", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
        {"xcb without one", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"a list falling back to X11", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
        {"a list ending offscreen", {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, false},
        {"arguments after a colon",
         {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}, {"DISPLAY", ":0"}},
         false},
        {"a screen of its own", {{"QT_QPA_PLATFORM", "linuxfb"}}, true},
        {"an empty platform", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Display, kel::HasDisplay(Env(c.Vars)));
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = kel::HelpText();
    for (const char* option : {"--folder DIR", "--user-folder", "--help", "--version", "Wy3ini.txt"}) {
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    }
    EXPECT_EQ("kelvane 1.08\n", kel::VersionText("1.08"));
}

// Would catch a missing folder not being made, or a folder that cannot be made being reported as
// entered (the settings would then land in the wrong place).
TEST(CommandLine, FolderIsMadeAndEntered) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    const fs::path root = fs::temp_directory_path() / ("kelvane-cli-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);

    EXPECT_EQ("", kel::EnterFolder((root / "a" / "b").string()));
    EXPECT_EQ(fs::canonical(root / "a" / "b"), fs::current_path());
    EXPECT_EQ("", kel::EnterFolder((root / "a").string())); // already there
    EXPECT_EQ(fs::canonical(root / "a"), fs::current_path());

    std::ofstream((root / "file").string()) << "not a folder";
    const std::string why = kel::EnterFolder((root / "file" / "sub").string());
    EXPECT_EQ(0u, why.find("cannot make the folder '" + (root / "file" / "sub").string() + "': ")) << why;
    EXPECT_EQ(std::string::npos, why.find('\n'));
    EXPECT_EQ(fs::canonical(root / "a"), fs::current_path()); // still where it was

    fs::current_path(before);
    fs::remove_all(root);
}
