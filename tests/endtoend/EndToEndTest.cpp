// A check from end to end: the window's own client fetches a logger's page from 127.0.0.1, the
// page is stored and shown, read by its layout, and the labels and the alarm follow it.
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"

#include "testsupport/Fakes.h"
#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/TableResolver.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using kel::Colour;
using kel::Ctl;
using kel::test::CannedServer;
using kel::test::HttpResponse;

namespace {

using kel::test::PageFixture;

class EndToEnd : public ::testing::Test, public kel::test::WindowInFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        MakeWindow();
        W->SetText(Ctl::URLEdit, Server.Url("/harvest.htm"));
        W->SetText(Ctl::ProxyHostEdit, "");
        W->SetText(Ctl::DateTimeEdit, "");
        W->SetText(Ctl::eTriggerTture, "40");
        W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
    }

    void TearDown() override { CloseWindow(); }

    // One check with the next scripted answer, as a click on the check button runs it.
    void CheckWith(const std::string& page) {
        Server.Add(HttpResponse("200 OK", page));
        W->Monitor().buCheckAndReportClick();
    }

    std::string Caption(const char* label) {
        auto* l = W->findChild<QLabel*>(label);
        EXPECT_NE(nullptr, l) << label;
        return l ? l->text().toStdString() : std::string();
    }

    std::vector<std::string> DisplayLines() {
        std::vector<std::string> lines;
        const auto* memo = W->findChild<QPlainTextEdit*>("DisplayMemo");
        for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next()) {
            lines.push_back(b.text().toStdString());
        }
        return lines;
    }

    CannedServer Server;
};

// Would catch any break between the fetch and the reading: a page stored but not shown, read
// from the wrong text, or labels left behind.
TEST_F(EndToEnd, AnNk60PageIsStoredShownAndRead) {
    const std::string page = PageFixture("nk60-normal-crlf.htm");
    CheckWith(page);

    std::ifstream stored("harvest.htm", std::ios::binary);
    EXPECT_EQ(page, std::string(std::istreambuf_iterator<char>(stored), {}));
    EXPECT_EQ(page, W->DocumentText());
    EXPECT_NE(std::string::npos,
              W->findChild<QPlainTextEdit*>("DocumentMemo")->toPlainText().toStdString().find("4711"));

    EXPECT_EQ("58.5    degC  OK        2026-03-14 09:15:00  Ch1/Ch2           4711",
              Caption("laLineFrmHTML"));
    EXPECT_EQ("Most Recent Tture0: 58.5 / To exceed: 40", Caption("laMostRecentTture"));
    EXPECT_EQ("4711", Caption("laOnOff0Rding"));
    EXPECT_EQ("Successful checks: 1", Caption("laSuccessfulUpdates"));
    EXPECT_EQ("Checks since last successful: 0", Caption("laSuccessfulUpdatesTSS"));
    EXPECT_EQ("Alarm Off", Caption("laAlarmState"));
    EXPECT_EQ(Colour::Green, W->FontColour(Ctl::laAlarmState));
    EXPECT_FALSE(W->Enabled(Ctl::tiBetweenBeeps));
}

// Would catch an alarm that does not latch from a real page, or a latch that a good page
// after it silently clears.
TEST_F(EndToEnd, AColdPageLatchesTheAlarmAndAWarmOneDoesNotClearIt) {
    W->SetChecked(Ctl::cbOnOff0, false); // the pages' counts rise with no time passing
    CheckWith(PageFixture("nk60-normal-crlf.htm"));
    CheckWith(PageFixture("nk60-alarm-crlf.htm"));
    EXPECT_EQ("Alarm On", Caption("laAlarmState"));
    EXPECT_EQ("Alarm Went Off", Caption("laAlarmLatchedState"));
    EXPECT_EQ("Tture0", Caption("laAlarmCausedBy"));
    EXPECT_TRUE(W->Enabled(Ctl::tiBetweenBeeps));

    CheckWith(PageFixture("nk60-normal-lf.htm"));
    EXPECT_EQ("Alarm Off", Caption("laAlarmState"));
    EXPECT_EQ("Alarm Went Off", Caption("laAlarmLatchedState"));
    EXPECT_TRUE(W->Enabled(Ctl::tiBetweenBeeps));
}

// Would catch a Tessary page read with the NK60 layout or the reverse.
TEST_F(EndToEnd, ATessaryPageIsReadByItsOwnLayout) {
    W->SetItemIndex(Ctl::cbDataSourceType, 1);
    CheckWith(PageFixture("tessary-alarm-lf.htm"));
    EXPECT_EQ("Most Recent Tture0: 39.5 / To exceed: 40", Caption("laMostRecentTture"));
    EXPECT_EQ("99", Caption("laOnOff0Rding"));
    EXPECT_EQ("Alarm On", Caption("laAlarmState"));
    EXPECT_EQ("Tture0", Caption("laAlarmCausedBy"));
}

// Would catch a building that stops answering without the operator hearing of it: six checks
// without a page latch "Failed reads", and each failure names the site in the data-line label.
TEST_F(EndToEnd, SixChecksWithoutAPageRaiseFailedReads) {
    Server.StopListening();
    for (int i = 1; i <= 5; ++i) {
        W->Monitor().buCheckAndReportClick();
        EXPECT_EQ("Checks since last successful: " + std::to_string(i), Caption("laSuccessfulUpdatesTSS"));
        EXPECT_EQ("StateNotChecked", Caption("laAlarmState"));
    }
    EXPECT_EQ("SYSTEM FAILED TO READ MERROWIND", Caption("laLineFrmHTML"));
    W->Monitor().buCheckAndReportClick();
    EXPECT_EQ("Alarm On", Caption("laAlarmState"));
    EXPECT_EQ("Failed reads", Caption("laAlarmCausedBy"));
    EXPECT_EQ("Alarm caused by ", Caption("laTxtAlrmCaused"));
}

// Would catch a page cut short by a lost connection being read as if whole: no evaluation,
// the check stays failed.
TEST_F(EndToEnd, APageCutShortIsNotRead) {
    const std::string page = PageFixture("nk60-alarm-crlf.htm");
    std::string cut = HttpResponse("200 OK", page);
    cut.resize(cut.size() - 200);
    Server.Add(cut);
    W->Monitor().buCheckAndReportClick();
    EXPECT_EQ("StateNotChecked", Caption("laAlarmState"));
    EXPECT_EQ("Checks since last successful: 1", Caption("laSuccessfulUpdatesTSS"));
    const std::vector<std::string> log = DisplayLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("GET Failed !", log[log.size() - 3]);
    EXPECT_EQ("StatusCode   = 200", log[log.size() - 2]);
}

} // namespace

namespace {

// Would catch a redirection followed without a word in the window's display log (the operator
// must see that the page now comes from elsewhere).
TEST_F(EndToEnd, ARedirectionIsNamedInTheDisplayLog) {
    Server.Add(HttpResponse("302 Found", "", {"Location: " + Server.Url("/moved/harvest.htm")}));
    CheckWith(PageFixture("nk60-normal-crlf.htm"));
    const std::vector<std::string> lines = DisplayLines();
    const std::string expected = "Location changed to \"" + Server.Url("/moved/harvest.htm") + "\"";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    EXPECT_EQ("Successful checks: 1", Caption("laSuccessfulUpdates"));
    EXPECT_EQ("4711", Caption("laOnOff0Rding"));
}

} // namespace
