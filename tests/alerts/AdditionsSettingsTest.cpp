// The additions' settings in the settings file's section of their own, and the window's own
// load and save keeping that section.
#include "alerts/AdditionsSettings.h"

#include "../settings/TempDir.h"
#include "monitor/Monitor.h"
#include "check/SettingsApply.h"
#include "testsupport/Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::alerts {
namespace {

// Catches a default taken wrongly, a value read from another section, or a bad value that is
// silently taken (it must keep the default and say so).
TEST(AdditionsSettings, ValuesByTable) {
    struct Case {
        const char* Name;
        std::string File;
        AdditionsSettings Expected;
        size_t Problems;
    };
    const std::vector<Case> cases = {
        {"no section", "[Data]\r\nURL=x\r\n", {true, true, 13}, 0},
        {"all set",
         "[Kelvane]\r\nNotifications=no\r\nReadingsLog=No\r\nReadingsLogKeepMonths=24\r\n",
         {false, false, 24},
         0},
        {"other section's keys", "[Data]\r\nNotifications=no\r\n[Kelvane]\r\n", {true, true, 13}, 0},
        {"empty values", "[Kelvane]\r\nNotifications=\r\nReadingsLogKeepMonths=\r\n", {true, true, 13}, 0},
        {"bad values",
         "[Kelvane]\r\nNotifications=maybe\r\nReadingsLog=yes\r\nReadingsLogKeepMonths=0\r\n",
         {true, true, 13},
         2},
        {"months not a number", "[kelvane]\r\nReadingsLogKeepMonths=12 months\r\n", {true, true, 13}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> problems;
        EXPECT_EQ(c.Expected, ReadAdditionsSettings(IniFile::FromBytes(c.File), problems));
        EXPECT_EQ(c.Problems, problems.size());
    }
    std::vector<std::string> problems;
    ReadAdditionsSettings(IniFile::FromBytes("[Kelvane]\r\nNotifications=maybe\r\n"), problems);
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ("Settings file [Kelvane] Notifications=maybe: not yes or no; yes is used", problems[0]);
}

// Catches the window's save dropping or rewriting the section of the additions.
TEST(AdditionsSettings, TheWindowsLoadAndSaveKeepTheSection) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path / IniFileNameDefault;
    test::WriteBytes(file,
                     "[Data]\r\nURL=http://127.0.0.1/harvest.htm\r\n\r\n[Kelvane]\r\nNotifications=no\r\n"
                     "ReadingsLogKeepMonths=24\r\n\r\n");
    test::FakeFormView view;
    test::FakeClock clock;
    test::RecordingSounder sounder;
    test::RecordingNotices notices;
    Monitor mon{view, clock, sounder, notices};
    SettingsSession session;
    view.SetItemIndex(Ctl::cbDataSourceType, 0);
    LoadSettings(file, view, mon, notices, session);
    ASSERT_TRUE(SaveSettings(file, view, mon, session));
    const std::string saved = test::ReadBytes(file);
    EXPECT_NE(std::string::npos, saved.find("[Kelvane]\r\nNotifications=no\r\nReadingsLogKeepMonths=24\r\n"))
        << saved;
    std::vector<std::string> problems;
    EXPECT_EQ((AdditionsSettings{false, true, 24}), ReadAdditionsSettings(IniFile::ReadFile(file), problems));
}

} // namespace
} // namespace kel::alerts
