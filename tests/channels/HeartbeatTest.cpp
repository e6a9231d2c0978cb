// The heartbeat: which address follows which check, and a failing heartbeat told once.
#include "channels/Heartbeat.h"
#include "tests/channels/ChannelTestSupport.h"
#include "tests/channels/HttpReceiver.h"

#include <gtest/gtest.h>

namespace kel::channels {
namespace {

// Catches a failed check pinging the good address (the watching service would see all well), a
// busy check pinging at all, or a POST without its status.
TEST(Heartbeat, WhichRequestFollowsWhichCheck) {
    struct Row {
        const char* Name;
        CheckOutcome Outcome;
        bool Post;
        std::string FailUrl;
        std::optional<std::string> Method, Url, Body;
    };
    const std::string url = "https://hc.example.org/ping/abc";
    const std::vector<Row> rows = {
        {"good check", CheckOutcome::Read, false, "", "GET", url, ""},
        {"failed check, suffix", CheckOutcome::Failed, false, "", "GET", url + "/fail", ""},
        {"page without reading", CheckOutcome::NotEvaluated, false, "", "GET", url + "/fail", ""},
        {"failed check, own address", CheckOutcome::Failed, false, "https://push.example.org/api/push/k?status=down",
         "GET", "https://push.example.org/api/push/k?status=down", ""},
        {"busy: nothing", CheckOutcome::Busy, false, "", std::nullopt, std::nullopt, std::nullopt},
        {"good check, POST", CheckOutcome::Read, true, "", "POST", url,
         "ok outcome=read tture0=17.5 onoff0=4711 latched=no\n"},
        {"failed check, POST", CheckOutcome::Failed, true, "", "POST", url + "/fail",
         "failed outcome=failed latched=no failed_checks=2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        HeartbeatOptions o;
        o.Url = url;
        o.FailUrl = row.FailUrl;
        o.Post = row.Post;
        CheckRecord r = test::FineRecord();
        r.Outcome = row.Outcome;
        r.HaveReading = row.Outcome == CheckOutcome::Read;
        r.FailedChecks = r.HaveReading ? 0 : 2;
        const std::optional<HttpCall> c = HeartbeatCall(r, o);
        EXPECT_EQ(c.has_value(), row.Method.has_value());
        if (c && row.Method) {
            EXPECT_EQ(c->Method, *row.Method);
            EXPECT_EQ(c->Url, *row.Url);
            EXPECT_EQ(c->Body, *row.Body);
        }
    }
}

// Catches a failing heartbeat told at every check, its recovery not told, or pings that never
// reach the receiver.
TEST(Heartbeat, AFailingHeartbeatIsToldOnce) {
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    receiver.Status = 500;
    HeartbeatOptions o;
    o.Enabled = true;
    o.Url = receiver.Url("/ping/abc");
    o.TimeoutSeconds = 3;
    test::Notices seen;
    Heartbeat beat(o, NetOptions{}, [&seen](const CourierNotice& n) { seen(n); });
    for (int i = 1; i <= 3; ++i) {
        beat.OnCheck(i == 2 ? CheckRecord{} : test::FineRecord());
        ASSERT_TRUE(test::Eventually([&] { return beat.Attempted() == i; }));
    }
    receiver.Status = 200;
    beat.OnCheck(test::FineRecord());
    ASSERT_TRUE(test::Eventually([&] { return beat.Delivered() == 1; }));
    std::vector<std::string> targets;
    for (const auto& r : receiver.Requests()) {
        targets.push_back(r.Method + " " + r.Target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /ping/abc", "GET /ping/abc/fail", "GET /ping/abc",
                                                 "GET /ping/abc"}));
    std::vector<std::string> lines;
    for (const auto& n : seen.All()) {
        lines.push_back(n.Line);
    }
    EXPECT_EQ(seen.Count(CourierNotice::Kind::Failing), 1U);
    EXPECT_EQ(seen.Count(CourierNotice::Kind::Recovered), 1U);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Heartbeat failing: " + receiver.Url("") +
                             " answered 500; the checks go on, and the service watching the heartbeat will raise "
                             "its own alarm",
                         "Heartbeat getting through again (" + receiver.Url("") + " answered 200)"}));
}

// Catches a heartbeat that holds up the caller while its receiver hangs.
TEST(Heartbeat, AHangingReceiverHoldsUpNobody) {
    test::HttpReceiver receiver;
    receiver.Hang = true;
    ASSERT_TRUE(receiver.Start());
    HeartbeatOptions o;
    o.Enabled = true;
    o.Url = receiver.Url("/ping");
    o.TimeoutSeconds = 5; // the settings' default
    Heartbeat beat(o, NetOptions{}, nullptr);
    beat.OnCheck(test::FineRecord());
    ASSERT_TRUE(test::Eventually([&] { return receiver.Held() == 1; }));
    for (int i = 0; i < 5; ++i) {
        beat.OnCheck(test::FineRecord()); // replaces the waiting ping; returns at once
    }
    EXPECT_EQ(beat.Attempted(), 1);
    beat.Stop();
    EXPECT_EQ(receiver.Held(), 1);
}

} // namespace
} // namespace kel::channels
