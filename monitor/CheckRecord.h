#pragma once
// What one check came to, as the additions beside the window (readings log, metrics, tray,
// notifications) see it: taken after the check's fetch and evaluation have ended.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

enum class CheckOutcome {
    Read,         // a usable page was read and evaluated
    Failed,       // the GET failed, or the fetch stopped with an error before a page was read
    Busy,         // refused: another check's fetch was still waiting for its page
    NotEvaluated, // a page came back, but no reading was taken from it (no layout, too few
                  // lines, no stored document)
};

// A check that gave no usable page: the GET failed, or the page came back without a reading.
// These are the reads that count towards "Failed reads"; a busy refusal is none.
constexpr bool IsFailedRead(CheckOutcome outcome) {
    return outcome == CheckOutcome::Failed || outcome == CheckOutcome::NotEvaluated;
}

// "read", "failed", "busy", "not_evaluated": the names used in files and exported metrics.
std::string_view OutcomeName(CheckOutcome outcome);

inline constexpr int32_t NoOnOff0Limit = -999;

struct CheckRecord {
    double Time = 0; // local date-time, days since 1899-12-30
    CheckOutcome Outcome = CheckOutcome::Failed;
    bool HaveReading = false; // Tture0 and OnOff0 hold this check's reading (Outcome Read)
    double Tture0 = 0;
    int32_t OnOff0 = 0;
    int32_t OnOff0Limit = NoOnOff0Limit; // NoOnOff0Limit until a first reading set one
    std::string TriggerTture;            // the trigger box's text, as the evaluation used it
    bool Latched = false;                // the alarm is latched (beeping and flashing)
    std::string Cause;                   // what latched it, as the cause label shows; "" when not
    int32_t FailedChecks = 0;            // checks in a row without a usable page
    int SameDataSeenCount = 0;           // times in a row the freshness line came back unchanged
    bool operator==(const CheckRecord&) const = default;
};

} // namespace kel
