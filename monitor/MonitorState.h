#pragma once
// The working values of the monitor, held for the whole run and never saved except through
// the settings file's own keys.

#include "CheckRecord.h"

#include <cstdint>
#include <string>

namespace kel {

struct MonitorState {
    int32_t MinsBetweenFetches = 0;
    int32_t ChecksSinceLastSuccess = 0;
    int32_t SuccessfulChecks = 0;
    std::string LastFreshLine = "InitWithInitialValue";
    uint8_t SameDataSeenCount = 0; // stops at 255
    int32_t PrevOnOff0 = 0;
    int32_t OnOff0Limit = NoOnOff0Limit;
    int32_t OnOff0LimitCreepPerMin = 0;
    double PrevReadingTime = 0.0;
    int32_t AlrmSoundFrmHr = 0;
    int32_t AlrmSoundToHr = 0;
    bool FirstActivation = true;
    int32_t ValError = 0;
};

} // namespace kel
