// The parts as the program makes them, from the modules beside it (app/main/PartsLoaded.cpp). Built
// twice: once looking in the build's module folder, once in a folder that holds no modules.
#include "app/main/Desk.h"
#include "app/sound/AudioOutput.h"
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/metrics/MetricsExport.h"
#include "app/history/HistoryPane.h"
#include "app/platform/Modules.h"
#include "app/metrics/MetricsService.h"
#include "app/sound/ToneSounder.h"
#include "testsupport/Fakes.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/TableResolver.h"

#include <QDBusConnection>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

#if KELVANE_TEST_MODULES_PRESENT == 1

// Would catch a module built without its entry point or under another file name than the one
// the program looks for, or a part that does not work when it comes from its module.
TEST(PartsFromModules, EachPartIsMadeFromItsModuleAndWorks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string why;
    const std::unique_ptr<kel::AudioOutput> audio = kel::MakeAudioOutput(why);
    ASSERT_NE(nullptr, audio) << why;

    QWidget parent;
    kel::HistoryPane* history =
        kel::MakeHistoryWindow(dir.path().toStdString(), [] { return int64_t{86400000}; }, &parent, why);
    ASSERT_NE(nullptr, history) << why;
    ASSERT_NE(nullptr, history->Widget());
    EXPECT_EQ(&parent, history->Widget()->parentWidget());
    history->Reload();

    const std::unique_ptr<kel::MetricsService> metrics = kel::MakeMetricsService(why);
    ASSERT_NE(nullptr, metrics) << why;
    EXPECT_EQ("", metrics->Start(kel::MetricsServerOptions{}));
    EXPECT_GT(metrics->Port(), 0);
    metrics->Stop();
    EXPECT_EQ(0, metrics->Port());
}

#elif KELVANE_TEST_MODULES_PRESENT == 2

// Would catch a module of another build being called through an interface it does not have (a
// crash, or worse): the loader refuses it and says which version it is.
TEST(PartsFromOldModules, AModuleOfAnotherInterfaceIsRefused) {
    std::string why;
    EXPECT_EQ(nullptr, kel::MakeMetricsService(why));
    EXPECT_NE(std::string::npos, why.find("the metrics module ")) << why;
    EXPECT_NE(std::string::npos,
              why.find(" is of another version (interface 1; this program needs " +
                       std::to_string(kel::ModuleInterface) + ")"))
        << why;
}

#else

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Would catch a missing module taken for a working part (a crash at the first use, or a failure
// told as nothing): each maker returns none and says which module could not be loaded.
TEST(PartsWithoutModules, EachMakerSaysWhichModuleIsMissing) {
    QWidget parent;
    const struct {
        const char* Module;
        std::function<bool(std::string&)> Make;
    } cases[] = {
        {"sound", [](std::string& why) { return kel::MakeAudioOutput(why) != nullptr; }},
        {"history",
         [&parent](std::string& why) {
             return kel::MakeHistoryWindow(".", [] { return int64_t{0}; }, &parent, why) != nullptr;
         }},
        {"metrics", [](std::string& why) { return kel::MakeMetricsService(why) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Module);
        std::string why;
        EXPECT_FALSE(c.Make(why));
        EXPECT_TRUE(StartsWith(why, std::string("the ") + c.Module + " module could not be loaded: ")) << why;
    }
}

// Would catch a beep lost when the sound module is missing: it sounds with the system bell, and
// the error-messages window is told once why.
TEST(PartsWithoutModules, TheBeepFallsBackToTheBell) {
    int bells = 0;
    std::vector<std::string> lines;
    kel::ToneSounder sounder(nullptr, [&bells] { ++bells; });
    sounder.SetReporter([&lines](const std::string& line) { lines.push_back(line); });
    sounder.Beep();
    sounder.Beep();
    EXPECT_EQ(2, bells);
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(StartsWith(lines[0], "Sound output failed (the sound module could not be loaded: ")) << lines[0];
}

// Would catch the history shortcut or the metrics endpoint failing silently (or taking the
// window down) without their modules: each writes its line to the error-messages window, and the
// window goes on.
TEST(PartsWithoutModules, HistoryAndMetricsTellTheErrorWindow) {
    kel::test::WindowInFolder f;
    ASSERT_TRUE(f.Dir.isValid());
    std::ofstream(f.Dir.filePath(QStringLiteral("Wy3ini.txt")).toStdString(), std::ios::binary)
        << "[Data]\r\nURL=http://127.0.0.1:9/harvest.htm\r\n\r\n[Kelvane]\r\nMetricsPort=9\r\n\r\n";
    f.MakeWindow();
    kel::DeskSeams seams;
    seams.Bus = QDBusConnection(QStringLiteral("no bus"));
    seams.Folder = f.Dir.path().toStdString();
    seams.UseTray = false;
    kel::Desk additions(*f.W, seams);
    f.W->FormShow();
    additions.ShowHistory();
    EXPECT_EQ(nullptr, additions.History().Window());
    EXPECT_EQ(0, additions.Metrics().Port());
    const std::string text = f.E->meErrMsgs->toPlainText().toStdString();
    for (const char* line : {"\nMetrics endpoint not started: the metrics module could not be loaded: ",
                             "\nReadings history not shown: the history module could not be loaded: "}) {
        EXPECT_NE(std::string::npos, text.find(line)) << text;
    }
}

#endif

} // namespace
