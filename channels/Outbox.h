#pragma once
// The outbox: a journal file in the working folder (mode 0600) that holds every alert until each
// of its channels has delivered it or given up on it, so that a message survives a kill or a
// crash and goes out after the restart with the same event id.
//
// The file is a sequence of whole records, each appended with one write and flushed to disk:
//   "KO1 <payload length> <CRC-32 of the payload, 8 hex digits> <payload>\n"
// payloads: "E" a message and the channels it is for, "D" delivered on a channel, "X" given up on
// a channel. A kill during a write leaves at most one torn record at the end, which the next open
// recognises (length or checksum) and drops; a record that was whole is never lost. At the open
// the journal is rewritten (atomically) with the messages still waiting, and it is emptied again
// whenever nothing waits and it has grown. Thread-safe.

#include "OutboxMessage.h"
#include "common/FileNames.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kel::channels {

inline constexpr const char* OutboxFileName = OutboxJournalName;

class Outbox {
public:
    struct Waiting {
        OutboxMessage Message;
        std::set<std::string> Channels; // not yet delivered or given up
    };

    explicit Outbox(std::filesystem::path file) : File(std::move(file)) {}
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Reads the journal (a missing one is created), keeps what waits and rewrites it compactly.
    // false when the journal cannot be used at all; problems gets one line per thing the operator
    // should know (a damaged part is set aside in "<file>.damaged", never thrown away).
    bool Open(std::vector<std::string>& problems);

    // Journals a new message for the channels; false (with the system's reason) when the record
    // could not be written whole and flushed.
    bool Add(const OutboxMessage& message, const std::set<std::string>& channels, std::string& error);
    // The message went out on the channel (Done), or will not (GiveUp).
    void Done(const std::string& id, const std::string& channel);
    void GiveUp(const std::string& id, const std::string& channel);

    // In the order they were added.
    std::vector<Waiting> WaitingMessages() const;
    size_t WaitingCount() const;

    // The record framing and payloads, for the tests of torn and damaged journals.
    static std::string Frame(const std::string& payload);
    static std::string MessagePayload(const OutboxMessage& message, const std::set<std::string>& channels);
    // Compacts the file once nothing waits and it holds more than this.
    static constexpr std::uintmax_t CompactAbove = 64 * 1024;

private:
    bool AppendRecord(const std::string& payload, std::string& error);
    void Settle(const std::string& id, const std::string& channel, char kind);

    std::filesystem::path File;
    mutable std::mutex Lock;
    int Fd = -1;
    uint64_t Seq = 0;
    std::map<std::string, uint64_t> Order;     // id -> sequence
    std::map<uint64_t, Waiting> Messages;      // sequence -> message
    std::uintmax_t Size = 0;
};

} // namespace kel::channels
