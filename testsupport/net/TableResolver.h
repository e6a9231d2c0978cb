#pragma once
// A resolver for tests that answers from a table and never asks the network. Loopback literals
// (127.x.x.x, ::1) answer as themselves; other unknown names fail with code 1 ("Host not found").
// Answers can be made late, or never to come. It holds nothing per lookup once answered: a soak
// of a hundred thousand checks hands it to the window too.

#include "fetch/Resolver.h"

#include <QObject>

#include <cstddef>

#include <map>
#include <string>
#include <vector>

namespace kel::test {

class TableResolver : public QObject, public Resolver {
public:
    explicit TableResolver(QObject* parent = nullptr) : QObject(parent) {}

    // Names that resolve, and names that fail with the given code and text.
    void Add(const std::string& host, const std::string& address);
    void AddFailure(const std::string& host, int code, const std::string& text);

    int DelayMs = 0;    // answer this late
    bool Never = false; // never answer

    // The names asked, in order: the latest AskedKept of them (the oldest go first), so that a
    // long run does not keep one name per lookup. AskedCount counts every lookup.
    static constexpr size_t AskedKept = 64;
    std::vector<std::string> Asked;
    long long AskedCount = 0;
    int Cancelled = 0; // lookups cancelled before their answer

    int Lookup(const std::string& host, std::function<void(const LookupResult&)> done) override;
    void Cancel(int id) override;
    // Lookups asked and neither answered nor cancelled.
    int Pending() const { return static_cast<int>(Waiting.size()); }

private:
    std::map<std::string, LookupResult> Table;
    std::map<int, std::function<void(const LookupResult&)>> Waiting;
    int NextId = 1;
};

} // namespace kel::test
