// Start at login: the autostart entry names this program and this folder, quoted so that no
// character of a path changes the command, and switching it off removes it.
#include "app/main/Autostart.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Catches a path that breaks out of its quotes, a field code or a shell character taken for
// what it means, and the entry format's own backslash escape forgotten.
TEST(Autostart, ArgumentsAreQuotedForTheExecLine) {
    struct Case {
        const char* Name;
        std::string In;
        std::string Want;
    } cases[] = {
        {"plain", "/usr/bin/kelvane", "\"/usr/bin/kelvane\""},
        {"spaces", "/home/op/plant room", "\"/home/op/plant room\""},
        {"quote", "/a\"b", "\"/a\\\\\"b\""},
        {"dollar and backtick", "/a$(x)`y`", "\"/a\\\\$(x)\\\\`y\\\\`\""},
        {"backslash", "/a\\b", "\"/a\\\\\\\\b\""},
        {"field code", "/100%f", "\"/100%%f\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Want, kel::QuoteExecArgument(c.In));
    }
}

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Catches an entry written elsewhere than the desktop's autostart folder, one that does not start
// the program in its folder, and a switch-off that leaves it behind.
TEST(Autostart, SwitchedOnAndOffInTheConfigFolder) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", config.path().toStdString().c_str(), 1);
    const std::filesystem::path entry =
        std::filesystem::path(config.path().toStdString()) / "autostart" / "kelvane.desktop";
    EXPECT_EQ(entry, kel::AutostartEntryPath());
    EXPECT_FALSE(kel::AutostartOn());
    EXPECT_EQ("", kel::SetAutostart(true, "/usr/bin/kelvane", "/srv/plant room"));
    EXPECT_TRUE(kel::AutostartOn());
    const std::string text = Read(entry);
    EXPECT_EQ(0u, text.find("[Desktop Entry]\nType=Application\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nExec=\"/usr/bin/kelvane\" --folder \"/srv/plant room\"\n")) << text;
    EXPECT_EQ("", kel::SetAutostart(false, "/usr/bin/kelvane", "/srv/plant room"));
    EXPECT_FALSE(kel::AutostartOn());
    EXPECT_FALSE(std::filesystem::exists(entry));
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
