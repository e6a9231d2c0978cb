// The outbox journal: what waits survives a reopen, a kill at any byte, and damage.
#include "channels/Outbox.h"
#include "tests/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace kel::channels {
namespace {

using Set = std::set<std::string>;

OutboxMessage Msg(int n) {
    OutboxMessage m;
    m.Id = "20261214T160000Z-00000000000000" + std::to_string(10 + n);
    m.Event = "alarm_latched";
    m.CreatedUtc = 1797264000 + n;
    m.Severity = 2;
    m.Title = "[Kelvane] Plant room: ALARM latched (Tture0) #" + std::to_string(n);
    // Every byte the framing must carry: separators, line ends, escapes, UTF-8.
    m.Body = "Cause: Tture0\tT\\n\nReading: 17.5 \xC2\xB0" "C\r\nend\n";
    m.Json = "{\"text\":\"a\\nb\"}";
    return m;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::pair<std::string, Set>> Reopen(const std::filesystem::path& p, std::vector<std::string>& problems) {
    Outbox box(p);
    EXPECT_TRUE(box.Open(problems));
    std::vector<std::pair<std::string, Set>> out;
    for (const auto& w : box.WaitingMessages()) {
        out.emplace_back(w.Message.Id, w.Channels);
    }
    return out;
}

// Catches a field that does not come back byte for byte (tabs, line ends, backslashes), a
// delivery or give-up that is forgotten, and a journal readable by others.
TEST(Outbox, WhatWaitsSurvivesAReopen) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    {
        Outbox box(file);
        std::vector<std::string> problems;
        ASSERT_TRUE(box.Open(problems));
        EXPECT_EQ(problems, std::vector<std::string>{});
        std::string error;
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(box.Add(Msg(n), {"mail", "webhook"}, error)) << error;
        }
        box.Done(Msg(1).Id, "mail");
        box.GiveUp(Msg(2).Id, "webhook");
        box.Done(Msg(3).Id, "mail");
        box.Done(Msg(3).Id, "webhook");
        EXPECT_EQ(box.WaitingCount(), 2U);
    }
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    Outbox box(file);
    std::vector<std::string> problems;
    ASSERT_TRUE(box.Open(problems));
    EXPECT_EQ(problems, std::vector<std::string>{});
    const auto waiting = box.WaitingMessages();
    ASSERT_EQ(waiting.size(), 2U);
    EXPECT_EQ(waiting[0].Message, Msg(1));
    EXPECT_EQ(waiting[0].Channels, Set{"webhook"});
    EXPECT_EQ(waiting[1].Message, Msg(2));
    EXPECT_EQ(waiting[1].Channels, Set{"mail"});
    // Rewritten compactly at the open: only what waits.
    EXPECT_EQ(ReadAll(file), Outbox::Frame(Outbox::MessagePayload(Msg(1), {"webhook"})) +
                                 Outbox::Frame(Outbox::MessagePayload(Msg(2), {"mail"})));
}

// Catches a torn record at the end (a kill during a write) that loses an earlier whole record,
// is taken as a record, or is reported as damage: the journal cut at every byte of its last two
// records.
TEST(Outbox, AKillAtAnyByteLosesNoWholeRecord) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    const std::string e1 = Outbox::Frame(Outbox::MessagePayload(Msg(1), {"mail", "ntfy"}));
    const std::string e2 = Outbox::Frame(Outbox::MessagePayload(Msg(2), {"ntfy"}));
    const std::string d1 = Outbox::Frame("D\t" + Msg(1).Id + "\tmail");
    const std::string all = e1 + e2 + d1;
    for (size_t cut = e1.size(); cut <= all.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        WriteAll(file, all.substr(0, cut));
        std::vector<std::string> problems;
        const auto waiting = Reopen(file, problems);
        EXPECT_EQ(problems, std::vector<std::string>{});
        std::vector<std::pair<std::string, Set>> expected = {{Msg(1).Id, {"mail", "ntfy"}}};
        if (cut >= e1.size() + e2.size()) {
            expected.push_back({Msg(2).Id, {"ntfy"}});
        }
        if (cut == all.size()) {
            expected[0].second = {"ntfy"};
        }
        EXPECT_EQ(waiting, expected);
    }
}

// Catches damage in the middle of the journal silently dropping the records after it.
TEST(Outbox, DamageIsSetAsideNotThrownAway) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    const std::string e1 = Outbox::Frame(Outbox::MessagePayload(Msg(1), {"mail"}));
    std::string e2 = Outbox::Frame(Outbox::MessagePayload(Msg(2), {"mail"}));
    const std::string e3 = Outbox::Frame(Outbox::MessagePayload(Msg(3), {"mail"}));
    e2[e2.size() / 2] ^= 0x01; // one flipped bit inside a whole record
    WriteAll(file, e1 + e2 + e3);
    std::vector<std::string> problems;
    const auto waiting = Reopen(file, problems);
    EXPECT_EQ(waiting, (std::vector<std::pair<std::string, Set>>{{Msg(1).Id, {"mail"}}}));
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0], "Outbox journal damaged at byte " + std::to_string(e1.size()) + ": the rest (" +
                               std::to_string(e2.size() + e3.size()) + " bytes) is set aside in " + file.string() +
                               ".damaged; the alerts in it are not sent");
    EXPECT_EQ(ReadAll(file.string() + ".damaged"), e2 + e3);
}

// Catches a journal left readable by others after the program found it so.
TEST(Outbox, AJournalOpenToOthersIsClosed) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    WriteAll(file, "");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::vector<std::string> problems;
    Reopen(file, problems);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

// Catches a journal that grows without end although everything was delivered.
TEST(Outbox, EmptiedOnceEverythingIsDeliveredAndItHasGrown) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    Outbox box(file);
    std::vector<std::string> problems;
    ASSERT_TRUE(box.Open(problems));
    std::string error;
    OutboxMessage big = Msg(1);
    big.Body.assign(4000, 'x');
    int n = 0;
    while (std::filesystem::file_size(file) <= Outbox::CompactAbove) {
        big.Id = "id-" + std::to_string(++n);
        ASSERT_TRUE(box.Add(big, {"mail"}, error));
    }
    for (int i = 1; i < n; ++i) {
        box.Done("id-" + std::to_string(i), "mail");
    }
    EXPECT_GT(std::filesystem::file_size(file), Outbox::CompactAbove);
    box.Done("id-" + std::to_string(n), "mail");
    EXPECT_EQ(std::filesystem::file_size(file), 0U);
    EXPECT_EQ(box.WaitingCount(), 0U);
}

} // namespace
} // namespace kel::channels
