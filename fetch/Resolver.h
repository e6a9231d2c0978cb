#pragma once
// Host name lookup as a seam: the real one asks the system; tests answer from a table, so no
// test ever sends a query off the machine.

#include <QHostAddress>

#include <functional>
#include <memory>
#include <string>

namespace kel {

struct LookupResult {
    QHostAddress Address; // null when the lookup failed
    int ErrorCode = 0;    // the lookup's error code when it failed
    std::string ErrorText;
};

class Resolver {
public:
    virtual ~Resolver() = default;
    // Calls done exactly once, later, through the event loop (never from inside Lookup).
    // Returns an id for Cancel.
    virtual int Lookup(const std::string& host, std::function<void(const LookupResult&)> done) = 0;
    // done is then never called.
    virtual void Cancel(int id) = 0;
};

// Asks the system's resolver (QHostInfo). A literal IP address is answered without a query.
std::unique_ptr<Resolver> MakeSystemResolver();

} // namespace kel
