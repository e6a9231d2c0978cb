#pragma once
// An error the platform raises: it ends the current event's handling, and the event dispatch
// shows its message in the default error box. What was done before it stays.

#include <stdexcept>
#include <string>

namespace kel {

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};

// The message of the range-check error.
inline constexpr const char* RangeCheckError = "Range check error";

} // namespace kel
