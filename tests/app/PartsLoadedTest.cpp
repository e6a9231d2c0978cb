// The parts as the program makes them, from the modules beside it (app/PartsLoaded.cpp). Built
// twice: once looking in the build's module folder, once in a folder that holds no modules.
#include "app/Additions.h"
#include "app/AudioOutput.h"
#include "app/HX27u1.h"
#include "app/HX27uErrMsgs.h"
#include "app/MetricsExport.h"
#include "app/Parts.h"
#include "app/ToneSounder.h"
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

#if KELVANE_TEST_MODULES_PRESENT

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
    EXPECT_EQ("", metrics->Start("127.0.0.1", 0, false));
    EXPECT_GT(metrics->Port(), 0);
    metrics->Stop();
    EXPECT_EQ(0, metrics->Port());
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
    kel::AdditionsSeams seams;
    seams.Bus = QDBusConnection(QStringLiteral("no bus"));
    seams.Folder = f.Dir.path().toStdString();
    seams.UseTray = false;
    kel::KelvaneAdditions additions(*f.W, f.Clock, seams);
    f.W->FormShow();
    kel::MetricsExport metrics;
    metrics.Start(*f.W);
    additions.ShowHistory();
    EXPECT_EQ(nullptr, additions.History());
    EXPECT_EQ(0, metrics.Port());
    const std::string text = f.E->meErrMsgs->toPlainText().toStdString();
    for (const char* line : {"\nMetrics endpoint not started: the metrics module could not be loaded: ",
                             "\nReadings history not shown: the history module could not be loaded: "}) {
        EXPECT_NE(std::string::npos, text.find(line)) << text;
    }
}

#endif

} // namespace
