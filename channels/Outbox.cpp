/*
 * Keeps each alert waiting in memory, found by id through Order and kept in arrival order in
 * Messages under an ascending sequence, and mirrors every change into an append-only journal file.
 * Open reads the whole file, replays its records through Apply, copies damaged pieces to the
 * ".damaged" file, rewrites the journal with only what waits, then reopens it for appending; a
 * failing step ends the chain and leaves MemoryOnly set. Add, Done and GiveUp take the lock,
 * change the maps and append one flushed record each through AppendRecord, which keeps Size so
 * that a failed write can be cut back. Settle empties the file once nothing waits and it has grown
 * past CompactAbove.
 */
#include "Outbox.h"

#include "common/AtomicFile.h"
#include "common/PosixFile.h"
#include "common/SmallFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::channels {

namespace {

std::string SysError(int err) {
    return std::strerror(err);
}

// What follows when the journal is given up.
constexpr const char* InMemoryOnly = "alerts wait in memory only (lost if the desk stops before they go out)";
constexpr const char* LeftAsItIs =
    "the journal is left as it is: the alerts read from it go out now (and again after a restart), and new "
    "alerts wait in memory only";

// The whole content of an open file; false with the errno of the read that failed.
bool ReadAll(int fd, std::string& all, int& err) {
    char buf[65536];
    // Reads until read returns 0 (the end); EINTR retries, and any other error stops the loop with
    // what came before it left in all.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) {
            return true;
        }
        all.append(buf, static_cast<size_t>(n));
    }
}

// One operator line per piece; asideAt is where its copy begins in the ".damaged" file. A torn
// 40-byte record at 1200, copied to byte 0, reads "...cut short at byte 1200 ...: its 40 bytes are
// set aside in <journal>.damaged (from its byte 0)...".
std::string DamageLine(const JournalDamage& d, const std::string& aside, std::uintmax_t asideAt) {
    const std::string where = " set aside in " + aside + " (from its byte " + std::to_string(asideAt) + ")";
    const std::string bytes = std::to_string(d.Length) + (d.Length == 1 ? " byte" : " bytes");
    switch (d.What) {
    case JournalDamage::Kind::Torn:
        return "Outbox journal ends in a record cut short at byte " + std::to_string(d.Offset) +
               " (the desk stopped while writing it): its " + bytes + " are" + where +
               "; an alert in them is not sent";
    case JournalDamage::Kind::Unreadable:
        return "Outbox journal record at byte " + std::to_string(d.Offset) + " (" + bytes +
               ") is of a kind this version does not read: it is" + where;
    case JournalDamage::Kind::Damaged:
        break;
    }
    return "Outbox journal damaged at byte " + std::to_string(d.Offset) + ": " + bytes +
           " that are no whole record are" + where +
           "; an alert in them is not sent, the records after them are read";
}

} // namespace

// The journal must then belong to the effective user id.
Outbox::Outbox(std::filesystem::path file) : Outbox(std::move(file), ::geteuid()) {}

Outbox::Outbox(std::filesystem::path file, unsigned owner) : File(std::move(file)), Owner(owner) {}

Outbox::~Outbox() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}

bool Outbox::Open(std::vector<std::string>& problems) {
    std::lock_guard<std::mutex> guard(Lock);
    // Open may run again: the earlier descriptor is closed and memory is dropped, so only the
    // file's records count.
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
    // Stays true unless Reopen succeeds; Add and Settle then write nothing.
    MemoryOnly = true; // until the journal is ready for appending
    Messages.clear();
    Order.clear();
    const std::string name = File.string();
    int raw = -1;
    std::string why;
    // O_CREAT makes a missing journal an empty file, which reads as no records and no damage.
    if (!OpenOwn(O_RDWR | O_CREAT, raw, why)) {
        problems.push_back("Outbox journal " + name + ": " + why + "; it is neither read nor changed, and " +
                           InMemoryOnly);
        return false;
    }
    // This read descriptor closes when Open returns; the appending one comes from Reopen.
    const UniqueFd fd(raw);
    std::string all;
    int err = 0;
    if (!ReadAll(fd.Get(), all, err)) {
        problems.push_back("Outbox journal " + name + " cannot be read (" + SysError(err) + "); " +
                           InMemoryOnly);
        return false;
    }
    const ParsedJournal parsed = ParseJournal(all);
    Apply(parsed.Records);
    // The order matters: damage is copied and flushed before Compact drops it from the journal, so
    // if SetAside fails the journal is not rewritten. The messages read still wait in memory
    // either way.
    return SetAside(all, parsed.Damage, problems) && Compact(all, problems) && Reopen(problems);
}

// The journal opened with flags, and only when it is the desk's own: why not otherwise.
bool Outbox::OpenOwn(int flags, int& fd, std::string& why) const {
    // Without following a link, and without waiting for a writer should a FIFO stand there.
    UniqueFd f(::open(File.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // With O_NOFOLLOW, open fails with ELOOP when the last path component is a symbolic link.
    if (!f.Valid()) {
        why = errno == ELOOP ? "is a link (the desk keeps its journal in a file of its own)"
                             : "cannot be opened (" + SysError(errno) + ")";
        return false;
    }
    struct stat st {};
    if (::fstat(f.Get(), &st) != 0) {
        why = "cannot be examined (" + SysError(errno) + ")";
        return false;
    }
    // An empty reason means mode and owner passed.
    why = PrivateFileProblem(st.st_mode, st.st_uid, Owner);
    if (!why.empty()) {
        return false;
    }
    // A duplicate outlives f, which closes the original on return; fd is set only when true is
    // returned.
    fd = ::fcntl(f.Get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        why = "cannot be opened (" + SysError(errno) + ")";
        return false;
    }
    return true;
}

// Replays in file order. A message is taken only with channels and an id not yet waiting, so a
// repeated id keeps the first. A settled record for an id not waiting is skipped; otherwise its
// channel is removed, and with none left the message leaves both maps: E(a,{mail,push}),
// D(a,mail), X(a,push) leaves nothing.
void Outbox::Apply(const std::vector<JournalRecord>& records) {
    for (const JournalRecord& r : records) {
        auto known = Order.find(r.Message.Id);
        if (r.What == JournalRecord::Kind::Message) {
            if (!r.Channels.empty() && known == Order.end()) {
                Order[r.Message.Id] = ++Seq;
                Messages[Seq] = Waiting{r.Message, r.Channels};
            }
            continue;
        }
        if (known == Order.end()) {
            continue;
        }
        Waiting& w = Messages[known->second];
        for (const std::string& c : r.Channels) {
            w.Channels.erase(c);
        }
        if (w.Channels.empty()) {
            Messages.erase(known->second);
            Order.erase(known);
        }
    }
}

// Each piece of damage appended to "<journal>.damaged" and flushed, with its line; false (with
// one line) when that cannot be done, and the journal must then stay as it is.
bool Outbox::SetAside(std::string_view all, const std::vector<JournalDamage>& damage,
                      std::vector<std::string>& problems) {
    // Without damage no ".damaged" file is created.
    if (damage.empty()) {
        return true;
    }
    const std::string aside = File.string() + std::string(OutboxDamagedSuffix);
    std::string why;
    UniqueFd fd(
        ::open(aside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (!fd.Valid()) {
        why = errno == ELOOP ? "it is a link" : SysError(errno);
    } else if (::fstat(fd.Get(), &st) != 0) {
        why = SysError(errno);
    } else {
        why = PrivateFileProblem(st.st_mode, st.st_uid, Owner);
    }
    std::vector<std::string> lines;
    // O_APPEND writes land at the file's end, so copies start at its current size: with 100 bytes
    // already there and pieces of 30 and 5, the lines say 100 and 130.
    std::uintmax_t at = static_cast<std::uintmax_t>(st.st_size);
    bool wrote = false;
    for (size_t i = 0; i < damage.size() && why.empty(); ++i) {
        wrote = true;
        const int err = WriteAllFd(fd.Get(), all.substr(damage[i].Offset, damage[i].Length));
        if (err != 0) {
            why = SysError(err);
            break;
        }
        lines.push_back(DamageLine(damage[i], aside, at));
        at += damage[i].Length;
    }
    // Flushed before success is reported, since Compact next removes these bytes from the journal.
    if (why.empty() && ::fdatasync(fd.Get()) != 0) {
        why = SysError(errno);
    }
    if (!why.empty()) {
        if (wrote) {
            (void)::ftruncate(fd.Get(), st.st_size); // no half copy
        }
        // One summary line stands in for the per-piece lines, which are dropped.
        std::size_t bytes = 0;
        for (const JournalDamage& d : damage) {
            bytes += d.Length;
        }
        problems.push_back("Outbox journal damaged at byte " + std::to_string(damage[0].Offset) + " (" +
                           std::to_string(bytes) + " bytes that are no whole record, in " +
                           std::to_string(damage.size()) + (damage.size() == 1 ? " piece" : " pieces") +
                           "): they cannot be set aside in " + aside + " (" + why + "); " + LeftAsItIs);
        return false;
    }
    problems.insert(problems.end(), lines.begin(), lines.end());
    return true;
}

// The journal rewritten with only what waits, unless it holds exactly that already.
bool Outbox::Compact(std::string_view all, std::vector<std::string>& problems) {
    // Built in sequence order, the order the messages first arrived.
    std::string compact;
    for (const auto& [seq, w] : Messages) {
        compact += FrameRecord(MessagePayload(w.Message, w.Channels));
    }
    // Equal bytes mean the file already holds just what waits, framed the same way, so it is not
    // rewritten; an empty journal with nothing waiting is one such case.
    if (compact != all) {
        const int err = ReplaceFileBytes(File, compact);
        if (err != 0) {
            problems.push_back("Outbox journal " + File.string() + " cannot be rewritten (" + SysError(err) +
                               "); " + LeftAsItIs);
            return false;
        }
    }
    // From here Size is the journal's length; AppendRecord cuts back to it after a failed write.
    Size = compact.size();
    return true;
}

bool Outbox::Reopen(std::vector<std::string>& problems) {
    std::string why;
    // Through OpenOwn again, so the appending descriptor passes the same ownership checks.
    if (!OpenOwn(O_WRONLY | O_APPEND, Fd, why)) {
        // With Fd at -1, AppendRecord refuses and the destructor closes nothing.
        Fd = -1;
        problems.push_back("Outbox journal " + File.string() + " cannot be opened for writing: " + why +
                           "; " + InMemoryOnly);
        return false;
    }
    MemoryOnly = false;
    return true;
}

// Runs with Lock held by Add or Settle; a record counts in Size only once written whole and
// flushed.
bool Outbox::AppendRecord(const std::string& payload, std::string& error) {
    if (Fd < 0) {
        error = "the outbox journal is not open";
        return false;
    }
    const std::string record = FrameRecord(payload);
    int err = WriteAllFd(Fd, record);
    if (err == 0 && ::fdatasync(Fd) != 0) {
        err = errno;
    }
    if (err != 0) {
        // No torn record may stay in front of later ones.
        (void)::ftruncate(Fd, static_cast<off_t>(Size));
        error = SysError(err);
        return false;
    }
    Size += record.size();
    return true;
}

bool Outbox::Add(const OutboxMessage& m, const std::set<std::string>& channels, std::string& error) {
    std::lock_guard<std::mutex> guard(Lock);
    // Nothing is added for no channels or an id already waiting, and true is returned.
    if (channels.empty() || Order.find(m.Id) != Order.end()) {
        return true;
    }
    // When the journal was given up, nothing is written and ok is true.
    const bool ok = MemoryOnly || AppendRecord(MessagePayload(m, channels), error);
    // Kept in memory even when the journal refused it: it still goes out in this run.
    Order[m.Id] = ++Seq;
    Messages[Seq] = Waiting{m, channels};
    return ok;
}

void Outbox::Settle(const std::string& id, const std::string& channel, JournalRecord::Kind kind) {
    std::lock_guard<std::mutex> guard(Lock);
    auto o = Order.find(id);
    if (o == Order.end()) {
        return;
    }
    Waiting& w = Messages[o->second];
    // A channel not waiting returns before any write, so a second Done on one channel writes no
    // second record.
    if (w.Channels.erase(channel) == 0) {
        return;
    }
    std::string error;
    // A failed append is not reported: the channel is settled in memory anyway, and after a
    // restart the message would wait on it again.
    if (!MemoryOnly) {
        (void)AppendRecord(SettledPayload(kind, id, channel), error);
    }
    if (w.Channels.empty()) {
        Messages.erase(o->second);
        Order.erase(o);
    }
    // Emptied only when nothing waits, so no waiting message leaves the file; CompactAbove spares
    // small files a truncate after each settle, and Size resets only if ftruncate succeeds.
    if (Messages.empty() && Size > CompactAbove && Fd >= 0 && ::ftruncate(Fd, 0) == 0) {
        (void)::fdatasync(Fd);
        Size = 0;
    }
}

void Outbox::Done(const std::string& id, const std::string& channel) {
    Settle(id, channel, JournalRecord::Kind::Delivered);
}

void Outbox::GiveUp(const std::string& id, const std::string& channel) {
    Settle(id, channel, JournalRecord::Kind::GaveUp);
}

// A copy in sequence order, so callers read it without the lock.
std::vector<Outbox::Waiting> Outbox::WaitingMessages() const {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<Waiting> out;
    for (const auto& [seq, w] : Messages) {
        out.push_back(w);
    }
    return out;
}

size_t Outbox::WaitingCount() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Messages.size();
}

} // namespace kel::channels
