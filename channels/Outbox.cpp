#include "Outbox.h"

#include "common/AtomicFile.h"
#include "common/PosixFile.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::channels {

namespace {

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

std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitFields(std::string_view payload) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < payload.size()) {
            const char n = payload[++i];
            fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool ToInt(const std::string& s, int64_t& v) {
    if (s.empty() || s.size() > 18) {
        return false;
    }
    v = 0;
    size_t i = 0;
    const bool neg = s[0] == '-';
    if (neg) {
        i = 1;
    }
    if (i >= s.size()) {
        return false;
    }
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    v = neg ? -v : v;
    return true;
}

enum class Parse { Ok, Torn, Damaged };

// One record at pos: its payload and the position after it.
Parse NextRecord(std::string_view all, size_t pos, std::string_view& payload, size_t& next) {
    const std::string_view rest = all.substr(pos);
    constexpr std::string_view Magic = "KO1 ";
    if (rest.size() < Magic.size()) {
        return Magic.substr(0, rest.size()) == rest ? Parse::Torn : Parse::Damaged;
    }
    if (rest.substr(0, Magic.size()) != Magic) {
        return Parse::Damaged;
    }
    size_t i = Magic.size();
    uint64_t len = 0;
    size_t digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && digits < 10) {
        len = len * 10 + static_cast<uint64_t>(rest[i] - '0');
        ++i;
        ++digits;
    }
    if (i == rest.size()) {
        return Parse::Torn;
    }
    if (digits == 0 || rest[i] != ' ') {
        return Parse::Damaged;
    }
    ++i;
    if (rest.size() < i + 9) {
        return Parse::Torn;
    }
    uint32_t crc = 0;
    for (size_t k = 0; k < 8; ++k) {
        const char c = rest[i + k];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) {
            return Parse::Damaged;
        }
        crc = (crc << 4) | static_cast<uint32_t>(v);
    }
    if (rest[i + 8] != ' ') {
        return Parse::Damaged;
    }
    i += 9;
    if (rest.size() < i + len + 1) {
        return Parse::Torn; // the record runs past the end: the write was cut short
    }
    payload = rest.substr(i, len);
    if (rest[i + len] != '\n' || Crc32(payload) != crc) {
        // A record whose bytes are all there but wrong: torn only when it is the last.
        return i + len + 1 == rest.size() ? Parse::Torn : Parse::Damaged;
    }
    next = pos + i + len + 1;
    return Parse::Ok;
}

std::string SysError(int err) {
    return std::strerror(err);
}

} // namespace

Outbox::~Outbox() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}

std::string Outbox::Frame(const std::string& payload) {
    char head[40];
    std::snprintf(head, sizeof head, "KO1 %zu %08x ", payload.size(), Crc32(payload));
    return head + payload + "\n";
}

std::string Outbox::MessagePayload(const OutboxMessage& m, const std::set<std::string>& channels) {
    std::string list;
    for (const std::string& c : channels) {
        list += (list.empty() ? "" : ",") + c;
    }
    return "E\t" + Escape(m.Id) + "\t" + Escape(m.Event) + "\t" + std::to_string(m.CreatedUtc) + "\t" +
           std::to_string(m.Severity) + "\t" + Escape(m.Title) + "\t" + Escape(m.Body) + "\t" + Escape(m.Json) +
           "\t" + Escape(list);
}

bool Outbox::Open(std::vector<std::string>& problems) {
    std::lock_guard<std::mutex> guard(Lock);
    const std::string name = File.string();
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) {
        problems.push_back("Outbox journal " + name + " cannot be opened (" + SysError(errno) +
                           "); alerts beyond the desk are not kept across a restart");
        return false;
    }
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problems.push_back("Outbox journal " + name + " is not a plain file; alerts beyond the desk are not kept");
        return false;
    }
    if ((st.st_mode & 0777) != 0600) {
        (void)::fchmod(fd.Get(), 0600);
    }
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problems.push_back("Outbox journal " + name + " cannot be read (" + SysError(errno) + ")");
            return false;
        }
        if (n == 0) {
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }

    Messages.clear();
    Order.clear();
    size_t pos = 0;
    while (pos < all.size()) {
        std::string_view payload;
        size_t next = 0;
        const Parse p = NextRecord(all, pos, payload, next);
        if (p == Parse::Torn) {
            break;
        }
        if (p == Parse::Damaged) {
            const std::string aside = name + std::string(OutboxDamagedSuffix);
            UniqueFd d(::open(aside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
            const int err = d.Valid() ? WriteAllFd(d.Get(), std::string_view(all).substr(pos)) : errno;
            problems.push_back("Outbox journal damaged at byte " + std::to_string(pos) + ": the rest (" +
                               std::to_string(all.size() - pos) + " bytes) " +
                               (err == 0 ? "is set aside in " + aside
                                         : "could not be set aside in " + aside + " (" + SysError(err) + ")") +
                               "; the alerts in it are not sent");
            if (err != 0) {
                return false; // keep the journal as it is rather than lose the rest
            }
            break;
        }
        pos = next;
        const std::vector<std::string> f = SplitFields(payload);
        if (f[0] == "E" && f.size() == 9) {
            OutboxMessage m;
            int64_t created = 0;
            int64_t severity = 0;
            if (!ToInt(f[3], created) || !ToInt(f[4], severity)) {
                continue;
            }
            m.Id = f[1];
            m.Event = f[2];
            m.CreatedUtc = created;
            m.Severity = static_cast<int>(severity);
            m.Title = f[5];
            m.Body = f[6];
            m.Json = f[7];
            Waiting w{m, {}};
            size_t start = 0;
            while (start <= f[8].size()) {
                const size_t comma = f[8].find(',', start);
                const std::string c = f[8].substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!c.empty()) {
                    w.Channels.insert(c);
                }
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            if (!w.Channels.empty() && Order.find(m.Id) == Order.end()) {
                Order[m.Id] = ++Seq;
                Messages[Seq] = std::move(w);
            }
        } else if ((f[0] == "D" || f[0] == "X") && f.size() == 3) {
            auto o = Order.find(f[1]);
            if (o != Order.end()) {
                Waiting& w = Messages[o->second];
                w.Channels.erase(f[2]);
                if (w.Channels.empty()) {
                    Messages.erase(o->second);
                    Order.erase(o);
                }
            }
        }
    }

    std::string compact;
    for (const auto& [seq, w] : Messages) {
        compact += Frame(MessagePayload(w.Message, w.Channels));
    }
    if (compact != all) {
        const int err = ReplaceFileBytes(File, compact);
        if (err != 0) {
            problems.push_back("Outbox journal " + name + " cannot be rewritten (" + SysError(err) +
                               "); alerts beyond the desk are not kept across a restart");
            return false;
        }
    }
    if (Fd >= 0) {
        ::close(Fd);
    }
    Fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) {
        problems.push_back("Outbox journal " + name + " cannot be opened for writing (" + SysError(errno) + ")");
        return false;
    }
    Size = compact.size();
    return true;
}

bool Outbox::AppendRecord(const std::string& payload, std::string& error) {
    if (Fd < 0) {
        error = "the outbox journal is not open";
        return false;
    }
    const std::string record = Frame(payload);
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
    if (channels.empty() || Order.find(m.Id) != Order.end()) {
        return true;
    }
    const bool ok = AppendRecord(MessagePayload(m, channels), error);
    // Kept in memory even when the journal refused it: it still goes out in this run.
    Order[m.Id] = ++Seq;
    Messages[Seq] = Waiting{m, channels};
    return ok;
}

void Outbox::Settle(const std::string& id, const std::string& channel, char kind) {
    std::lock_guard<std::mutex> guard(Lock);
    auto o = Order.find(id);
    if (o == Order.end()) {
        return;
    }
    Waiting& w = Messages[o->second];
    if (w.Channels.erase(channel) == 0) {
        return;
    }
    std::string error;
    (void)AppendRecord(std::string(1, kind) + "\t" + Escape(id) + "\t" + Escape(channel), error);
    if (w.Channels.empty()) {
        Messages.erase(o->second);
        Order.erase(o);
    }
    if (Messages.empty() && Size > CompactAbove && Fd >= 0 && ::ftruncate(Fd, 0) == 0) {
        (void)::fdatasync(Fd);
        Size = 0;
    }
}

void Outbox::Done(const std::string& id, const std::string& channel) {
    Settle(id, channel, 'D');
}

void Outbox::GiveUp(const std::string& id, const std::string& channel) {
    Settle(id, channel, 'X');
}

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
