#pragma once
// The outbox journal's bytes, apart from the file: how a record is framed, and a reader that takes
// any bytes at all and tells which of them are records and which are not.
//
// A record is one line:
//   "KO1 <payload length> <CRC-32 of the payload, 8 hex digits> <payload>\n"
// and its payload is tab-separated fields (a backslash escapes a tab, a line end, a carriage return
// or itself, so a payload holds no line end):
//   "E", id, event, created (seconds since 1970, UTC), severity, title, body, webhook JSON, channels
//   "D", id, channel     (delivered on the channel)
//   "X", id, channel     (given up on the channel)
//
// The marker and the checksum let the reader find the next whole record after damage: bytes that
// are no record are reported as damage and reading goes on at the next position where a whole
// record with a right checksum begins. Only the last record can be cut short (a kill or a crash
// during its write); damage anywhere else costs no record after it.

#include "OutboxMessage.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kel::channels {

inline constexpr std::string_view JournalMarker = "KO1 ";

struct JournalRecord {
    enum class Kind {
        Message,   // a message and the channels it is for
        Delivered, // it went out on one channel
        GaveUp,    // it will not go out on one channel
    };
    Kind What = Kind::Message;
    std::size_t Offset = 0;         // where its bytes begin in the journal
    std::size_t Length = 0;         // its bytes, the line end included
    OutboxMessage Message;          // Message: the whole message; Delivered, GaveUp: its Id only
    std::set<std::string> Channels; // Message: the channels it waits for; else the one settled
    bool operator==(const JournalRecord&) const = default;
};

struct JournalDamage {
    enum class Kind {
        Damaged,    // bytes that are no whole record: a wrong marker, length, checksum or line end
        Torn,       // the journal's end cuts the last record short (a write that did not finish)
        Unreadable, // a whole record, its checksum right, whose payload this version does not read
    };
    Kind What = Kind::Damaged;
    std::size_t Offset = 0;
    std::size_t Length = 0;
    bool operator==(const JournalDamage&) const = default;
};

struct ParsedJournal {
    std::vector<JournalRecord> Records;
    // In the order of the file. Records and damage together cover every byte once, in order.
    std::vector<JournalDamage> Damage;
};

// Reads any bytes: never fails, never throws; time linear in the size for journals as they are
// written, and bounded by the size times the longest record for any bytes.
ParsedJournal ParseJournal(std::string_view bytes);

// The record that carries payload.
std::string FrameRecord(std::string_view payload);
// The payload of a message for the channels, and of a delivery or give-up on one channel.
std::string MessagePayload(const OutboxMessage& message, const std::set<std::string>& channels);
std::string SettledPayload(JournalRecord::Kind kind, std::string_view id, std::string_view channel);

uint32_t Crc32(std::string_view bytes);

} // namespace kel::channels
