// The whole window (offscreen) against the simulated building for hundreds of checks, with the
// soak's seams: nothing the program or those seams keep may grow from one check to the next. The
// long run is the soak (make soak, make soak-long); this is its small witness in the suite.
#include "SimServer.h"

#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bytes the allocator has handed out and not had back: every allocation, Qt's included. The
// allocator's per-thread cache of freed blocks counts as in use, and fills over thousands of
// checks: ctest runs this test with that cache off (GLIBC_TUNABLES, tools/soak/CMakeLists.txt).
int64_t HeapInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

bool ThreadCacheOff() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr &&
           std::string(tunables).find("glibc.malloc.tcache_count=0") != std::string::npos;
}

class SoakGrowth : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        OldDir = QDir::currentPath();
        QDir::setCurrent(Dir.path());
        Sim.Now = [this] { return SimMs; };
        ASSERT_TRUE(Sim.Listen(0));
        Sim.State().Apply({{"rate", "0"}}, SimMs);
        W = std::make_unique<THX27f1>(THX27Seams{Clock, Sounder, Notices, &Resolver});
        E = std::make_unique<THX27fErrMsgs>();
        W->AttachErrMsgs(E.get());
        W->SetText(kel::Ctl::URLEdit, "http://127.0.0.1:" + std::to_string(Sim.Port()) + "/harvest.htm");
        W->SetText(kel::Ctl::ProxyHostEdit, "");
        W->SetText(kel::Ctl::DateTimeEdit, "");
        W->SetText(kel::Ctl::eTriggerTture, "18");
        W->SetItemIndex(kel::Ctl::HttpVersionComboBox, 1);
        W->SetItemIndex(kel::Ctl::cbDataSourceType, 0);
        W->Monitor().SetCheckIntervalMinutes(0); // only the test starts checks
        Sub = W->Hub().Check.Subscribe([this](const kel::CheckRecord&) { ++Records; });
    }

    void TearDown() override {
        Sub.Cancel();
        W.reset();
        E.reset();
        QDir::setCurrent(OldDir);
    }

    // One round of the building's answers, the same every time: a page, an error status, a
    // redirection, a close without an answer, a page cut short, not modified, a stalled page.
    void Round() {
        static const std::vector<std::vector<std::pair<std::string, std::string>>> answers = {
            {{"mode", "ok"}},
            {{"mode", "error"}, {"status", "503"}},
            {{"mode", "redirect"}},
            {{"mode", "close"}},
            {{"mode", "short"}},
            {{"mode", "notmodified"}},
            {{"mode", "ok"}, {"stalled", "1"}},
            {{"stalled", "0"}},
        };
        for (const auto& a : answers) {
            Sim.State().Apply(a, SimMs);
            SimMs += 60000;
            Clock.AdvanceDays(1.0 / 1440);
            W->Monitor().buCheckAndReportClick();
            QCoreApplication::processEvents(); // a turn of the event loop, as between two checks
        }
    }

    QTemporaryDir Dir;
    QString OldDir;
    int64_t SimMs = 1797249600000;
    kel::sim::SimServer Sim;
    kel::test::FakeClock Clock;
    kel::test::RecordingSounder Sounder;
    kel::test::RecordingNotices Notices;
    kel::test::TableResolver Resolver;
    std::unique_ptr<THX27f1> W;
    std::unique_ptr<THX27fErrMsgs> E;
    int Records = 0;
    kel::Subscription Sub;
};

// Would catch anything kept per check, by the program or by the seams a soak hands the window
// (the table resolver once kept every name asked: some 35 bytes a check, megabytes in a long
// soak): live heap bytes or objects under the window and its client that grow with the checks.
TEST_F(SoakGrowth, FiftyRoundsOfChecksKeepNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator, not the system's, holds the heap";
#endif
    if (HeapInUse() == 0) {
        GTEST_SKIP() << "the allocator keeps no count here";
    }
    if (!ThreadCacheOff()) {
        GTEST_SKIP() << "run it through ctest, or with GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
    }
    for (int i = 0; i < 15; ++i) { // caches, buffers and the logs' sizes settle
        Round();
    }
    const int64_t heapBefore = HeapInUse();
    const qsizetype windowObjects = W->findChildren<QObject*>().size();
    const qsizetype clientObjects = W->Client().findChildren<QObject*>().size();
    const int recordsBefore = Records;

    const int rounds = 50; // 400 checks
    for (int i = 0; i < rounds; ++i) {
        Round();
    }

    EXPECT_EQ(rounds * 8, Records - recordsBefore); // one record per check, none inside another
    EXPECT_EQ(windowObjects, W->findChildren<QObject*>().size());
    EXPECT_EQ(clientObjects, W->Client().findChildren<QObject*>().size());
    EXPECT_FALSE(W->Client().Busy());
    // It stays within a few dozen bytes; a name kept per lookup alone grows it by over 12 kB.
    EXPECT_LT(HeapInUse() - heapBefore, 1024) << "heap in use before: " << heapBefore;
}

} // namespace
