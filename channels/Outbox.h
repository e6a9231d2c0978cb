#pragma once
// The outbox: a journal file in the working folder (mode 0600) that holds every alert until each
// of its channels has delivered it or given up on it, so that a message survives a kill or a
// crash and goes out after the restart with the same event id.
//
// The file is a sequence of whole records (Journal.h), each appended with one write and flushed
// to disk. A kill during a write leaves at most one record cut short at the end: it is reported in
// one line and its bytes set aside. Bytes anywhere else that are no whole record (a disk's damage,
// an edit) are set aside as well, each piece with a line, and reading goes on at the next whole
// record, so no alert after them is lost. What is set aside is appended to "<journal>.damaged"
// beside it. At the open the journal is rewritten (atomically) with the messages still waiting,
// and it is emptied again whenever nothing waits and it has grown.
//
// The journal must be the desk's own: a regular file (no link) of this user that nobody else may
// read or write. Any other is refused like a secret file is, left as it is, not read; alerts then
// wait in memory only. Thread-safe.

#include "Journal.h"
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

    // The journal must belong to owner (this process's effective user unless a test names another).
    explicit Outbox(std::filesystem::path file);
    Outbox(std::filesystem::path file, unsigned owner);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Reads the journal (a missing one is created), keeps what waits and rewrites it compactly.
    // problems gets one line per thing the operator should know. false when the journal is not
    // used from now on: what could be read from it still waits (and goes out), and new messages
    // wait in memory only.
    bool Open(std::vector<std::string>& problems);

    // Journals a new message for the channels; false (with the system's reason) when the record
    // could not be written whole and flushed. The message waits in memory either way; when Open
    // gave up the journal, nothing is written and Add says nothing.
    bool Add(const OutboxMessage& message, const std::set<std::string>& channels, std::string& error);
    // The message went out on the channel (Done), or will not (GiveUp).
    void Done(const std::string& id, const std::string& channel);
    void GiveUp(const std::string& id, const std::string& channel);

    // In the order they were added.
    std::vector<Waiting> WaitingMessages() const;
    size_t WaitingCount() const;

    // Compacts the file once nothing waits and it holds more than this.
    static constexpr std::uintmax_t CompactAbove = 64 * 1024;

private:
    // The steps of Open, each with the lock held.
    bool OpenOwn(int flags, int& fd, std::string& why) const;
    void Apply(const std::vector<JournalRecord>& records);
    bool SetAside(std::string_view all, const std::vector<JournalDamage>& damage,
                  std::vector<std::string>& problems);
    bool Compact(std::string_view all, std::vector<std::string>& problems);
    bool Reopen(std::vector<std::string>& problems);

    bool AppendRecord(const std::string& payload, std::string& error);
    void Settle(const std::string& id, const std::string& channel, JournalRecord::Kind kind);

    std::filesystem::path File;
    unsigned Owner;
    mutable std::mutex Lock;
    int Fd = -1;
    bool MemoryOnly = false; // Open gave the journal up
    uint64_t Seq = 0;
    std::map<std::string, uint64_t> Order; // id -> sequence
    std::map<uint64_t, Waiting> Messages;  // sequence -> message
    std::uintmax_t Size = 0;
};

} // namespace kel::channels
