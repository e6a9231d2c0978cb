// What each channel puts on the wire, checked at real receivers on loopback: the push services'
// and the webhook's requests (method, headers, body) and the mail (envelope, headers, body).
#include "alerts/AlertMessages.h"
#include "channels/Channels.h"
#include "tests/channels/ChannelTestSupport.h"
#include "tests/channels/HttpReceiver.h"
#include "tests/channels/SmtpReceiver.h"

#include "common/DateTime.h"
#include "common/JsonText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace kel::channels {
namespace {

class Shapes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void SetUp() override { ASSERT_TRUE(Receiver.Start()); }

    // The latch of a cold page at a site with a non-ASCII name, made as the courier makes it.
    static OutboxMessage Latched() {
        alerts::AlertEvent e;
        e.Kind = alerts::AlertEventKind::AlarmLatched;
        e.Time = EncodeDateTime(2026, 12, 14, 17, 0, 0);
        e.LatchedAt = e.Time;
        e.State = test::LatchedRecord();
        DeliveryOptions o;
        o.Site = "Plant room \xC3\x85";
        return MakeOutboxMessage(e, o, "20261214T170000Z-0123456789abcdef", 1797267600);
    }

    TransferResult Send(Channel& c, const OutboxMessage& m) {
        std::atomic<bool> abort{false};
        return c.Send(m, abort);
    }

    test::HttpReceiver Receiver;
    NetOptions Net;
};

// Catches a missing title, priority, tag, token or event id header, or a body without the text.
TEST_F(Shapes, Ntfy) {
    NtfyOptions o;
    o.TopicUrl = Receiver.Url("/plant-room");
    o.AlarmPriority = 5; // the settings' default
    o.Token = "tk_1234";
    o.Tags = "house";
    auto c = MakeNtfyChannel(o, Net);
    const OutboxMessage m = Latched();
    const TransferResult r = Send(*c, m);
    EXPECT_TRUE(r.Ok) << r.Line;
    ASSERT_TRUE(Receiver.WaitFor(1));
    const test::ReceivedRequest q = Receiver.Requests()[0];
    EXPECT_EQ(q.Method, "POST");
    EXPECT_EQ(q.Target, "/plant-room");
    EXPECT_EQ(q.Header("title"),
              "=?UTF-8?B?W0tlbHZhbmVdIFBsYW50IHJvb20gw4U6IEFMQVJNIGxhdGNoZWQgKFR0dXJlMCk=?=");
    EXPECT_EQ(q.Header("priority"), "5");
    EXPECT_EQ(q.Header("tags"), "rotating_light,house");
    EXPECT_EQ(q.Header("authorization"), "Bearer tk_1234");
    EXPECT_EQ(q.Header("x-kelvane-event-id"), m.Id);
    EXPECT_EQ(q.Body, m.Body + "Event id: " + m.Id + "\n");
}

// Catches the token put in the address (where logs keep it), or a body Gotify does not take.
TEST_F(Shapes, Gotify) {
    GotifyOptions o;
    o.ServerUrl = Receiver.Url("/gotify/");
    o.AlarmPriority = 8; // the settings' default
    o.AppToken = "AbCdEf.123";
    auto c = MakeGotifyChannel(o, Net);
    const OutboxMessage m = Latched();
    const TransferResult r = Send(*c, m);
    EXPECT_TRUE(r.Ok) << r.Line;
    ASSERT_TRUE(Receiver.WaitFor(1));
    const test::ReceivedRequest q = Receiver.Requests()[0];
    EXPECT_EQ(q.Method, "POST");
    EXPECT_EQ(q.Target, "/gotify/message");
    EXPECT_EQ(q.Header("x-gotify-key"), "AbCdEf.123");
    EXPECT_EQ(q.Header("content-type"), "application/json");
    EXPECT_EQ(q.Body,
              "{\"title\":\"[Kelvane] Plant room \xC3\x85: ALARM latched (Tture0)\",\"message\":" +
                  json::Quote(m.Body + "Event id: " + m.Id + "\n") +
                  ",\"priority\":8,\"extras\":{\"client::display\":{\"contentType\":\"text/plain\"},"
                  "\"kelvane::event\":{\"id\":\"20261214T170000Z-0123456789abcdef\",\"event\":\"alarm_"
                  "latched\"}}}");
}

// Catches a change to the documented body (a member renamed, dropped or retyped) and a missing
// extra header: the whole body as the README shows it.
TEST_F(Shapes, Webhook) {
    WebhookOptions o;
    o.Url = Receiver.Url("/hooks/abc?x=1");
    o.HeaderName = "Authorization";
    o.HeaderValue = "Bearer s3cret";
    auto c = MakeWebhookChannel(o, Net);
    const OutboxMessage m = Latched();
    const TransferResult r = Send(*c, m);
    EXPECT_TRUE(r.Ok) << r.Line;
    // The line shows no path or query: webhook addresses often carry their secret there.
    EXPECT_EQ(r.Line, "http://127.0.0.1:" + std::to_string(Receiver.Port()) + " answered 200");
    ASSERT_TRUE(Receiver.WaitFor(1));
    const test::ReceivedRequest q = Receiver.Requests()[0];
    EXPECT_EQ(q.Method, "POST");
    EXPECT_EQ(q.Target, "/hooks/abc?x=1");
    EXPECT_EQ(q.Header("authorization"), "Bearer s3cret");
    EXPECT_EQ(q.Header("content-type"), "application/json");
    EXPECT_EQ(q.Header("x-kelvane-event-id"), m.Id);
    EXPECT_EQ(
        q.Body,
        "{\"version\":1,\"id\":\"20261214T170000Z-0123456789abcdef\",\"event\":\"alarm_latched\","
        "\"severity\":\"critical\",\"site\":\"Plant room \xC3\x85\",\"title\":\"[Kelvane] Plant room "
        "\xC3\x85: "
        "ALARM latched (Tture0)\",\"text\":\"[Kelvane] Plant room \xC3\x85: ALARM latched (Tture0)\\nALARM "
        "latched at Plant room \xC3\x85.\\nCause: Tture0\\nReading: Tture0 17.5 (trigger 18); OnOff0 4711 "
        "(limit 4720)\\nTime: 2026-12-14 17:00:00 (the monitor's local time)\\nWhat to do: The temperature "
        "is at or below its trigger: check the heating at the building now. The alarm stays latched until "
        "it is cleared at the monitor.\\n\",\"time\":\"2026-12-14T17:00:00+00:00\",\"latched_at\":\"2026-12-"
        "14T17:00:00+00:00\",\"latched\":true,\"cause\":\"Tture0\",\"readings\":{\"tture0\":17.5,"
        "\"trigger_tture\":\"18\",\"onoff0\":4711,\"onoff0_limit\":4720},\"failed_checks\":0,"
        "\"same_data_seen\":0}");
}

// Catches the proxy from the settings not used, and the environment's proxy used when the
// settings give none. The "proxy" is a receiver: it sees the absolute address, and the name in
// it is never looked up.
TEST_F(Shapes, ProxyOnlyWhenTheSettingsGiveOne) {
    WebhookOptions o;
    o.Url = "http://hooks.test/in";
    NetOptions viaProxy;
    viaProxy.Proxy = Receiver.Url("");
    auto c = MakeWebhookChannel(o, viaProxy);
    EXPECT_TRUE(Send(*c, Latched()).Ok);
    ASSERT_TRUE(Receiver.WaitFor(1));
    EXPECT_EQ(Receiver.Requests()[0].Target, "http://hooks.test/in");

    test::HttpReceiver envProxy;
    ASSERT_TRUE(envProxy.Start());
    ::setenv("http_proxy", envProxy.Url("").c_str(), 1);
    o.Url = Receiver.Url("/direct");
    auto direct = MakeWebhookChannel(o, Net);
    const bool ok = Send(*direct, Latched()).Ok;
    ::unsetenv("http_proxy");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(Receiver.WaitFor(2));
    EXPECT_EQ(Receiver.Requests()[1].Target, "/direct");
    EXPECT_EQ(envProxy.Count(), 0U);
}

// Catches a refusal taken as delivered, and a lasting refusal (token refused) taken as one to
// retry soon.
TEST_F(Shapes, RefusalsAndTheirKinds) {
    struct Row {
        int Status;
        bool Ok, Permanent;
    };
    WebhookOptions o;
    o.Url = Receiver.Url("/in");
    auto c = MakeWebhookChannel(o, Net);
    for (const Row& row : {Row{204, true, false}, Row{401, false, true}, Row{404, false, true},
                           Row{429, false, false}, Row{503, false, false}}) {
        SCOPED_TRACE(row.Status);
        Receiver.Status = row.Status;
        const TransferResult r = Send(*c, Latched());
        EXPECT_EQ(r.Ok, row.Ok);
        EXPECT_EQ(r.Permanent, row.Permanent);
        EXPECT_EQ(r.Code, row.Status);
    }
}

class Mail : public Shapes {
protected:
    MailOptions Options(const test::SmtpReceiver& smtp, MailSecurity security) {
        MailOptions o;
        o.Enabled = true;
        o.Server = "127.0.0.1";
        o.Port = smtp.Port;
        o.Security = security;
        o.User = "monitor";
        o.Password = "right horse";
        o.From = "monitor@plant.example.org";
        o.To = {"ops@example.org", "night@example.net"};
        return o;
    }
};

// Catches a mail without its date, message id (the event id), subject naming site and cause, or
// plain-text body, a recipient left out, and a mail sent before STARTTLS.
TEST_F(Mail, StartTlsLoginSeveralRecipients) {
    test::SmtpReceiver smtp;
    ASSERT_TRUE(smtp.Start("monitor", "right horse")) << smtp.Error;
    NetOptions net;
    net.CaFile = smtp.CertFile;
    auto c = MakeMailChannel(Options(smtp, MailSecurity::StartTls), net);
    const OutboxMessage m = Latched();
    const TransferResult r = Send(*c, m);
    ASSERT_TRUE(r.Ok) << r.Line;
    EXPECT_EQ(r.Line, "smtp://127.0.0.1:" + std::to_string(smtp.Port) + " accepted it for 2 recipients");
    EXPECT_EQ(smtp.Envelope(1),
              "from monitor@plant.example.org\nto ops@example.org\nto night@example.net\ntls yes\n");
    EXPECT_EQ(
        smtp.Message(1),
        "Date: Mon, 14 Dec 2026 17:00:00 +0000\r\n"
        "From: monitor@plant.example.org\r\n"
        "To: ops@example.org,\r\n night@example.net\r\n"
        "Subject: =?UTF-8?B?W0tlbHZhbmVdIFBsYW50IHJvb20gw4U6IEFMQVJNIGxhdGNoZWQgKFR0?=\r\n"
        " =?UTF-8?B?dXJlMCk=?=\r\n"
        "Message-ID: <20261214T170000Z-0123456789abcdef@plant.example.org>\r\n"
        "X-Kelvane-Event-Id: 20261214T170000Z-0123456789abcdef\r\n"
        "X-Kelvane-Event: alarm_latched\r\n"
        "Importance: high\r\n"
        "X-Priority: 1\r\n"
        "Auto-Submitted: auto-generated\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "ALARM latched at Plant room \xC3\x85.\r\n"
        "Cause: Tture0\r\n"
        "Reading: Tture0 17.5 (trigger 18); OnOff0 4711 (limit 4720)\r\n"
        "Time: 2026-12-14 17:00:00 (the monitor's local time)\r\n"
        "What to do: The temperature is at or below its trigger: check the heating at the building now. The "
        "alarm stays latched until it is cleared at the monitor.\r\n"
        "\r\n"
        "Event id: 20261214T170000Z-0123456789abcdef\r\n");
    EXPECT_EQ(smtp.Logins(), (std::vector<std::string>{"PLAIN ok"}));
}

// Catches implicit TLS (port 465 style) not spoken, or a dot at a line's start cutting the mail.
TEST_F(Mail, ImplicitTls) {
    test::SmtpReceiver smtp;
    ASSERT_TRUE(smtp.Start("monitor", "right horse", true)) << smtp.Error;
    NetOptions net;
    net.CaFile = smtp.CertFile;
    auto c = MakeMailChannel(Options(smtp, MailSecurity::Tls), net);
    OutboxMessage m = Latched();
    m.Body = "line one\n.\nline three\n";
    const TransferResult r = Send(*c, m);
    ASSERT_TRUE(r.Ok) << r.Line;
    const std::string mail = smtp.Message(1);
    EXPECT_NE(mail.find("\r\n\r\nline one\r\n.\r\nline three\r\n\r\nEvent id: "), std::string::npos) << mail;
}

// Catches a server certificate that is not trusted being accepted (the system's store does not
// hold the test's certificate).
TEST_F(Mail, AnUntrustedServerGetsNoLogin) {
    test::SmtpReceiver smtp;
    ASSERT_TRUE(smtp.Start("monitor", "right horse")) << smtp.Error;
    auto c = MakeMailChannel(Options(smtp, MailSecurity::StartTls), NetOptions{});
    const TransferResult r = Send(*c, Latched());
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Permanent) << r.Line;
    EXPECT_EQ(smtp.Logins(), std::vector<std::string>{});
    EXPECT_EQ(smtp.Messages(), 0);
}

// The Subject header of a mail: its lines, as they stand (without their line ends).
std::vector<std::string> SubjectLines(const std::string& mail) {
    std::vector<std::string> lines;
    size_t at = mail.find("\r\nSubject: ");
    if (at == std::string::npos) {
        return lines;
    }
    at += 2;
    do {
        const size_t end = mail.find("\r\n", at);
        lines.push_back(mail.substr(at, end - at));
        at = end + 2;
    } while (at < mail.size() && mail[at] == ' ');
    return lines;
}

std::string Unbase64(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* d = c == '=' ? nullptr : std::strchr(digits, c);
        if (d == nullptr) {
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(d - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Whole UTF-8 characters only: no piece of a character at either end.
bool WholeUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// Catches a Subject line longer than mail allows (a 2,038-character site gave one line of 2,081
// bytes), an encoded word over 75 characters or holding part of a character, a plain subject
// that a reader would decode (it holds "=?"), and a building's name that does not come back whole
// when the subject is unfolded and decoded.
TEST(MailSubject, FoldedWithinTheLimitsAndTheNameKeptWhole) {
    std::string cyrillic, factories, spaced;
    for (int i = 0; i < 40; ++i) {
        spaced += "North wing boiler house ";
        cyrillic += "\xD0\x9A\xD0\xBE\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB0\xD1\x8F "
                    "\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80 ";
    }
    for (int i = 0; i < 300; ++i) {
        factories += "\xF0\x9F\x8F\xAD"; // four bytes each
    }
    const struct {
        const char* Name;
        std::string Site;
        bool Plain; // readable as it stands, without encoded words
    } rows[] = {
        {"short ASCII", "Plant room North", true},
        {"long ASCII with blanks", spaced, true},
        {"2,038 ASCII characters without a blank", std::string(2038, 'A'), false},
        {"long UTF-8", cyrillic, false},
        {"four-byte characters", factories, false},
        {"a text that looks like an encoded word", "Plant =?UTF-8?B?SGk=?= room", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        alerts::AlertEvent e;
        e.State = test::LatchedRecord();
        e.Time = EncodeDateTime(2026, 12, 14, 17, 0, 0);
        DeliveryOptions o;
        o.Site = row.Site;
        const OutboxMessage m = MakeOutboxMessage(e, o, "id-1", 1797267600);
        MailOptions mail;
        mail.From = "monitor@plant.example.org";
        mail.To = {"ops@example.org"};
        const std::vector<std::string> lines = SubjectLines(MailText(m, mail));
        ASSERT_FALSE(lines.empty());
        std::string unfolded;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 78U) << line;
            unfolded += line;
        }
        unfolded.erase(0, std::string("Subject: ").size());
        std::string decoded;
        if (row.Plain) {
            EXPECT_EQ(unfolded.find("=?"), std::string::npos);
            decoded = unfolded;
        } else {
            // Encoded words only, the blanks between them not part of the text.
            std::istringstream words(unfolded);
            for (std::string word; words >> word;) {
                EXPECT_LE(word.size(), 75U) << word;
                ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0U) << word;
                ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
                const std::string text = Unbase64(word.substr(10, word.size() - 12));
                EXPECT_TRUE(WholeUtf8(text)) << word;
                decoded += text;
            }
        }
        EXPECT_EQ(decoded, alerts::OneLine(m.Title));
        EXPECT_NE(decoded.find(alerts::OneLine(row.Site)), std::string::npos);
        if (row.Site == "Plant room North") {
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "Subject: [Kelvane] Plant room North: ALARM latched (Tture0)"});
        }
    }
}

} // namespace
} // namespace kel::channels
