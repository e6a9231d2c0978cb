// Document names that may not be created as they stand, and addresses whose password the
// display log must not show.
#include "check/PageFetch.h"

#include "common/FileNames.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

struct NameCase {
    const char* Name;
    std::string DocName;
    bool Refused;
};

// Would catch a server-chosen name that escapes the working folder, overwrites the settings or
// plants a hidden file (.bashrc, .profile), and a check so broad that ordinary page names are
// refused.
TEST(DocNameProblem, RefusesPathsDotsControlsAndTheSettingsFile) {
    const NameCase cases[] = {
        {"plain page", "status.htm", false},
        {"no extension", "status", false},
        {"default name", "document.htm", false},
        {"dot inside", "a.b.c", false},
        {"leading dot", ".hidden", true},
        {"shell start-up file", ".bashrc", true},
        {"image extension only", ".gif", true},
        {"two dots and text", "..x", true},
        {"dot at the end", "status.", false},
        {"high bytes", "caf\xE9.htm", false},
        {"settings name with suffix", "Wy3ini.txt.htm", false},
        {"slash", "a/b", true},
        {"leading slash", "/etc", true},
        {"backslash", "..\\Wy3ini.txt", true},
        {"one dot", ".", true},
        {"two dots", "..", true},
        {"many dots", "....", true},
        {"tab", "a\tb", true},
        {"newline", "a\nb", true},
        {"escape", "\x1b[2J", true},
        {"delete", "a\x7f", true},
        {"settings file", "Wy3ini.txt", true},
        {"settings file upper case", "WY3INI.TXT", true},
        {"settings file lower case", "wy3ini.txt", true},
        {"empty", "", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string problem = DocNameProblem(c.DocName);
        EXPECT_EQ(c.Refused, !problem.empty()) << problem;
    }
}

// Would catch a reason text that repeats the hostile name (control characters) into the log.
TEST(DocNameProblem, ReasonNamesTheRuleNotTheName) {
    EXPECT_EQ("Document name refused (it would be read as a path)", DocNameProblem("x/y"));
    EXPECT_EQ("Document name refused (it is made of dots only)", DocNameProblem(".."));
    EXPECT_EQ("Document name refused (it holds control characters)", DocNameProblem("a\x1b"));
    EXPECT_EQ("Document name refused (it starts with a dot)", DocNameProblem(".profile"));
    EXPECT_EQ("Document name refused (it is the settings file's name)", DocNameProblem("wY3Ini.Txt"));
}

// Would catch the protected names drifting apart from the name the settings load and save use.
TEST(DocNameProblem, ProtectsEveryOwnFileByItsSharedName) {
    ASSERT_FALSE(OwnFileNames.empty());
    for (const OwnFileName& own : OwnFileNames) {
        SCOPED_TRACE(std::string(own.Name));
        EXPECT_EQ("Document name refused (it is " + std::string(own.What) + "'s name)",
                  DocNameProblem(std::string(own.Name) + std::string(own.Suffix)));
    }
    EXPECT_NE("", DocNameProblem(IniFileNameDefault));
    EXPECT_NE("", DocNameProblem(ReadingsLogName));
}

// Would catch a page stored over a month's readings, or a family pattern so wide that it
// refuses ordinary page names.
TEST(DocNameProblem, ReadingsLogFilesOfEveryMonthAreProtected) {
    const struct {
        const char* Name;
        bool Refused;
    } cases[] = {
        {"kelvane-readings.csv", true},
        {"KELVANE-READINGS.CSV", true},
        {"kelvane-readings-2026-11.csv", true},
        {"kelvane-readings-anything.csv", true},
        {"kelvane-readings.htm", false},
        {"kelvane-readings", false},
        {"readings.csv", false},
        {"harvest.htm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Refused, !DocNameProblem(c.Name).empty());
    }
}

struct MaskCase {
    const char* Name;
    std::string Url;
    std::string Shown;
};

// Would catch a password reaching the display log, and masking that garbles addresses
// which carry none.
TEST(MaskUrlPassword, HidesOnlyThePassword) {
    const MaskCase cases[] = {
        {"no user", "http://host/page.htm", "http://host/page.htm"},
        {"port, no user", "http://host:8080/a", "http://host:8080/a"},
        {"user and password", "http://user:secret@host/a", "http://user:***@host/a"},
        {"user and password, port", "http://user:secret@host:81/a?b", "http://user:***@host:81/a?b"},
        {"no path", "http://user:secret@host", "http://user:***@host"},
        {"user only", "http://user@host/a", "http://user@host/a"},
        {"empty password", "http://user:@host/", "http://user:***@host/"},
        {"password only", "http://:secret@host/", "http://:***@host/"},
        {"at sign in password", "http://user:p@ss@host/", "http://user:***@host/"},
        {"no scheme", "user:secret@host/a", "user:***@host/a"},
        {"no scheme, port", "host:80/a", "host:80/a"},
        {"at sign in path", "http://host/a:b@c", "http://host/a:b@c"},
        {"at sign in query", "http://host?u=a:b@c", "http://host?u=a:b@c"},
        {"address in query", "host/x?u=http://a:b@c", "host/x?u=http://a:b@c"},
        {"other scheme", "https://u:pw@host/", "https://u:***@host/"},
        {"empty", "", ""},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Shown, MaskUrlPassword(c.Url));
    }
}

} // namespace
} // namespace kel
