/*
 * Writes and reads the outbox journal's records. Each record is one line: JournalMarker, the
 * payload length in decimal, a space, the payload's CRC-32 as eight hex digits, a space, the
 * payload and a line end. A payload is tab-separated fields with backslash escapes. ParseJournal
 * walks the bytes frame by frame, decodes whole frames into message, delivered and given-up
 * records with their offsets, and reports every other span as damage. A cut-off tail is marked
 * Torn, so an unfinished append can be told apart from corruption.
 */
#include "Journal.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>

namespace kel::channels {

namespace {

// Only backslash, tab, CR and LF are escaped, so a field can hold neither the field separator nor
// a line end. A tab becomes a backslash followed by t.
std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The fields of a payload, the escapes undone. A backslash before any other byte stands for that
// byte; a backslash at the very end stands for itself.
std::vector<std::string> SplitFields(std::string_view payload) {
    // Starts with one empty field, so an empty payload still gives one field and Decode can read
    // f[0]. Each step copies up to the next tab or backslash. A tab opens a new field, and a
    // backslash takes the following byte, with t, n and r mapped back. The bytes E, tab, x,
    // backslash, t, y split into "E" and "x", tab, "y".
    std::vector<std::string> fields(1);
    size_t i = 0;
    while (i < payload.size()) {
        const size_t stop = std::min(payload.find_first_of("\t\\", i), payload.size());
        fields.back().append(payload.substr(i, stop - i));
        if (stop == payload.size()) {
            break;
        }
        if (payload[stop] == '\t') {
            fields.emplace_back();
            i = stop + 1;
        } else if (stop + 1 < payload.size()) {
            const char n = payload[stop + 1];
            fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
            i = stop + 2;
        } else {
            fields.back() += '\\';
            i = stop + 1;
        }
    }
    return fields;
}

enum class Frame {
    Whole,       // a record with its line end and a right checksum
    RunsPastEnd, // a beginning of a record that the end of the bytes cuts short
    Bad,         // no record
};

struct FrameRead {
    Frame Status = Frame::Bad;
    std::string_view Payload;
    size_t End = 0; // Whole: the position after its line end
};

FrameRead Only(Frame status) {
    FrameRead r;
    r.Status = status;
    return r;
}

// Returns RunsPastEnd when every byte present fits a record that the end of the data cuts short.
// The length takes at most 10 digits, so an 11th digit fails the space check instead of
// overflowing the count.
FrameRead ReadFrame(std::string_view all, size_t pos) {
    const std::string_view rest = all.substr(pos);
    if (rest.size() < JournalMarker.size()) {
        return Only(JournalMarker.substr(0, rest.size()) == rest ? Frame::RunsPastEnd : Frame::Bad);
    }
    if (rest.substr(0, JournalMarker.size()) != JournalMarker) {
        return Only(Frame::Bad);
    }
    size_t i = JournalMarker.size();
    uint64_t len = 0;
    size_t digits = 0;
    for (; i < rest.size() && IsAsciiDigit(rest[i]) && digits < 10; ++i, ++digits) {
        len = len * 10 + static_cast<uint64_t>(rest[i] - '0');
    }
    // Running out inside the digits means the rest of the header is still to come.
    if (i == rest.size()) {
        return Only(Frame::RunsPastEnd);
    }
    if (digits == 0 || rest[i] != ' ') {
        return Only(Frame::Bad);
    }
    ++i;
    uint32_t crc = 0;
    for (size_t k = 0; k < 8; ++k, ++i) {
        if (i == rest.size()) {
            return Only(Frame::RunsPastEnd);
        }
        const int v = HexDigitValue(rest[i]);
        if (v < 0) {
            return Only(Frame::Bad);
        }
        crc = (crc << 4) | static_cast<uint32_t>(v);
    }
    if (i == rest.size()) {
        return Only(Frame::RunsPastEnd);
    }
    if (rest[i] != ' ') {
        return Only(Frame::Bad);
    }
    ++i;
    // A header saying 50 followed by only 20 bytes and no line end counts as a torn append. The
    // same 20 bytes with a line end among them count as Bad.
    if (rest.size() - i < len + 1) {
        // Cut short by the end, as a write that did not finish leaves it: a part of one line. A line
        // end within it means the record's bytes were all there and its length is wrong.
        return Only(rest.find('\n', i) == std::string_view::npos ? Frame::RunsPastEnd : Frame::Bad);
    }
    const std::string_view payload = rest.substr(i, static_cast<size_t>(len));
    // The byte right after the payload must be the line end and the checksum must match, or the
    // frame is Bad even though its header parsed.
    if (rest[i + len] != '\n' || Crc32(payload) != crc) {
        return Only(Frame::Bad);
    }
    return {Frame::Whole, payload, pos + i + static_cast<size_t>(len) + 1};
}

// The first position at or after from where a whole record begins; npos when there is none.
size_t NextWhole(std::string_view all, size_t from) {
    // Tries each later occurrence of the marker until one reads as Whole, so parsing picks up
    // again after damage.
    for (size_t p = all.find(JournalMarker, from); p != std::string_view::npos;
         p = all.find(JournalMarker, p + 1)) {
        if (ReadFrame(all, p).Status == Frame::Whole) {
            return p;
        }
    }
    return std::string_view::npos;
}

// A message record needs exactly 9 fields, integer creation time and severity, and a severity that
// fits in int; its channel field is split on commas. Settled records need exactly 3 fields, D for
// delivered and X for given up. Anything else, including an unknown tag, gives nullopt.
std::optional<JournalRecord> Decode(std::string_view payload) {
    const std::vector<std::string> f = SplitFields(payload);
    JournalRecord r;
    if (f[0] == "E" && f.size() == 9) {
        int64_t severity = 0;
        if (!StrToInt64Exact(f[3], r.Message.CreatedUtc) || !StrToInt64Exact(f[4], severity) ||
            severity < INT_MIN || severity > INT_MAX) {
            return std::nullopt;
        }
        r.What = JournalRecord::Kind::Message;
        r.Message.Id = f[1];
        r.Message.Event = f[2];
        r.Message.Severity = static_cast<int>(severity);
        r.Message.Title = f[5];
        r.Message.Body = f[6];
        r.Message.Json = f[7];
        for (std::string& c : SplitList(f[8], ',')) {
            r.Channels.insert(std::move(c));
        }
        return r;
    }
    if ((f[0] == "D" || f[0] == "X") && f.size() == 3) {
        r.What = f[0] == "D" ? JournalRecord::Kind::Delivered : JournalRecord::Kind::GaveUp;
        r.Message.Id = f[1];
        r.Channels.insert(f[2]);
        return r;
    }
    return std::nullopt;
}

} // namespace

// The 256-entry table is built once, on first use, by shifting each byte value eight times. The
// running value starts at all ones, takes one table lookup per byte and is inverted at the end, so
// an empty input gives 0.
uint32_t Crc32(std::string_view bytes) {
    static const std::array<uint32_t, 256> Table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc = Table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// The length written is the payload's raw size in bytes, matching what ReadFrame counts before it
// checks for the line end.
std::string FrameRecord(std::string_view payload) {
    char head[40];
    std::snprintf(head, sizeof head, "%.*s%zu %08x ", static_cast<int>(JournalMarker.size()),
                  JournalMarker.data(), payload.size(), Crc32(payload));
    std::string out = head;
    out.append(payload);
    out += '\n';
    return out;
}

// Joins the channel keys with commas in the set's sorted order, then escapes the joined list as
// one field. The time and severity are written as plain integers to match Decode's exact parse.
std::string MessagePayload(const OutboxMessage& m, const std::set<std::string>& channels) {
    std::string list;
    for (const std::string& c : channels) {
        list += (list.empty() ? "" : ",") + c;
    }
    return "E\t" + Escape(m.Id) + "\t" + Escape(m.Event) + "\t" + IntToStr(m.CreatedUtc) + "\t" +
           IntToStr(m.Severity) + "\t" + Escape(m.Title) + "\t" + Escape(m.Body) + "\t" + Escape(m.Json) +
           "\t" + Escape(list);
}

// Any kind other than Delivered is written as X, the given-up tag.
std::string SettledPayload(JournalRecord::Kind kind, std::string_view id, std::string_view channel) {
    return std::string(kind == JournalRecord::Kind::Delivered ? "D" : "X") + "\t" + Escape(id) + "\t" +
           Escape(channel);
}

// A Whole frame becomes a record, or an Unreadable span when its payload does not decode.
// Otherwise the bytes up to the next whole record are marked Damaged, and reading goes on from
// there.
ParsedJournal ParseJournal(std::string_view all) {
    ParsedJournal out;
    size_t pos = 0;
    while (pos < all.size()) {
        const FrameRead f = ReadFrame(all, pos);
        if (f.Status == Frame::Whole) {
            std::optional<JournalRecord> r = Decode(f.Payload);
            if (r) {
                r->Offset = pos;
                r->Length = f.End - pos;
                out.Records.push_back(std::move(*r));
            } else {
                out.Damage.push_back({JournalDamage::Kind::Unreadable, pos, f.End - pos});
            }
            pos = f.End;
            continue;
        }
        const size_t next = NextWhole(all, pos + 1);
        if (next == std::string_view::npos) {
            // With no whole record left, a frame cut short at pos makes the rest a torn tail.
            if (f.Status == Frame::RunsPastEnd) {
                out.Damage.push_back({JournalDamage::Kind::Torn, pos, all.size() - pos});
                break;
            }
            // A record cut short holds no line end, so it can only begin after the last one.
            const size_t lastLine = all.rfind('\n');
            const size_t tail = lastLine == std::string_view::npos ? all.size() : lastLine + 1;
            // Garbage followed by a final line that starts a cut-short record gives a Damaged span
            // up to that line and a Torn last line; otherwise everything from pos is Damaged.
            if (tail > pos && tail < all.size() && ReadFrame(all, tail).Status == Frame::RunsPastEnd) {
                out.Damage.push_back({JournalDamage::Kind::Damaged, pos, tail - pos});
                out.Damage.push_back({JournalDamage::Kind::Torn, tail, all.size() - tail});
            } else {
                out.Damage.push_back({JournalDamage::Kind::Damaged, pos, all.size() - pos});
            }
            break;
        }
        // Damage between two records is skipped, and parsing resumes at the next whole record.
        out.Damage.push_back({JournalDamage::Kind::Damaged, pos, next - pos});
        pos = next;
    }
    return out;
}

} // namespace kel::channels
