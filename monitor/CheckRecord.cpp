/*
 * Maps each check outcome to its lowercase name; any value outside the four enumerators falls past
 * the switch and is named "failed".
 */
#include "CheckRecord.h"

namespace kel {

std::string_view OutcomeName(CheckOutcome outcome) {
    switch (outcome) {
    case CheckOutcome::Read:
        return "read";
    case CheckOutcome::Failed:
        return "failed";
    case CheckOutcome::Busy:
        return "busy";
    case CheckOutcome::NotEvaluated:
        return "not_evaluated";
    }
    return "failed";
}

} // namespace kel
