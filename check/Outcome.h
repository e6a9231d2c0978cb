#pragma once
// What a check came to, from how its page fetch ended and whether the evaluation took a reading.

#include "PageFetch.h"
#include "monitor/CheckRecord.h"

namespace kel {

constexpr CheckOutcome CheckOutcomeOf(FetchResult fetch, bool readThisCheck) {
    switch (fetch) {
    case FetchResult::Refused:
        return CheckOutcome::Busy;
    case FetchResult::Fetched:
        return readThisCheck ? CheckOutcome::Read : CheckOutcome::NotEvaluated;
    case FetchResult::Failed:
        break;
    }
    return CheckOutcome::Failed;
}

} // namespace kel
