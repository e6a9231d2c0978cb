/*
 * Answers lookups from a table on a timer. Lookup records the name, settles the result at once and
 * parks the callback in Waiting under a new id. The timer delivers the result only if that id is
 * still waiting, so Cancel before the answer drops it.
 */
#include "testsupport/net/TableResolver.h"

#include <QTimer>

namespace kel::test {

void TableResolver::Add(const std::string& host, const std::string& address) {
    LookupResult r;
    r.Address = QHostAddress(QString::fromStdString(address));
    // A later Add or AddFailure for the same host replaces this entry.
    Table[host] = r;
}

void TableResolver::AddFailure(const std::string& host, int code, const std::string& text) {
    LookupResult r;
    r.ErrorCode = code;
    r.ErrorText = text;
    Table[host] = r;
}

int TableResolver::Lookup(const std::string& host, std::function<void(const LookupResult&)> done) {
    // Keeps at most AskedKept names, so the 65th lookup drops the first name.
    if (Asked.size() >= AskedKept) {
        Asked.erase(Asked.begin());
    }
    Asked.push_back(host);
    ++AskedCount;
    const int id = NextId++;
    LookupResult r;
    if (auto it = Table.find(host); it != Table.end()) {
        r = it->second;
    } else if (QHostAddress literal(QString::fromStdString(host)); literal.isLoopback()) {
        r.Address = literal;
    } else {
        r.ErrorCode = 1;
        r.ErrorText = "Host not found";
    }
    Waiting[id] = std::move(done);
    if (Never) {
        return id;
    }
    // The result is copied into the lambda now, so table changes made before the answer do not
    // alter it.
    QTimer::singleShot(DelayMs, this, [this, id, r] {
        auto it = Waiting.find(id);
        if (it == Waiting.end()) {
            return;
        }
        // Moved out and erased before the call, so the callback may start lookups or cancel ids
        // without touching this entry.
        auto cb = std::move(it->second);
        Waiting.erase(it);
        cb(r);
    });
    return id;
}

void TableResolver::Cancel(int id) {
    if (Waiting.erase(id) > 0) {
        ++Cancelled;
    }
}

} // namespace kel::test
