// The courier against receivers on loopback: delivered at least once through a receiver that is
// down, hangs, or refuses; after a kill; and a test alert's lines.
#include "channels/Courier.h"
#include "channels/AlertDelivery.h"
#include "common/DateTime.h"
#include "common/JsonText.h"
#include "tests/channels/ChannelTestSupport.h"
#include "tests/channels/HttpReceiver.h"
#include "tests/channels/SmtpReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::channels {
namespace {

using Kind = CourierNotice::Kind;

DeliveryOptions Quick() {
    DeliveryOptions o;
    o.Site = "Plant room";
    o.HoldBackSeconds = 600; // the settings' default
    o.FirstRetry = std::chrono::milliseconds(100);
    o.MaxRetry = std::chrono::milliseconds(400);
    return o;
}

std::vector<std::unique_ptr<Channel>> Webhook(const std::string& url) {
    WebhookOptions o;
    o.Url = url;
    std::vector<std::unique_ptr<Channel>> out;
    out.push_back(MakeWebhookChannel(o, NetOptions{}));
    return out;
}

std::string IdOf(const test::ReceivedRequest& r) {
    return r.Header("x-kelvane-event-id");
}

class CourierTest : public ::testing::Test {
protected:
    std::unique_ptr<Courier> Make(std::vector<std::unique_ptr<Channel>> channels,
                                  DeliveryOptions o = Quick()) {
        auto c = std::make_unique<Courier>(Dir.Path / OutboxFileName, std::move(channels), o,
                                           [this](const CourierNotice& n) { Seen(n); });
        const std::vector<std::string> problems = c->Start();
        EXPECT_EQ(problems, std::vector<std::string>{});
        return c;
    }
    std::vector<std::pair<std::string, std::set<std::string>>> Journal() {
        Outbox box(Dir.Path / OutboxFileName);
        std::vector<std::string> problems;
        box.Open(problems);
        std::vector<std::pair<std::string, std::set<std::string>>> out;
        for (const auto& w : box.WaitingMessages()) {
            out.emplace_back(w.Message.Id, w.Channels);
        }
        return out;
    }

    test::TempFolder Dir;
    test::Notices Seen;
};

// Catches an alert lost while the receiver is down, sent twice once it is back, a failing
// channel told at every retry, or its recovery not told.
TEST_F(CourierTest, ReceiverDownThenBack) {
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    const uint16_t port = receiver.Port();
    receiver.Stop(); // down: connections refused
    auto courier = Make(Webhook("http://127.0.0.1:" + std::to_string(port) + "/in"));
    courier->OnCheck(test::LatchedRecord());
    ASSERT_TRUE(Seen.WaitFor(Kind::Failing));
    EXPECT_EQ(courier->Waiting(), 1U);
    ASSERT_TRUE(receiver.Start(port));
    ASSERT_TRUE(Seen.WaitFor(Kind::Recovered));
    ASSERT_TRUE(test::Eventually([&] { return courier->Waiting() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past a retry or two
    EXPECT_EQ(receiver.Count(), 1U);
    EXPECT_EQ(Seen.Count(Kind::Failing), 1U);
    EXPECT_EQ(Seen.Count(Kind::Recovered), 1U);
    const auto all = Seen.All();
    EXPECT_EQ(
        all.front().Line.rfind("Webhook channel failing: http://127.0.0.1:" + std::to_string(port) + ": ", 0),
        0U)
        << all.front().Line;
    EXPECT_EQ(all.back().Line, "Webhook channel delivering again (http://127.0.0.1:" + std::to_string(port) +
                                   " answered 200)");
    EXPECT_EQ(Journal(), (std::vector<std::pair<std::string, std::set<std::string>>>{}));
}

// Catches a caller (the window thread) held up by a receiver that hangs, one channel holding up
// another, and a stop that waits for the hanging receiver or forgets its alert.
TEST_F(CourierTest, AHangingReceiverHoldsUpNobody) {
    test::HttpReceiver hanging;
    hanging.Hang = true;
    ASSERT_TRUE(hanging.Start());
    test::HttpReceiver healthy;
    ASSERT_TRUE(healthy.Start());
    auto channels = Webhook(hanging.Url("/in"));
    NtfyOptions ntfy;
    ntfy.TopicUrl = healthy.Url("/topic");
    channels.push_back(MakeNtfyChannel(ntfy, NetOptions{}));
    auto courier = Make(std::move(channels));

    courier->OnCheck(test::LatchedRecord());
    ASSERT_TRUE(test::Eventually([&] { return hanging.Held() == 1; }));
    // The receiver holds the first alert; the caller goes on with its checks all the same.
    courier->OnLatchCleared(test::FineRecord());
    courier->OnCheck(test::FineRecord());
    courier->OnCheck(test::LatchedRecord("OnOff0"));
    EXPECT_EQ(hanging.Held(), 1);
    ASSERT_TRUE(healthy.WaitFor(3));
    ASSERT_TRUE(test::Eventually([&] { return courier->WaitingFor("ntfy") == 0; }));
    EXPECT_EQ(courier->WaitingFor("webhook"), 3U);
    courier->Stop();
    EXPECT_EQ(hanging.Held(), 1); // stopped without waiting for an answer
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 3U);
    for (const auto& [id, pending] : journal) {
        EXPECT_EQ(pending, std::set<std::string>{"webhook"});
    }
    EXPECT_EQ(journal[0].first, IdOf(hanging.Requests()[0]));
}

// Catches alerts lost when the program is killed with a full outbox, or sent after the restart
// under new event ids (receivers could not deduplicate them).
TEST_F(CourierTest, KilledWithAFullOutboxDeliversAfterTheRestart) {
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    const uint16_t port = receiver.Port();
    receiver.Stop();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/in";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        DeliveryOptions o = Quick();
        Courier courier(Dir.Path / OutboxFileName, Webhook(url), o, nullptr);
        courier.Start();
        for (int i = 0; i < 5; ++i) {
            courier.OnCheck(test::LatchedRecord(i % 2 == 0 ? "Tture0" : "OnOff0"));
            courier.OnLatchCleared(test::FineRecord());
        }
        while (courier.Waiting() < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 10U);
    ASSERT_TRUE(receiver.Start(port));
    auto courier = Make(Webhook(url));
    ASSERT_TRUE(receiver.WaitFor(10));
    ASSERT_TRUE(test::Eventually([&] { return courier->Waiting() == 0; }));
    std::vector<std::string> sent;
    for (const auto& r : receiver.Requests()) {
        sent.push_back(IdOf(r));
    }
    std::vector<std::string> kept;
    for (const auto& [id, pending] : journal) {
        kept.push_back(id);
    }
    EXPECT_EQ(sent, kept); // the same ids, in the order they arose, each once
}

// Catches a wrong password retried in a storm, told more than once, or told without saying what
// to fix; and a password that shows up in a line.
TEST_F(CourierTest, AWrongPasswordIsOneClearLine) {
    test::SmtpReceiver smtp;
    ASSERT_TRUE(smtp.Start("monitor", "right horse")) << smtp.Error;
    MailOptions mail;
    mail.Server = "127.0.0.1";
    mail.Port = smtp.Port;
    mail.User = "monitor";
    mail.Password = "wrong-horse";
    mail.From = "monitor@plant.example.org";
    mail.To = {"ops@example.org"};
    NetOptions net;
    net.CaFile = smtp.CertFile;
    std::vector<std::unique_ptr<Channel>> channels;
    channels.push_back(MakeMailChannel(mail, net));
    DeliveryOptions o = Quick();
    o.MaxRetry = std::chrono::minutes(30);
    auto courier = Make(std::move(channels), o);
    courier->OnCheck(test::LatchedRecord());
    ASSERT_TRUE(Seen.WaitFor(Kind::Failing));
    // Without the lasting-refusal rule the first retries would come after 0.1, 0.2 and 0.4 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(smtp.Logins().size(), 1U);
    const auto all = Seen.All();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].Line,
              "E-mail channel failing: smtp://127.0.0.1:" + std::to_string(smtp.Port) +
                  ": login refused for user monitor (check the user and password); alerts wait in "
                  "the outbox, next try in 30 min");
    EXPECT_EQ(all[0].Line.find("horse"), std::string::npos);
    EXPECT_EQ(courier->Waiting(), 1U);
}

// Catches a message retried for ever, or given up on without a line or without settling it in
// the journal.
TEST_F(CourierTest, GivesUpAfterTheStatedTime) {
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    receiver.Status = 503;
    DeliveryOptions o = Quick();
    o.GiveUpAfter = std::chrono::seconds(1);
    auto courier = Make(Webhook(receiver.Url("/in")), o);
    courier->OnCheck(test::LatchedRecord());
    ASSERT_TRUE(Seen.WaitFor(Kind::GaveUp));
    EXPECT_EQ(courier->Waiting(), 0U);
    const auto all = Seen.All();
    const auto gave =
        std::find_if(all.begin(), all.end(), [](const CourierNotice& n) { return n.What == Kind::GaveUp; });
    EXPECT_EQ(gave->Line.rfind(
                  "Webhook channel gave up on the alert \"[Kelvane] Plant room: ALARM latched (Tture0)\" "
                  "(event id ",
                  0),
              0U)
        << gave->Line;
    courier->Stop();
    EXPECT_EQ(Journal(), (std::vector<std::pair<std::string, std::set<std::string>>>{}));
}

// The webhook body's "title" of a request.
std::string TitleOf(const test::ReceivedRequest& r) {
    const std::string key = "\"title\":\"";
    const size_t at = r.Body.find(key);
    return at == std::string::npos
               ? ""
               : r.Body.substr(at + key.size(), r.Body.find('"', at + key.size()) - at - key.size());
}

// Catches the delivery window counted from the event instead of the first try (a message three
// days old in the outbox given up after one failed try), a message given up before its window
// has passed or not once it has, given up with more than one line, and a late message that goes
// out looking fresh. All on the courier's own clock.
TEST_F(CourierTest, AnOldMessageGetsItsWholeWindowAndSaysItsAge) {
    std::atomic<double> now{LocalNow()};
    const int64_t utc = LocalToUtcSeconds(now.load());
    const std::string title = "[Kelvane] Plant room: ALARM latched (Tture0)";
    {
        Outbox box(Dir.Path / OutboxFileName);
        std::vector<std::string> problems;
        ASSERT_TRUE(box.Open(problems));
        OutboxMessage m;
        m.Id = "three-days-old";
        m.CreatedUtc = utc - 3 * 86400 - 600;
        m.Title = title;
        m.Json = "{\"title\":" + json::Quote(title) + "}";
        std::string error;
        ASSERT_TRUE(box.Add(m, {"webhook"}, error));
    }
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    receiver.Status = 503;
    DeliveryOptions o = Quick();
    o.FirstRetry = std::chrono::milliseconds(50);
    o.MaxRetry = std::chrono::milliseconds(100);
    auto courier = std::make_unique<Courier>(
        Dir.Path / OutboxFileName, Webhook(receiver.Url("/in")), o,
        [this](const CourierNotice& n) { Seen(n); }, [&now] { return now.load(); });
    EXPECT_EQ(courier->Start(), std::vector<std::string>{});
    ASSERT_TRUE(receiver.WaitFor(4));
    EXPECT_EQ(Seen.Count(Kind::GaveUp), 0U);
    EXPECT_EQ(courier->Waiting(), 1U);
    EXPECT_EQ(TitleOf(receiver.Requests()[0]), title + " (sent 3 days late)");

    now = now + 23.9 / 24; // not yet a whole day of tries
    const size_t before = receiver.Count();
    ASSERT_TRUE(receiver.WaitFor(before + 2));
    EXPECT_EQ(Seen.Count(Kind::GaveUp), 0U);
    EXPECT_EQ(TitleOf(receiver.Requests().back()), title + " (sent 4 days late)");

    now = now + 0.2 / 24;
    ASSERT_TRUE(Seen.WaitFor(Kind::GaveUp));
    ASSERT_TRUE(test::Eventually([&] { return courier->Waiting() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Seen.Count(Kind::GaveUp), 1U);
    courier->Stop();
    EXPECT_EQ(Journal(), (std::vector<std::pair<std::string, std::set<std::string>>>{}));
}

// Catches the age said on a message that went out in time, a wrong unit or count (hours below
// two days, days from then on, rounded down), and the webhook body's title and text left as made.
TEST(SentLate, TitleSaysTheAge) {
    const struct {
        int64_t Age;
        std::string Words;
    } rows[] = {
        {0, ""},
        {3599, ""},
        {3600, "sent 1 hour late"},
        {2 * 3600 + 3599, "sent 2 hours late"},
        {47 * 3600 + 3599, "sent 47 hours late"},
        {48 * 3600, "sent 2 days late"},
        {3 * 86400 + 86399, "sent 3 days late"},
    };
    alerts::AlertEvent e;
    e.State = test::LatchedRecord();
    e.Time = 46370.5;
    const OutboxMessage made = MakeOutboxMessage(e, Quick(), "id-1", 1797264000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Age);
        EXPECT_EQ(LateWords(row.Age), row.Words);
        const OutboxMessage sent = AsSentAt(made, made.CreatedUtc + row.Age);
        const std::string title = made.Title + (row.Words.empty() ? "" : " (" + row.Words + ")");
        EXPECT_EQ(sent.Title, title);
        EXPECT_EQ(sent.Id, made.Id);
        EXPECT_EQ(sent.Body, made.Body);
        EXPECT_NE(sent.Json.find("\"title\":" + json::Quote(title) + ","), std::string::npos) << sent.Json;
        EXPECT_NE(sent.Json.find("\"text\":" + json::Quote(title + "\n" + made.Body) + ","),
                  std::string::npos);
    }
}

// Catches a dispatcher that never asks for what has come due: the reminder while the latch stands
// goes out on the courier's own clock, without a further check.
TEST_F(CourierTest, RemindersGoOutWithoutAFurtherCheck) {
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    std::atomic<double> now{46000.5};
    DeliveryOptions o = Quick();
    o.ReminderMinutes = 30;
    auto courier = std::make_unique<Courier>(Dir.Path / OutboxFileName, Webhook(receiver.Url("/in")), o,
                                             nullptr, [&now] { return now.load(); });
    courier->Start();
    courier->OnCheck(test::LatchedRecord());
    ASSERT_TRUE(receiver.WaitFor(1));
    now = now + 30.0 / (24 * 60);
    courier->Tick();
    ASSERT_TRUE(receiver.WaitFor(2));
    const auto requests = receiver.Requests();
    EXPECT_NE(requests[0].Body.find("\"event\":\"alarm_latched\""), std::string::npos);
    EXPECT_NE(requests[1].Body.find("\"event\":\"reminder\""), std::string::npos);
    EXPECT_NE(IdOf(requests[0]), IdOf(requests[1]));
}

// Catches a test alert that is journalled or retried, a channel's result missing, or a failure
// reported as sent.
TEST_F(CourierTest, TestAlertGivesEachChannelsResult) {
    test::HttpReceiver good;
    ASSERT_TRUE(good.Start());
    test::HttpReceiver refusing;
    ASSERT_TRUE(refusing.Start());
    refusing.Status = 401;
    auto channels = Webhook(good.Url("/in"));
    NtfyOptions ntfy;
    ntfy.TopicUrl = refusing.Url("/topic");
    channels.push_back(MakeNtfyChannel(ntfy, NetOptions{}));
    auto courier = Make(std::move(channels));
    courier->SendTestAlert([this](const std::string& line) { Seen.Line(line); });
    ASSERT_TRUE(Seen.WaitFor(Kind::Problem, 2));
    std::vector<std::string> lines;
    for (const auto& n : Seen.All()) {
        lines.push_back(n.Line);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Test alert by ntfy: FAILED: " + refusing.Url("") +
                                            " answered 401 (the token or header was refused)",
                                        "Test alert by webhook: sent (" + good.Url("") + " answered 200)"}));
    EXPECT_NE(good.Requests()[0].Body.find("\"event\":\"test\""), std::string::npos);
    EXPECT_EQ(courier->Waiting(), 0U);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(refusing.Count(), 1U);

    Courier none(Dir.Path / "other.journal", {}, Quick(), nullptr);
    std::string line;
    none.SendTestAlert([&line](const std::string& l) { line = l; });
    EXPECT_EQ(line, "Test alert not sent: no alert channel is switched on");
}

// Catches alerts kept for ever for a channel the operator has switched off.
TEST_F(CourierTest, AlertsForASwitchedOffChannelAreDroppedWithALine) {
    {
        Outbox box(Dir.Path / OutboxFileName);
        std::vector<std::string> problems;
        ASSERT_TRUE(box.Open(problems));
        OutboxMessage m;
        m.Id = "a";
        std::string error;
        ASSERT_TRUE(box.Add(m, {"mail", "webhook"}, error));
    }
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    Courier courier(Dir.Path / OutboxFileName, Webhook(receiver.Url("/in")), Quick(), nullptr);
    EXPECT_EQ(courier.Start(),
              (std::vector<std::string>{
                  "1 alert waiting in the outbox for the mail channel dropped: that channel is "
                  "switched off"}));
    ASSERT_TRUE(receiver.WaitFor(1));
    EXPECT_EQ(IdOf(receiver.Requests()[0]), "a");
}

// Catches a journal that is not the desk's own stopping the alerts (they must wait in memory and
// go out), a planted message in it being sent, and a refusal the operator is not told of.
TEST_F(CourierTest, AlertsGoOutWhileTheJournalIsRefused) {
    const auto file = Dir.Path / OutboxFileName;
    const std::string planted = FrameRecord(
        MessagePayload(OutboxMessage{"planted", "alarm_latched", 1, 2, "x", "y", "{}"}, {"webhook"}));
    { std::ofstream(file, std::ios::binary) << planted; }
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    Courier courier(file, Webhook(receiver.Url("/in")), Quick(), [this](const CourierNotice& n) { Seen(n); });
    EXPECT_EQ(courier.Start(),
              std::vector<std::string>{"Outbox journal " + file.string() +
                                       ": may be read by others (chmod 600 it); it is neither read "
                                       "nor changed, and alerts wait in memory only (lost if the "
                                       "desk stops before they go out)"});
    courier.OnCheck(test::LatchedRecord());
    ASSERT_TRUE(receiver.WaitFor(1));
    ASSERT_TRUE(test::Eventually([&] { return courier.Waiting() == 0; }));
    courier.Stop();
    EXPECT_EQ(receiver.Count(), 1U);
    EXPECT_NE(IdOf(receiver.Requests()[0]), "planted");
    EXPECT_EQ(Seen.Count(Kind::Problem), 1U); // told once, not once per alert
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), planted);
}

// Catches one bad channel value stopping the others, or the heartbeat and the alerts not both
// following a check.
TEST_F(CourierTest, AlertDeliveryRunsWhatCanRun) {
    test::HttpReceiver hooks;
    ASSERT_TRUE(hooks.Start());
    test::HttpReceiver pings;
    ASSERT_TRUE(pings.Start());
    ChannelOptions o;
    o.Delivery = Quick();
    o.Webhook = {true, hooks.Url("/in"), "", ""};
    o.Ntfy = {true, "ftp://ntfy.example.org/t", "", 5, ""};
    o.Heartbeat.Enabled = true;
    o.Heartbeat.Url = pings.Url("/ping/abc");
    AlertDelivery delivery(o, Dir.Path, [this](const CourierNotice& n) { Seen(n); });
    EXPECT_EQ(delivery.Start(),
              std::vector<std::string>{"ntfy channel off: the topic address must begin with https:// (or http://)"});
    EXPECT_TRUE(delivery.Active());
    delivery.OnCheck(test::LatchedRecord());
    ASSERT_TRUE(hooks.WaitFor(1));
    ASSERT_TRUE(pings.WaitFor(1));
    EXPECT_EQ(pings.Requests()[0].Target, "/ping/abc");
    delivery.Stop();

    test::TempFolder empty;
    AlertDelivery none(ChannelOptions{}, empty.Path, nullptr);
    EXPECT_EQ(none.Start(), std::vector<std::string>{});
    EXPECT_FALSE(none.Active());
}

// Catches a value that would make a channel misbehave being let through, or a good one refused.
TEST(ChannelOptionsCheck, Table) {
    struct Row {
        const char* Name;
        std::function<void(ChannelOptions&)> Set;
        std::vector<std::string> Expected;
    };
    const std::vector<Row> rows = {
        {"nothing on", [](ChannelOptions&) {}, {}},
        {"good mail",
         [](ChannelOptions& o) {
             o.Mail = {true, "mail.example.org", 587,        MailSecurity::StartTls, "u",
                       "p",  "a@b.org",          {"c@d.org"}};
         },
         {}},
        {"mail without recipient",
         [](ChannelOptions& o) {
             o.Mail = {true, "mail.example.org", 587, MailSecurity::StartTls, "", "", "a@b.org", {}};
         },
         {"E-mail channel off: no recipient given"}},
        {"recipient smuggling a header",
         [](ChannelOptions& o) {
             o.Mail = {true,      "mail.example.org",     587, MailSecurity::StartTls, "", "",
                       "a@b.org", {"c@d.org\r\nBcc: e@f"}};
         },
         {"E-mail channel off: the recipient \"c@d.org\\r\\nBcc: e@f\" is not a plain address "
          "(name@domain)"}},
        {"user without password",
         [](ChannelOptions& o) {
             o.Mail = {true, "mail.example.org", 587,        MailSecurity::StartTls, "u",
                       "",   "a@b.org",          {"c@d.org"}};
         },
         {"E-mail channel off: a login user is given but no password"}},
        {"ntfy token over plain http to another machine",
         [](ChannelOptions& o) {
             o.Ntfy = {true, "http://ntfy.example.org/t", "tk", 5, ""};
         },
         {"ntfy channel off: an access token is sent only over https:// (or to this machine)"}},
        {"ntfy token over http to this machine",
         [](ChannelOptions& o) {
             o.Ntfy = {true, "http://127.0.0.1:8080/t", "tk", 5, ""};
         },
         {}},
        {"gotify without token",
         [](ChannelOptions& o) {
             o.Gotify = {true, "https://g.example.org", "", 8};
         },
         {"Gotify channel off: no application token given"}},
        {"webhook header with a line break",
         [](ChannelOptions& o) {
             o.Webhook = {true, "https://h.example.org/x", "X-Token", "a\r\nb"};
         },
         {"Webhook channel off: the extra header's name may hold only letters, digits and hyphens, and its "
          "value "
          "no line break"}},
        {"webhook ftp",
         [](ChannelOptions& o) {
             o.Webhook = {true, "ftp://h.example.org/x", "", ""};
         },
         {"Webhook channel off: the address must begin with https:// (or http://)"}},
        {"heartbeat fail address not http",
         [](ChannelOptions& o) {
             o.Heartbeat.Enabled = true;
             o.Heartbeat.Url = "https://hc.example.org/ping/x";
             o.Heartbeat.FailUrl = "hc.example.org/ping/x/fail";
         },
         {"Heartbeat off: the fail address must begin with https:// (or http://)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        ChannelOptions o;
        row.Set(o);
        EXPECT_EQ(CheckChannelOptions(o), row.Expected);
        // The factory leaves out exactly the channels the check refuses.
        EXPECT_EQ(MakeChannels(o).size(), static_cast<size_t>(o.Mail.Enabled + o.Ntfy.Enabled +
                                                              o.Gotify.Enabled + o.Webhook.Enabled) -
                                              (row.Expected.empty() || o.Heartbeat.Enabled ? 0 : 1));
    }
}

// Catches the webhook's header file split in the wrong place (a colon in the value) or a line
// without a name taken as a header.
TEST(ChannelOptionsCheck, HeaderLine) {
    struct Row {
        std::string Line;
        bool Ok;
        std::string Name, Value;
    };
    for (const Row& row : {Row{"Authorization: Bearer a:b", true, "Authorization", "Bearer a:b"},
                           Row{"X-Token:abc", true, "X-Token", "abc"}, Row{"no colon", false, "", ""},
                           Row{" : v", false, "", "v"}}) {
        SCOPED_TRACE(row.Line);
        std::string name, value;
        EXPECT_EQ(SplitHeaderLine(row.Line, name, value), row.Ok);
        EXPECT_EQ(name, row.Name);
        EXPECT_EQ(value, row.Value);
    }
}

} // namespace
} // namespace kel::channels
