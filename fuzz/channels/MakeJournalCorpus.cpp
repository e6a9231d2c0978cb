// Writes the journal fuzz target's seeds into the folder given: journals as the outbox itself
// writes them (messages waiting, some delivered or given up, a compacted one), and damaged copies
// (a length past the end, overwritten header bytes, flipped bits, a record cut short, zeros
// between records, a record of an unknown kind, a record's text inside a body).
#include "channels/Journal.h"
#include "channels/Outbox.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kel;
using namespace kel::channels;

// Reads the whole file in binary mode, so CR LF and NUL bytes reach the seed unchanged.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any earlier file of that name, so rerunning the tool replaces seeds rather than
// appending to them.
void Write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

// The event's time is 46370.5 days plus utc % 1000 seconds; for example, utc 1797264900 gives
// 46370.5 + 900/86400. Only AlarmCleared is unlatched, and so it has no cause. Only Reminder has a
// LatchedAt, set 0.02 days before its time.
OutboxMessage Make(alerts::AlertEventKind kind, const std::string& site, const std::string& id, int64_t utc) {
    alerts::AlertEvent e;
    e.Kind = kind;
    e.Time = 46370.5 + static_cast<double>(utc % 1000) / 86400;
    e.State.Outcome = CheckOutcome::Read;
    e.State.HaveReading = true;
    e.State.Tture0 = 17.5;
    e.State.OnOff0 = 4711;
    e.State.OnOff0Limit = 4720;
    e.State.TriggerTture = "18";
    e.State.Latched = kind != alerts::AlertEventKind::AlarmCleared;
    e.State.Cause = e.State.Latched ? "Tture0" : "";
    e.LatchedAt = kind == alerts::AlertEventKind::Reminder ? e.Time - 0.02 : 0;
    DeliveryOptions o;
    o.Site = site;
    return MakeOutboxMessage(e, o, id, utc);
}

} // namespace

int main(int argc, char** argv) {
    // The tool exits with 2 for misuse, and with 1 when the journal cannot be built or read back.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_journal_corpus <folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    // The outbox works in a fresh temporary folder, so only the snapshots copied with Write land
    // in the output folder.
    char tmpl[] = "/tmp/kelvane-corpus-XXXXXX";
    const char* tmp = ::mkdtemp(tmpl);
    if (tmp == nullptr) {
        return 1;
    }
    const std::filesystem::path file = std::filesystem::path(tmp) / OutboxFileName;

    std::vector<std::string> problems;
    std::string error;
    {
        Outbox box(file);
        box.Open(problems);
        const std::vector<OutboxMessage> messages = {
            Make(alerts::AlertEventKind::AlarmLatched, "Plant room North",
                 "20261214T160000Z-3f9a0c2e5b7d1a48", 1797264000),
            Make(alerts::AlertEventKind::ReadsFailing, "Plant room \xC3\x85 \\ tab\there",
                 "20261214T161500Z-0000000000000001", 1797264900),
            Make(alerts::AlertEventKind::AlarmCleared, "Plant room North",
                 "20261214T163000Z-00000000000000ff", 1797265800),
            Make(alerts::AlertEventKind::Reminder, "KO1 12 0badc0de line\none",
                 "20261214T170000Z-1234567890abcdef", 1797267600),
        };
        // The first snapshot holds two messages with nothing settled. The later adds are
        // interleaved with Done and GiveUp calls, so the second snapshot mixes message records
        // with settled ones.
        box.Add(messages[0], {"mail", "ntfy", "webhook"}, error);
        box.Add(messages[1], {"mail", "gotify"}, error);
        Write(out, "outbox-two-waiting", ReadAll(file));
        box.Done(messages[0].Id, "ntfy");
        box.GiveUp(messages[0].Id, "webhook");
        box.Add(messages[2], {"mail", "webhook"}, error);
        box.Done(messages[1].Id, "gotify");
        box.Add(messages[3], {"ntfy"}, error);
        box.Done(messages[2].Id, "webhook");
        Write(out, "outbox-settled-some", ReadAll(file));
    }
    {
        // Opening the settled journal again and copying what the file then holds gives the
        // compacted seed.
        Outbox box(file);
        box.Open(problems);
        Write(out, "outbox-compacted", ReadAll(file));
    }
    const std::string settled = ReadAll(out / "outbox-settled-some");
    const ParsedJournal parsed = ParseJournal(settled);
    // The tampering below uses offsets of real records, so the settled journal must read back with
    // no damage and at least four records.
    if (!parsed.Damage.empty() || parsed.Records.size() < 4) {
        std::fprintf(stderr, "the outbox wrote a journal that does not read back\n");
        return 1;
    }
    const JournalRecord& first = parsed.Records[0];
    const JournalRecord& second = parsed.Records[1];
    const JournalRecord& last = parsed.Records.back();

    std::string longFirst = settled;
    // The characters from byte 4 up to the next space are replaced with 9999.
    longFirst.replace(4, settled.find(' ', 4) - 4, "9999");
    Write(out, "damaged-first-length-past-end", longFirst);

    std::string overwritten = settled;
    overwritten.replace(10, 8, std::string(8, '\xff'));
    Write(out, "damaged-8-bytes-at-10", overwritten);

    std::string headerBit = settled;
    // This flips the lowest bit of byte 5 of the second record; the next copy flips the lowest bit
    // of that record's middle byte.
    headerBit[second.Offset + 5] ^= 0x01;
    Write(out, "damaged-bit-in-a-header", headerBit);

    std::string bodyBit = settled;
    bodyBit[second.Offset + second.Length / 2] ^= 0x01;
    Write(out, "damaged-bit-in-a-body", bodyBit);

    Write(out, "torn-last-record", settled.substr(0, last.Offset + last.Length / 2));
    // Cuts the body-damaged copy 7 bytes into the last record, so one seed holds both damage and a
    // record cut short.
    Write(out, "torn-after-damage", bodyBit.substr(0, last.Offset + 7));

    // Inserts 300 NUL bytes right after the first record.
    Write(out, "damaged-zeros-between",
          settled.substr(0, first.Offset + first.Length) + std::string(300, '\0') +
              settled.substr(first.Offset + first.Length));

    // Appends a framed record with the payload "Z\tlater\tkind" after all the real records.
    Write(out, "unknown-kind", settled + FrameRecord("Z\tlater\tkind"));
    Write(out, "empty", "");
    // Removes the temporary folder and its journal; only the seeds remain.
    std::filesystem::remove_all(tmp);
    return 0;
}
