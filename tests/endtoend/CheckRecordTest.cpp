// What each check reports to the observers beside the window: one record per check, its outcome
// named by how the check ended, and the monitor's state after it.
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"

#include "testsupport/Fakes.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/TableResolver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using kel::CheckOutcome;
using kel::CheckRecord;
using kel::Ctl;
using kel::test::CannedReply;
using kel::test::CannedServer;
using kel::test::HttpResponse;

namespace {

using kel::test::PageFixture;

class CheckRecords : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        MakeWindow();
        W->SetText(Ctl::URLEdit, Server.Url("/harvest.htm"));
        W->SetText(Ctl::ProxyHostEdit, "");
        W->SetText(Ctl::DateTimeEdit, "");
        W->SetText(Ctl::eTriggerTture, "40");
        W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
        W->SetChecked(Ctl::cbOnOff0, false);
        Sub = W->Hub().Check.Subscribe([this](const CheckRecord& r) { Records.push_back(r); });
    }

    void TearDown() override {
        Sub.Cancel();
        CloseWindow();
    }

    CannedServer Server;
    std::vector<CheckRecord> Records;
    kel::Subscription Sub;
};

// Would catch an outcome taken from the wrong step: each way a check ends gives its own outcome,
// and the reading travels only with a page that was read.
TEST_F(CheckRecords, EachWayACheckEndsHasItsOutcome) {
    struct Case {
        const char* Name;
        std::string Reply;
        CheckOutcome Outcome;
        bool HaveReading;
    };
    const std::vector<Case> cases = {
        {"page read", HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")), CheckOutcome::Read, true},
        {"error status", HttpResponse("500 Internal Server Error", "oops"), CheckOutcome::Failed, false},
        {"too few lines", HttpResponse("200 OK", "one\r\ntwo\r\n"), CheckOutcome::NotEvaluated, false},
        {"not text", HttpResponse("200 OK", "GIF89a", {}, "image/gif"), CheckOutcome::NotEvaluated, false},
        // A fetch that went well but brought no page: nothing was read.
        {"304 Not Modified", HttpResponse("304 Not Modified", ""), CheckOutcome::NotEvaluated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Records.clear();
        Server.Add(c.Reply);
        W->Monitor().buCheckAndReportClick();
        ASSERT_EQ(1u, Records.size());
        EXPECT_EQ(c.Outcome, Records[0].Outcome);
        EXPECT_EQ(c.HaveReading, Records[0].HaveReading);
    }
}

// Would catch a check that a page over the size cap, a full disk or the deadline leaves without
// an end, or ends as a success: each ends, fails with a plain reason and still gives its record
// (the readings log's line).
TEST_F(CheckRecords, EveryCheckEndsAndIsRecordedWhateverThePageDoes) {
    struct Case {
        const char* Name;
        std::function<void(kel::PageFetch&)> SetUp;
        CannedReply Reply;
        std::string Reason;
    };
    const std::string page = PageFixture("nk60-normal-crlf.htm");
    CannedReply trickle = CannedReply::Raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + page);
    trickle.Split = 1;
    trickle.DelayMs = 1500; // still waiting for its first byte when the deadline comes
    const std::vector<Case> cases = {
        {"over the page-size cap", [](kel::PageFetch& f) { f.Request.MaxDocBytes = 100; },
         CannedReply::Raw(HttpResponse("200 OK", page)), "Page too large (over 100 bytes)"},
        {"the disk full", [](kel::PageFetch& f) {
             f.DocWrite = [](int, const char*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         CannedReply::Raw(HttpResponse("200 OK", page)), "Disk full while storing the page"},
        {"past the deadline", [](kel::PageFetch& f) { f.Request.Deadline = 1; }, trickle,
         "Request aborted: not done within 1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Records.clear();
        kel::PageFetch& fetch = W->Fetch();
        const kel::HttpRequest before = fetch.Request;
        c.SetUp(fetch);
        Server.Add(c.Reply);
        W->Monitor().buCheckAndReportClick();
        ASSERT_EQ(1u, Records.size());
        EXPECT_EQ(CheckOutcome::Failed, Records[0].Outcome);
        EXPECT_FALSE(Records[0].HaveReading);
        EXPECT_EQ(c.Reason, W->Client().Current().ReasonPhrase);
        EXPECT_EQ("SYSTEM FAILED TO READ MERROWIND", W->Text(Ctl::laLineFrmHTML));
        fetch.Request = before;
        fetch.DocWrite = nullptr;
    }
}

// Would catch a record that does not carry the state the labels show after a cold page.
TEST_F(CheckRecords, ALatchingCheckCarriesItsReadingAndCause) {
    Server.Add(HttpResponse("200 OK", PageFixture("nk60-alarm-crlf.htm")));
    W->Monitor().buCheckAndReportClick();
    ASSERT_EQ(1u, Records.size());
    const CheckRecord& r = Records[0];
    EXPECT_EQ(CheckOutcome::Read, r.Outcome);
    EXPECT_TRUE(r.Latched);
    EXPECT_EQ("Tture0", r.Cause);
    EXPECT_EQ("40", r.TriggerTture);
    EXPECT_LE(r.Tture0, 40.0);
    EXPECT_EQ(0, r.FailedChecks);
    EXPECT_EQ(W->Monitor().State.OnOff0Limit, r.OnOff0Limit);
}

// Would catch a refused check being counted as a failed read, or reported after its outer check.
TEST_F(CheckRecords, ACheckStartedWhileAnotherWaitsIsBusy) {
    CannedReply slow = CannedReply::Raw(HttpResponse("200 OK", PageFixture("nk60-normal-crlf.htm")));
    slow.DelayMs = 300;
    Server.Add(slow);
    QTimer::singleShot(50, W.get(), [this] { W->Monitor().buCheckAndReportClick(); });
    W->Monitor().buCheckAndReportClick();
    ASSERT_EQ(2u, Records.size());
    EXPECT_EQ(CheckOutcome::Busy, Records[0].Outcome);
    EXPECT_EQ(CheckOutcome::Read, Records[1].Outcome);
}

// Would catch a check that ends with an error reaching no observer: the additions would then
// miss exactly the checks that went wrong.
TEST_F(CheckRecords, ACheckEndingInAnErrorIsStillReported) {
    W->SetText(Ctl::DateTimeEdit, "not a date");
    EXPECT_ANY_THROW(W->Monitor().buCheckAndReportClick());
    ASSERT_EQ(1u, Records.size());
    EXPECT_EQ(CheckOutcome::Failed, Records[0].Outcome);
    EXPECT_EQ(1, Records[0].FailedChecks);
}

TEST(OutcomeNames, AreTheNamesFilesAndMetricsUse) {
    EXPECT_EQ("read", kel::OutcomeName(CheckOutcome::Read));
    EXPECT_EQ("failed", kel::OutcomeName(CheckOutcome::Failed));
    EXPECT_EQ("busy", kel::OutcomeName(CheckOutcome::Busy));
    EXPECT_EQ("not_evaluated", kel::OutcomeName(CheckOutcome::NotEvaluated));
}

} // namespace
