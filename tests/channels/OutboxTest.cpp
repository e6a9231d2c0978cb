// The outbox journal: what waits survives a reopen, a kill at any byte, and damage.
#include "channels/Outbox.h"
#include "tests/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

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
    m.Body = "Cause: Tture0\tT\\n\nReading: 17.5 \xC2\xB0"
             "C\r\nend\n";
    m.Json = "{\"text\":\"a\\nb\"}";
    return m;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// As the desk writes its files: for this user alone.
void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), 0600);
}

std::vector<std::pair<std::string, Set>> Reopen(const std::filesystem::path& p,
                                                std::vector<std::string>& problems) {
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
    struct stat st {};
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
    EXPECT_EQ(ReadAll(file), FrameRecord(MessagePayload(Msg(1), {"webhook"})) +
                                 FrameRecord(MessagePayload(Msg(2), {"mail"})));
}

// Catches a cut-short last record (a kill during a write) that loses an earlier whole record, is
// taken as a record, is not told, or is told as damage: the journal cut at every byte of its last
// two records.
TEST(Outbox, AKillAtAnyByteLosesNoWholeRecordAndIsToldOnce) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    const std::string e1 = FrameRecord(MessagePayload(Msg(1), {"mail", "ntfy"}));
    const std::string e2 = FrameRecord(MessagePayload(Msg(2), {"ntfy"}));
    const std::string d1 = FrameRecord(SettledPayload(JournalRecord::Kind::Delivered, Msg(1).Id, "mail"));
    const std::string all = e1 + e2 + d1;
    for (size_t cut = e1.size(); cut <= all.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        WriteAll(file, all.substr(0, cut));
        std::filesystem::remove(file.string() + ".damaged");
        std::vector<std::string> problems;
        const auto waiting = Reopen(file, problems);
        std::vector<std::pair<std::string, Set>> expected = {{Msg(1).Id, {"mail", "ntfy"}}};
        if (cut >= e1.size() + e2.size()) {
            expected.push_back({Msg(2).Id, {"ntfy"}});
        }
        if (cut == all.size()) {
            expected[0].second = {"ntfy"};
        }
        EXPECT_EQ(waiting, expected);
        const bool boundary = cut == e1.size() || cut == e1.size() + e2.size() || cut == all.size();
        const size_t tornAt = cut < e1.size() + e2.size() ? e1.size() : e1.size() + e2.size();
        if (boundary) {
            EXPECT_EQ(problems, std::vector<std::string>{});
        } else {
            ASSERT_EQ(problems.size(), 1U);
            EXPECT_EQ(problems[0].rfind("Outbox journal ends in a record cut short at byte " +
                                            std::to_string(tornAt) + " (",
                                        0),
                      0U)
                << problems[0];
            EXPECT_EQ(ReadAll(file.string() + ".damaged"), all.substr(tornAt, cut - tornAt));
        }
    }
}

std::string Flip(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

// Catches damage that costs the records after it (taken for a torn end, or the rest set aside
// whole), a damaged record or a text inside a body taken for a record, damage that is not set
// aside byte for byte or not told with its place, a cut-short record told as damage or damage as
// a cut-short record, and a journal not rewritten afterwards (the same damage told and set aside
// again at every start).
TEST(Outbox, DamageCostsOnlyTheDamagedRecord) {
    const std::string e1 = FrameRecord(MessagePayload(Msg(1), {"mail"}));
    const std::string e2 = FrameRecord(MessagePayload(Msg(2), {"mail"}));
    const std::string e3 = FrameRecord(MessagePayload(Msg(3), {"mail"}));
    const std::string d1 = FrameRecord(SettledPayload(JournalRecord::Kind::Delivered, Msg(1).Id, "mail"));
    // A body that holds the marker and the whole text of another record.
    OutboxMessage inner = Msg(2);
    inner.Body = FrameRecord(MessagePayload(Msg(9), {"mail"})) + " KO1 12 KO1 ";
    const std::string e2Marker = FrameRecord(MessagePayload(inner, {"mail"}));
    std::string e1Long = e1;
    e1Long.replace(4, e1.find(' ', 4) - 4, "9999"); // a length past the end of the file
    std::string e1Overwritten = e1;
    e1Overwritten.replace(10, 8, "\xff\xff\xff\xff\xff\xff\xff\xff");
    const std::string zeros(512, '\0');
    const std::string unknown = FrameRecord("Z\tfrom a later version");

    const std::string byte1 = std::to_string(e1.size());
    const std::string byte12 = std::to_string(e1.size() + e2.size());
    struct Row {
        const char* Name;
        std::string Journal;
        std::vector<int> Delivered; // the messages that wait to go out
        std::string Aside;
        std::vector<std::string> Said; // the beginning of each line, up to the colon
    };
    const std::string damagedAt = "Outbox journal damaged at byte ";
    const std::string tornAt = "Outbox journal ends in a record cut short at byte ";
    const std::vector<Row> rows = {
        {"whole", e1 + e2 + e3, {1, 2, 3}, "", {}},
        {"first length past the end", e1Long + e2 + e3, {2, 3}, e1Long, {damagedAt + "0:"}},
        {"8 bytes at byte 10", e1Overwritten + e2 + e3, {2, 3}, e1Overwritten, {damagedAt + "0:"}},
        {"first marker", Flip(e1, 1) + e2 + e3, {2, 3}, Flip(e1, 1), {damagedAt + "0:"}},
        {"bit in a header", e1 + Flip(e2, 5) + e3, {1, 3}, Flip(e2, 5), {damagedAt + byte1 + ":"}},
        {"bit in a checksum",
         e1 + Flip(e2, e2.find(' ', 4) + 3) + e3,
         {1, 3},
         Flip(e2, e2.find(' ', 4) + 3),
         {damagedAt + byte1 + ":"}},
        {"bit in a body",
         e1 + Flip(e2, e2.size() / 2) + e3,
         {1, 3},
         Flip(e2, e2.size() / 2),
         {damagedAt + byte1 + ":"}},
        {"bit in a line end",
         e1 + Flip(e2, e2.size() - 1) + e3,
         {1, 3},
         Flip(e2, e2.size() - 1),
         {damagedAt + byte1 + ":"}},
        {"bit in the last body (its bytes all there)",
         e1 + e2 + Flip(e3, e3.size() / 2),
         {1, 2},
         Flip(e3, e3.size() / 2),
         {damagedAt + byte12 + ":"}},
        {"last record cut short",
         e1 + e2 + e3.substr(0, e3.size() / 2),
         {1, 2},
         e3.substr(0, e3.size() / 2),
         {tornAt + byte12 + " (the desk stopped while writing it):"}},
        {"last line end missing",
         e1 + e2 + e3.substr(0, e3.size() - 1),
         {1, 2},
         e3.substr(0, e3.size() - 1),
         {tornAt + byte12 + " (the desk stopped while writing it):"}},
        {"damage, then the last record cut short",
         e1 + Flip(e2, e2.size() / 2) + e3.substr(0, 40),
         {1},
         Flip(e2, e2.size() / 2) + e3.substr(0, 40),
         {damagedAt + byte1 + ":", tornAt + byte12 + " (the desk stopped while writing it):"}},
        {"a record's text inside a body", e1 + e2Marker + e3, {1, 2, 3}, "", {}},
        {"a record's text inside a damaged body",
         e1 + Flip(e2Marker, 5) + e3,
         {1, 3},
         Flip(e2Marker, 5),
         {damagedAt + byte1 + ":"}},
        {"zeros between records", e1 + zeros + e2 + e3, {1, 2, 3}, zeros, {damagedAt + byte1 + ":"}},
        // A lost delivery record means a repeat, never a loss.
        {"a delivery damaged",
         e1 + Flip(d1, d1.size() / 2) + e2,
         {1, 2},
         Flip(d1, d1.size() / 2),
         {damagedAt + byte1 + ":"}},
        {"a whole record of a later kind",
         e1 + unknown + e2,
         {1, 2},
         unknown,
         {"Outbox journal record at byte " + byte1 + " (" + std::to_string(unknown.size()) + " bytes)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        test::TempFolder dir;
        const auto file = dir.Path / OutboxFileName;
        const std::string aside = file.string() + ".damaged";
        WriteAll(file, row.Journal);
        std::vector<std::string> problems;
        std::vector<std::string> delivered;
        for (const auto& [id, channels] : Reopen(file, problems)) {
            delivered.push_back(id);
        }
        std::vector<std::string> expected;
        for (int n : row.Delivered) {
            expected.push_back(Msg(n).Id);
        }
        EXPECT_EQ(delivered, expected);
        EXPECT_EQ(ReadAll(aside), row.Aside);
        ASSERT_EQ(problems.size(), row.Said.size()) << (problems.empty() ? "" : problems[0]);
        for (size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].rfind(row.Said[i], 0), 0U) << problems[i];
        }
        // Rewritten: the next start finds only what waits, and tells and sets aside nothing again.
        std::vector<std::string> again;
        EXPECT_EQ(Reopen(file, again).size(), row.Delivered.size());
        EXPECT_EQ(again, std::vector<std::string>{});
        EXPECT_EQ(ReadAll(aside), row.Aside);
    }
}

// Catches a line that does not say where the bytes went: each piece's place in the journal, its
// size, and where in the file beside it its copy begins (a second damage is appended after the
// first, never over it).
TEST(Outbox, TheLinesSayWhereTheBytesWent) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    const std::string aside = file.string() + ".damaged";
    const std::string e1 = FrameRecord(MessagePayload(Msg(1), {"mail"}));
    const std::string e2 = Flip(FrameRecord(MessagePayload(Msg(2), {"mail"})), 30);
    const std::string e3 = FrameRecord(MessagePayload(Msg(3), {"mail"}));
    WriteAll(file, e1 + e2 + e3 + e3.substr(0, 20));
    std::vector<std::string> problems;
    Reopen(file, problems);
    const std::string e12 = std::to_string(e1.size() + e2.size() + e3.size());
    EXPECT_EQ(
        problems,
        (std::vector<std::string>{
            "Outbox journal damaged at byte " + std::to_string(e1.size()) + ": " + std::to_string(e2.size()) +
                " bytes that are no whole record are set aside in " + aside +
                " (from its byte 0); an alert in them is not sent, the records after them are read",
            "Outbox journal ends in a record cut short at byte " + e12 +
                " (the desk stopped while writing it): its 20 bytes are set aside in " + aside +
                " (from its byte " + std::to_string(e2.size()) + "); an alert in them is not sent"}));

    const std::string later = FrameRecord("Z\tlater");
    WriteAll(file, ReadAll(file) + later);
    problems.clear();
    Reopen(file, problems);
    EXPECT_EQ(problems, std::vector<std::string>{
                            "Outbox journal record at byte " + std::to_string(e1.size() + e3.size()) + " (" +
                            std::to_string(later.size()) +
                            " bytes) is of a kind this version does not read: it is set aside in " + aside +
                            " (from its byte " + std::to_string(e2.size() + 20) + ")"});
    EXPECT_EQ(ReadAll(aside), e2 + e3.substr(0, 20) + later);
}

// Catches a journal that is not the desk's own being read (a planted message sent) or changed (a
// mode set, a file rewritten through a link), a refusal without a line, and alerts lost or not
// sent while the journal is refused: they wait in memory and nothing is written.
TEST(Outbox, AJournalNotTheDesksOwnIsRefused) {
    struct Row {
        const char* Name;
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& dir)> Make;
        unsigned Owner; // the user the journal must belong to
        std::string Why;
    };
    const std::string planted = FrameRecord(MessagePayload(Msg(7), {"mail"}));
    const unsigned me = ::geteuid();
    const auto plain = [planted](mode_t mode) {
        return [planted, mode](const std::filesystem::path& file, const std::filesystem::path&) {
            WriteAll(file, planted);
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        };
    };
    std::vector<Row> rows = {
        {"another user's", plain(0600), me + 1, "belongs to another user"},
        {"readable by others", plain(0644), me, "may be read by others (chmod 600 it)"},
        {"open to everybody", plain(0666), me, "may be read by others (chmod 600 it)"},
        {"a link to a file of the desk's",
         [planted](const std::filesystem::path& file, const std::filesystem::path& dir) {
             WriteAll(dir / "elsewhere", planted);
             ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0600), 0);
             std::filesystem::create_symlink(dir / "elsewhere", file);
         },
         me, "is a link (the desk keeps its journal in a file of its own)"},
        {"a FIFO",
         [](const std::filesystem::path& file, const std::filesystem::path&) {
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         me, "not a regular file"},
    };
    if (me == 0) {
        // As the superuser the seam is not needed: a file really owned by someone else.
        rows.push_back({"owned by another user for real",
                        [planted](const std::filesystem::path& file, const std::filesystem::path&) {
                            WriteAll(file, planted);
                            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
                            ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
                        },
                        me, "belongs to another user"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        test::TempFolder dir;
        const auto file = dir.Path / OutboxFileName;
        row.Make(file, dir.Path);
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        const std::string bytes = S_ISREG(before.st_mode) ? ReadAll(file) : "";

        Outbox box(file, row.Owner);
        std::vector<std::string> problems;
        EXPECT_FALSE(box.Open(problems));
        EXPECT_EQ(problems,
                  std::vector<std::string>{"Outbox journal " + file.string() + ": " + row.Why +
                                           "; it is neither read nor changed, and alerts wait in memory "
                                           "only (lost if the desk stops before they go out)"});
        EXPECT_EQ(box.WaitingCount(), 0U); // the planted message is not taken
        std::string error;
        EXPECT_TRUE(box.Add(Msg(1), {"mail"}, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(box.WaitingCount(), 1U);
        box.Done(Msg(1).Id, "mail");
        EXPECT_EQ(box.WaitingCount(), 0U);

        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(ReadAll(file), bytes);
        }
        if (S_ISLNK(before.st_mode)) {
            EXPECT_EQ(ReadAll(dir.Path / "elsewhere"), planted);
        }
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
    }
}

// Catches damage dropped when its bytes cannot be set aside (the file beside the journal is a
// link): the journal must then stay exactly as it is, its readable alerts still go out, and
// nothing more is written to it.
TEST(Outbox, DamageThatCannotBeSetAsideLeavesTheJournalAsItIs) {
    test::TempFolder dir;
    const auto file = dir.Path / OutboxFileName;
    const std::string journal = FrameRecord(MessagePayload(Msg(1), {"mail"})) +
                                Flip(FrameRecord(MessagePayload(Msg(2), {"mail"})), 40) +
                                FrameRecord(MessagePayload(Msg(3), {"mail"}));
    WriteAll(file, journal);
    WriteAll(dir.Path / "target", "");
    std::filesystem::create_symlink(dir.Path / "target", file.string() + ".damaged");
    Outbox box(file);
    std::vector<std::string> problems;
    EXPECT_FALSE(box.Open(problems));
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0].rfind("Outbox journal damaged at byte ", 0), 0U) << problems[0];
    EXPECT_NE(problems[0].find("cannot be set aside in " + file.string() +
                               ".damaged (it is a link); the journal is "
                               "left as it is"),
              std::string::npos)
        << problems[0];
    const auto waiting = box.WaitingMessages();
    ASSERT_EQ(waiting.size(), 2U);
    EXPECT_EQ(waiting[0].Message, Msg(1));
    EXPECT_EQ(waiting[1].Message, Msg(3));
    std::string error;
    EXPECT_TRUE(box.Add(Msg(4), {"mail"}, error));
    box.Done(Msg(1).Id, "mail");
    EXPECT_EQ(ReadAll(file), journal);
    EXPECT_EQ(ReadAll(dir.Path / "target"), "");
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
