#include "fetch/Resolver.h"

#include <QHostInfo>
#include <QObject>
#include <QTimer>

#include <map>

namespace kel {

namespace {

// Lookup error codes in the style of the system's resolver (h_errno): 1 host not found,
// 2 lookup failed (perhaps for now), 4 the name has no address.
class SystemResolver : public Resolver {
public:
    int Lookup(const std::string& host, std::function<void(const LookupResult&)> done) override {
        const int id = NextId++;
        Pending[id] = std::move(done);
        const QString name = QString::fromStdString(host);
        QHostAddress literal;
        if (literal.setAddress(name)) { // no query for an address written out
            LookupResult r;
            r.Address = literal;
            QTimer::singleShot(0, &Context, [this, id, r] { Deliver(id, r); });
            return id;
        }
        const int qid = QHostInfo::lookupHost(name, &Context, [this, id](const QHostInfo& info) {
            Queries.erase(id);
            LookupResult r;
            if (info.error() == QHostInfo::NoError) {
                for (const QHostAddress& a : info.addresses()) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                        r.Address = a; // IPv4 first, as most servers of this kind listen there
                        break;
                    }
                }
                if (r.Address.isNull() && !info.addresses().isEmpty()) {
                    r.Address = info.addresses().first();
                }
                if (r.Address.isNull()) {
                    r.ErrorCode = 4;
                    r.ErrorText = "No address for this name";
                }
            } else {
                r.ErrorCode = info.error() == QHostInfo::HostNotFound ? 1 : 2;
                r.ErrorText = info.errorString().toStdString();
            }
            Deliver(id, r);
        });
        Queries[id] = qid;
        return id;
    }

    void Cancel(int id) override {
        Pending.erase(id);
        if (auto it = Queries.find(id); it != Queries.end()) {
            QHostInfo::abortHostLookup(it->second);
            Queries.erase(it);
        }
    }

private:
    void Deliver(int id, const LookupResult& r) {
        auto it = Pending.find(id);
        if (it == Pending.end()) {
            return;
        }
        auto done = std::move(it->second);
        Pending.erase(it);
        done(r);
    }

    QObject Context; // answers stop when the resolver goes
    std::map<int, std::function<void(const LookupResult&)>> Pending;
    std::map<int, int> Queries;
    int NextId = 1;
};

} // namespace

std::unique_ptr<Resolver> MakeSystemResolver() {
    return std::make_unique<SystemResolver>();
}

} // namespace kel
