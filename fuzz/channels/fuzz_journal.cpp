// Any bytes read as an outbox journal: reading never fails; whole records and damage cover every
// byte once, in order; only the last piece may be a record cut short; a record read from the
// journal reads the same on its own and written anew; and the records alone, put together, read
// back with no damage at all.
#include "channels/Journal.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using kel::channels::JournalDamage;
using kel::channels::JournalRecord;
using kel::channels::ParsedJournal;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The record written anew from what was read.
std::string Rewritten(const JournalRecord& r) {
    if (r.What == JournalRecord::Kind::Message) {
        return kel::channels::FrameRecord(kel::channels::MessagePayload(r.Message, r.Channels));
    }
    Check(r.Channels.size() == 1);
    return kel::channels::FrameRecord(
        kel::channels::SettledPayload(r.What, r.Message.Id, *r.Channels.begin()));
}

bool SameContent(const JournalRecord& a, const JournalRecord& b) {
    return a.What == b.What && a.Message == b.Message && a.Channels == b.Channels;
}

// The one record bytes hold, with no damage.
void ReadsAsOneRecord(std::string_view bytes, const JournalRecord& expected) {
    const ParsedJournal alone = kel::channels::ParseJournal(bytes);
    Check(alone.Damage.empty() && alone.Records.size() == 1);
    Check(SameContent(alone.Records[0], expected));
    Check(alone.Records[0].Offset == 0 && alone.Records[0].Length == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const ParsedJournal parsed = kel::channels::ParseJournal(in);

    // Records and damage, merged by position, cover [0, size) exactly.
    size_t pos = 0;
    size_t r = 0;
    size_t d = 0;
    while (r < parsed.Records.size() || d < parsed.Damage.size()) {
        const bool takeRecord =
            d == parsed.Damage.size() ||
            (r < parsed.Records.size() && parsed.Records[r].Offset < parsed.Damage[d].Offset);
        const size_t offset = takeRecord ? parsed.Records[r].Offset : parsed.Damage[d].Offset;
        const size_t length = takeRecord ? parsed.Records[r].Length : parsed.Damage[d].Length;
        Check(offset == pos && length > 0 && length <= size - pos);
        if (!takeRecord) {
            // A record cut short is the last piece; two pieces of damage never touch (reading
            // resumed at a whole record between them) unless a cut-short record ends the journal.
            Check(parsed.Damage[d].What != JournalDamage::Kind::Torn || offset + length == size);
            if (d > 0 && parsed.Damage[d - 1].Offset + parsed.Damage[d - 1].Length == offset) {
                Check(parsed.Damage[d].What == JournalDamage::Kind::Torn ||
                      parsed.Damage[d - 1].What == JournalDamage::Kind::Unreadable ||
                      parsed.Damage[d].What == JournalDamage::Kind::Unreadable);
            }
        }
        pos += length;
        takeRecord ? ++r : ++d;
    }
    Check(pos == size);

    std::string wholeOnly;
    for (const JournalRecord& rec : parsed.Records) {
        const std::string_view bytes = in.substr(rec.Offset, rec.Length);
        ReadsAsOneRecord(bytes, rec);
        ReadsAsOneRecord(Rewritten(rec), rec);
        wholeOnly.append(bytes);
    }
    const ParsedJournal again = kel::channels::ParseJournal(wholeOnly);
    Check(again.Damage.empty() && again.Records.size() == parsed.Records.size());
    for (size_t i = 0; i < again.Records.size(); ++i) {
        Check(SameContent(again.Records[i], parsed.Records[i]));
    }
    return 0;
}
