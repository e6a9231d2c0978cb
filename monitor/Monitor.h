#pragma once
// The monitor: working state, check cycle, page reading, evaluation, alarm state and its
// sounding. It acts on the main window only through FormView and on the platform only through
// the seams, so every rule here runs and is tested without a screen.

#include "CheckRecord.h"
#include "MonitorState.h"
#include "Snooze.h"
#include "form/FormView.h"
#include "form/Seams.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kel {

struct HarvestReading {
    bool DataLineFound = false;
    double Tture0 = 0;
    double TriggerTture = 0;
    int32_t OnOff0 = 0;
};

class Monitor {
public:
    Monitor(FormView& view, Clock& clock, Sounder& sounder, Notices& notices);

    MonitorState State;

    // The reading of the latest evaluation that found a usable page, and whether the check under
    // way has produced one yet (cleared when a check starts).
    HarvestReading LastReading;
    bool ReadThisCheck = false;

    // The page fetch run by step 5 of a check; set by the window.
    std::function<void()> GetHTML;
    // The user's decimal separator for the general number format.
    char DecimalSeparator = '.';
    // While it runs, the beep timer flashes the panel but does not beep; clearing the latch ends it.
    Snooze BeepSnooze;
    // Called at the end of every clear of the latch, and whenever the alarm goes on while the
    // latch was clear; set by the window (which tells everyone else).
    std::function<void()> LatchCleared;
    std::function<void()> LatchSet;

    // The alarm is latched: beeping and flashing until the operator clears it.
    bool Latched() const;

    // Check cycle and alarm state.
    void CheckAndReport();
    void CheckFailedLowEnough();
    void QaxProcessFailedRequest();
    void AlarmOn();
    void AlarmOff();
    void AlarmLatchClear();
    void tiTimeBetwChecksTimer();
    void buCheckAndReportClick();
    void buAlarmOnClick();
    void buAlarmLatchClearClick();
    void eMinsBetweenFetchesKeyUp();
    // Sets the check timer's interval to minutes x 60000 ms and MinsBetweenFetches to minutes.
    // Throws PlatformError(RangeCheckError) and changes nothing when the product is negative or
    // leaves the signed 32-bit range.
    void SetCheckIntervalMinutes(int32_t minutes);

    // The state after a check that ended with this outcome, for the additions beside the window.
    CheckRecord Record(CheckOutcome outcome) const;

    // Page reading and evaluation.
    HarvestReading ReadHarvest();
    void QaxProcessSuccessfulRequest();
    void SetTture0Color();
    void SetOnOff0Color();
    void cbTture0Click();
    void cbOnOff0Click();
    void eOnOff0LimitCreepPerMinChange();
    void eRaiseTriggerForDBChange();
    void buRaiseLimitClick();

    // Sounding and flashing.
    void tiBetweenBeepsTimer();
    void ToggleVisualBell();
    bool AlarmSoundAllowedNow() const;
    bool boAlrmSoundPeriodValuesOK() const;
    void cbAlrmSoundChange();
    void buTestBeepClick();

private:
    FormView& View;
    Clock& Clk;
    Sounder& Snd;
    Notices& Note;
};

} // namespace kel
