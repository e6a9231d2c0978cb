/*
 * Runs the monitor's check cycle against the window through View, and keeps all working values in
 * State. CheckAndReport counts every check as unsuccessful up front, may latch the alarm, and then
 * starts the fetch through GetHTML. QaxProcessSuccessfulRequest reads the fetched document through
 * ReadHarvest, tests the temperature, the OnOff0 count and the stall count, and resets the failure
 * count only when the page is usable. The latch is simply the beep timer's enabled state. AlarmOn
 * and AlarmLatchClear switch that state and call LatchSet or LatchCleared. The beep timer then
 * flashes the panel and beeps within the sounding window unless BeepSnooze is active.
 */
#include "Monitor.h"

#include "MonitorRules.h"
#include "PageLines.h"
#include "common/Convert.h"
#include "common/Text.h"

#include <algorithm>

namespace kel {

namespace {

constexpr const char* AlarmCausedBy = "Alarm caused by ";
constexpr const char* ChecksSinceLabel = "Checks since last successful: ";
// Shown when the creep box holds text that is not a whole number.
constexpr const char* CreepNotANumber =
    "You must only put numbers here. Value will be set to zero; you can try "
    "again. (Add a digit before you delete the zero.)";
// Shown when cbAlrmSoundChange finds a start hour after the end hour.
constexpr const char* BadSoundPeriod =
    "Apart for the special case where start time and end time are set to the same value (which switches "
    "all muting off), the time there is NO muting must ALWAYS start \"before\" the time it ends.. even while "
    "setting. Set the end \"make sound\" time first, typically to a \"go to bed\" hour. \r\rBoth will now be "
    "set to zero, and you can try again to set the period you want. (You cannot invoke muting for, say, 8am "
    "to 11am. The muted period will always includes midnight.)";

// Where a page layout keeps its lines (0-based line numbers).
struct Layout {
    // The page must yield at least this many lines before it is read at all.
    std::size_t MinLines;
    std::size_t FreshLine;
    std::size_t DataLine;
};

// ReadHarvest asks PageLines for max(19, 19+1) = 20 lines and reads the page once 19 come back;
// LineAt gives an empty line for any number past what came back.
constexpr Layout NK60{19, 19, 19};
// ReadHarvest asks for max(30, 29+1) = 30 lines and reads the page only when all 30 come back.
constexpr Layout Tessary{30, 29, 11};

} // namespace

// BeepSnooze reads the same clock as the monitor, so snooze times and check times share one scale.
Monitor::Monitor(FormView& view, Clock& clock, Sounder& sounder, Notices& notices)
    : BeepSnooze(clock), View(view), Clk(clock), Snd(sounder), Note(notices) {}

// ---- Check cycle and alarm state ----

void Monitor::CheckAndReport() {
    // A check that never reaches a usable page leaves this false for whoever builds the record.
    ReadThisCheck = false;
    // Counted as a failure before the fetch; only a usable page sets it back to 0, so a fetch that
    // never completes still counts.
    ++State.ChecksSinceLastSuccess;
    View.SetText(Ctl::laSuccessfulUpdates, "Trying (or failed) to read remote site");
    View.SetText(Ctl::laSuccessfulUpdatesTSS, ChecksSinceLabel + IntToStr(State.ChecksSinceLastSuccess));
    // With five failures already counted, this sixth check latches the alarm before its fetch even
    // starts.
    CheckFailedLowEnough();
    // The fetch comes last so the labels already say "Trying" while it runs; GetHTML may be left
    // empty, in which case no fetch happens.
    if (GetHTML) {
        GetHTML();
    }
}

void Monitor::CheckFailedLowEnough() {
    // More than five means six or more checks in a row. AlarmOn runs on every such check, but
    // LatchSet fires only on the first.
    if (State.ChecksSinceLastSuccess > 5) {
        AlarmOn();
        View.SetText(Ctl::laTxtAlrmCaused, AlarmCausedBy);
        View.SetText(Ctl::laAlarmCausedBy, "Failed reads");
    }
}

void Monitor::QaxProcessFailedRequest() {
    View.SetText(Ctl::laLineFrmHTML, "SYSTEM FAILED TO READ MERROWIND");
}

bool Monitor::Latched() const {
    // No separate latch flag exists; the enabled beep timer is the latch.
    return View.Enabled(Ctl::tiBetweenBeeps);
}

void Monitor::AlarmOn() {
    // Read before the timer is enabled, so LatchSet fires only on the change from clear to latched
    // and not on repeated alarms.
    const bool wasLatched = Latched();
    View.SetFontColour(Ctl::laAlarmState, Colour::Red);
    View.SetText(Ctl::laAlarmState, "Alarm On");
    View.SetFontColour(Ctl::laAlarmLatchedState, Colour::Red);
    View.SetText(Ctl::laAlarmLatchedState, "Alarm Went Off");
    View.SetEnabled(Ctl::buAlarmLatchClear, true);
    View.SetEnabled(Ctl::tiBetweenBeeps, true);
    if (!wasLatched && LatchSet) {
        LatchSet();
    }
}

// Changes only the alarm state label; the latch and its beeping stay until AlarmLatchClear.
void Monitor::AlarmOff() {
    View.SetFontColour(Ctl::laAlarmState, Colour::Green);
    View.SetText(Ctl::laAlarmState, "Alarm Off");
}

void Monitor::AlarmLatchClear() {
    View.SetFontColour(Ctl::laAlarmLatchedState, Colour::Green);
    View.SetText(Ctl::laAlarmLatchedState, "Alarm has stayed off");
    View.SetEnabled(Ctl::tiBetweenBeeps, false);
    View.SetBrushColour(Ctl::shVisualAlarmBell, Colour::ButtonFace);
    View.SetText(Ctl::laTxtAlrmCaused, "");
    View.SetText(Ctl::laAlarmCausedBy, "- - -");
    View.SetEnabled(Ctl::buAlarmLatchClear, false);
    // Ending the snooze here means the next latch beeps at once instead of waiting out an old
    // silence.
    BeepSnooze.End();
    // Called on every clear, even when the latch was already clear.
    if (LatchCleared) {
        LatchCleared();
    }
}

void Monitor::tiTimeBetwChecksTimer() {
    CheckAndReport();
}

void Monitor::buCheckAndReportClick() {
    CheckAndReport();
}

void Monitor::buAlarmOnClick() {
    AlarmOn();
    View.SetText(Ctl::laTxtAlrmCaused, AlarmCausedBy);
    View.SetText(Ctl::laAlarmCausedBy, "Local button clicked");
}

void Monitor::buAlarmLatchClearClick() {
    // The button both shows the alarm off and clears the latch; AlarmOff alone would leave the
    // beeping running.
    AlarmOff();
    AlarmLatchClear();
}

void Monitor::eMinsBetweenFetchesKeyUp() {
    const IntResult minutes = StrToIntStrict(View.Text(Ctl::eMinsBetweenFetches));
    // ValError takes the conversion's error position whether or not the text parsed.
    State.ValError = minutes.ErrorPos;
    if (!minutes.Ok()) {
        return; // a half-typed or mistyped interval is ignored silently
    }
    // May throw for a negative count or one above 35791 minutes; see SetCheckIntervalMinutes.
    SetCheckIntervalMinutes(minutes.Value);
}

void Monitor::SetCheckIntervalMinutes(int32_t minutes) {
    // Computed before anything is set, so a refused value leaves both the timer and
    // MinsBetweenFetches unchanged. For example, 35791 gives 2147460000 ms, which fits; 35792
    // gives 2147520000 ms, which is over 2147483647 and throws.
    const std::optional<int32_t> ms = CheckIntervalMs(minutes);
    if (!ms) {
        throw PlatformError(RangeCheckError);
    }
    View.SetInterval(Ctl::tiTimeBetwChecks, *ms);
    State.MinsBetweenFetches = minutes;
}

CheckRecord Monitor::Record(CheckOutcome outcome) const {
    // Fields not set below keep the CheckRecord defaults, so a check without a reading records 0
    // for Tture0 and OnOff0.
    CheckRecord r;
    r.Time = Clk.Now();
    r.Outcome = outcome;
    r.HaveReading = outcome == CheckOutcome::Read;
    if (r.HaveReading) {
        r.Tture0 = LastReading.Tture0;
        r.OnOff0 = LastReading.OnOff0;
    }
    r.OnOff0Limit = State.OnOff0Limit;
    r.TriggerTture = View.Text(Ctl::eTriggerTture);
    // The beep timer runs exactly while the alarm is latched.
    r.Latched = Latched();
    // When not latched, Cause is left empty even if the label still shows text such as "- - -".
    r.Cause = r.Latched ? View.Text(Ctl::laAlarmCausedBy) : std::string();
    r.FailedChecks = State.ChecksSinceLastSuccess;
    r.SameDataSeenCount = State.SameDataSeenCount;
    return r;
}

// ---- Page reading ----

HarvestReading Monitor::ReadHarvest() {
    HarvestReading reading;
    // Item 0 selects the NK60 layout and item 1 the Tessary layout; any other index, including
    // none selected, reads nothing.
    const int sourceType = View.ItemIndex(Ctl::cbDataSourceType);
    if (sourceType != 0 && sourceType != 1) {
        return reading; // no layout: nothing is read and no label changes
    }
    const Layout& layout = sourceType == 0 ? NK60 : Tessary;

    const std::string page = View.DocumentText();
    // Only as many lines as the layout needs are split off, so the rest of a long page is never
    // scanned.
    const std::vector<std::string_view> lines =
        PageLines(page, std::max(layout.MinLines, std::max(layout.FreshLine, layout.DataLine) + 1));
    reading.DataLineFound = lines.size() >= layout.MinLines;

    std::string dataLine;
    if (reading.DataLineFound) {
        std::string freshLine(LineAt(lines, layout.FreshLine));
        if (sourceType == 0) {
            // NK60 pages show fixed text here, while Tessary pages show the freshness line itself.
            View.SetText(Ctl::laDataFreshTest, "See latest harvest for data freshness test text.");
        } else {
            View.SetText(Ctl::laDataFreshTest, freshLine);
        }
        // LastFreshLine starts with a placeholder, so the first page read normally starts the
        // count at 0. Each repeat of the same line then adds one, and any change resets it to 0.
        State.SameDataSeenCount =
            NextSameDataSeenCount(State.SameDataSeenCount, freshLine == State.LastFreshLine);
        State.LastFreshLine = std::move(freshLine);
        dataLine = std::string(LineAt(lines, layout.DataLine));
    }

    // A short page updates neither the freshness line nor the count, and the caller sees
    // DataLineFound false and skips evaluation.
    if (!reading.DataLineFound) {
        View.SetText(Ctl::laLineFrmHTML, "Page was fetched from distant system, but data flawed.");
        return reading;
    }

    // The fields are cut from the label's text as shown, untrimmed.
    View.SetText(Ctl::laLineFrmHTML, dataLine);
    // Read back from the label so the fixed-position cuts apply to the text as the label holds it.
    const std::string shown = View.Text(Ctl::laLineFrmHTML);
    std::string ttureText;
    std::string onOffText;
    if (sourceType == 0) {
        // The OnOff0 count is cut at a fixed position from the shown text, while the temperature
        // below is taken from the trimmed line.
        onOffText = Copy(shown, 53, 15);
        const std::string trimmed = Trim(dataLine);
        // The temperature is the trimmed line's first word. A line with no blank gets "-999" as
        // its temperature and a count of 0.
        const auto blank = trimmed.find(' ');
        if (blank != std::string::npos) {
            ttureText = trimmed.substr(0, blank);
            const IntResult count = StrToIntStrict(onOffText);
            if (count.Ok()) {
                reading.OnOff0 = count.Value;
            } else {
                // A count field that is not a whole number is recorded as -998, and an error line
                // is added.
                View.AddErrMsgLine("Error: Type Err 15Jan12. Please advise program author.");
                reading.OnOff0 = -998;
            }
        } else {
            ttureText = "-999";
            reading.OnOff0 = 0;
        }
    } else {
        // Tessary pages carry no count: the temperature is cut at a fixed position and OnOff0 is
        // fixed at 99.
        ttureText = Copy(shown, 32, 5);
        onOffText = "99";
        reading.OnOff0 = 99;
    }

    // A temperature or trigger text that is not a number is used as the conversion leaves it.
    reading.Tture0 = StrToFloatStrict(ttureText).Value;
    // The trigger is re-read from its box on every check, so an edit takes effect at the next
    // evaluation.
    reading.TriggerTture = StrToFloatStrict(View.Text(Ctl::eTriggerTture)).Value;
    View.SetText(Ctl::laMostRecentTture,
                 "Most Recent Tture0: " + FormatGeneral(reading.Tture0, DecimalSeparator) +
                     " / To exceed: " + FormatGeneral(reading.TriggerTture, DecimalSeparator));
    return reading;
}

// ---- Evaluation ----

void Monitor::QaxProcessSuccessfulRequest() {
    // Debug aid: every evaluation raises the trigger text by the raise box's whole number.
    const std::string raiseText = View.Text(Ctl::eRaiseTriggerForDB);
    // Runs before ReadHarvest, so this evaluation already uses the raised trigger. The sum is
    // taken in 64 bits; for example, trigger "20" with raise "2" becomes "22". A trigger text that
    // is not a whole number contributes whatever the conversion left.
    if (raiseText != "0") {
        const IntResult raise = StrToIntStrict(raiseText);
        if (raise.Ok()) {
            const IntResult trigger = StrToIntStrict(View.Text(Ctl::eTriggerTture));
            View.SetText(Ctl::eTriggerTture, IntToStr(int64_t{trigger.Value} + raise.Value));
        }
    }

    const HarvestReading reading = ReadHarvest();
    const int sourceType = View.ItemIndex(Ctl::cbDataSourceType);
    // Pages read under an unknown layout or with too few lines fall through to the failure count
    // below.
    const bool usable = (sourceType == 0 || sourceType == 1) && reading.DataLineFound;

    if (usable) {
        bool alarm = false;
        // The alarm fires when the temperature fails to exceed the trigger. With trigger 22, a
        // reading of 21.5 or 22 alarms, while 22.1 does not.
        if (View.Checked(Ctl::cbTture0) && !(reading.Tture0 > reading.TriggerTture)) {
            View.SetText(Ctl::laTxtAlrmCaused, AlarmCausedBy);
            View.SetText(Ctl::laAlarmCausedBy, "Tture0");
            alarm = true;
        }

        // One clock reading serves both the timing decision and the stored PrevReadingTime.
        const double now = Clk.Now();
        CreepTiming timing = CreepTiming::OnTime;
        // When PrevOnOff0 holds -999, the count becomes the previous one and the limit starts one
        // above it, for example 40 gives 41. Timing stays OnTime. WrappingAdd keeps the maximum
        // int32 from overflowing.
        if (State.PrevOnOff0 == -999) {
            State.PrevOnOff0 = reading.OnOff0;
            State.OnOff0Limit = WrappingAdd(reading.OnOff0, 1);
        } else {
            // Throws for a gap too large for 32 bits, which aborts this evaluation before any
            // label or counter changes.
            const int32_t elapsed = ElapsedCreepUnits(now, State.PrevReadingTime);
            timing = CreepTimingOf(now, State.PrevReadingTime, elapsed);
            if (timing == CreepTiming::OnTime && State.OnOff0Limit != NoOnOff0Limit) {
                // For example, limit 41 with creep 2 after 3 units becomes 47.
                State.OnOff0Limit = CreptLimit(State.OnOff0Limit, State.OnOff0LimitCreepPerMin, elapsed);
            }
        }

        // An early check (a click, or a periodic check soon after one) leaves the count, the
        // limit and the creep clock to the next check a whole unit or more after the last one.
        if (timing == CreepTiming::OnTime && State.OnOff0Limit != NoOnOff0Limit && View.Checked(Ctl::cbOnOff0) &&
            reading.OnOff0 > State.OnOff0Limit) {
            View.SetText(Ctl::laTxtAlrmCaused, AlarmCausedBy);
            View.SetText(Ctl::laAlarmCausedBy, "OnOff0");
            alarm = true;
        }
        // An OnTime or ClockBack evaluation records this count and time. A changed count restarts
        // the limit at the count itself; with the limit crept to 47, a count moving from 40 to 45
        // passes the test and leaves the limit at 45.
        if (timing != CreepTiming::Early) {
            if (State.PrevOnOff0 != reading.OnOff0) {
                State.OnOff0Limit = reading.OnOff0;
            }
            State.PrevOnOff0 = reading.OnOff0;
            State.PrevReadingTime = now;
        }

        View.SetText(Ctl::laOnOff0Rding, IntToStr(reading.OnOff0));
        View.SetText(Ctl::laOnOff0Limit, IntToStr(State.OnOff0Limit));
        View.SetText(Ctl::laSameDataSeenCount,
                     "Times same data has been seen: " + IntToStr(State.SameDataSeenCount));

        // A freshness line repeated more than five times raises the alarm. Its labels are written
        // last, so they replace any temperature or OnOff0 cause written above.
        if (State.SameDataSeenCount > 5) {
            View.SetText(Ctl::laTxtAlrmCaused, "No data change");
            View.SetText(Ctl::laAlarmCausedBy, "Remote is stalled");
            alarm = true;
        }
        if (alarm) {
            AlarmOn();
        } else {
            AlarmOff();
        }

        ++State.SuccessfulChecks;
        // Only a usable page resets the run of failures that CheckAndReport started counting.
        State.ChecksSinceLastSuccess = 0;
        LastReading = reading;
        ReadThisCheck = true;
        View.SetText(Ctl::laSuccessfulUpdates, "Successful checks: " + IntToStr(State.SuccessfulChecks));
    }

    // Also runs for unusable pages: the count CheckAndReport raised stays, and six or more in a
    // row latch the alarm.
    View.SetText(Ctl::laSuccessfulUpdatesTSS, ChecksSinceLabel + IntToStr(State.ChecksSinceLastSuccess));
    CheckFailedLowEnough();
}

void Monitor::SetTture0Color() {
    View.SetBrushColour(Ctl::cbTture0, Colour::Teal);
    // The shape shows red while the check box is unticked, meaning that test is off.
    View.SetBrushColour(Ctl::shTture0, View.Checked(Ctl::cbTture0) ? Colour::ButtonFace : Colour::Red);
}

void Monitor::SetOnOff0Color() {
    View.SetBrushColour(Ctl::cbOnOff0, Colour::Teal);
    View.SetBrushColour(Ctl::shOnOff0, View.Checked(Ctl::cbOnOff0) ? Colour::ButtonFace : Colour::Red);
}

void Monitor::cbTture0Click() {
    SetTture0Color();
}

void Monitor::cbOnOff0Click() {
    SetOnOff0Color();
}

void Monitor::eOnOff0LimitCreepPerMinChange() {
    const IntResult creep = StrToIntStrict(View.Text(Ctl::eOnOff0LimitCreepPerMin));
    // The creep takes whatever the conversion left, even when the text did not parse.
    State.OnOff0LimitCreepPerMin = creep.Value;
    State.ValError = creep.ErrorPos;
    if (!creep.Ok()) {
        // The new text raises this handler again, which sets the creep to 0.
        View.SetText(Ctl::eOnOff0LimitCreepPerMin, "0");
        Note.Notice(CreepNotANumber);
    }
}

void Monitor::eRaiseTriggerForDBChange() {
    const IntResult raise = StrToIntStrict(View.Text(Ctl::eRaiseTriggerForDB));
    State.ValError = raise.ErrorPos;
    // Only a notice is shown; QaxProcessSuccessfulRequest skips a raise text that is not a whole
    // number.
    if (!raise.Ok()) {
        Note.Notice("That's not a number. Fix it.");
    }
}

void Monitor::buRaiseLimitClick() {
    // The limit becomes the currently shown OnOff0 reading, taken by round-tripping through the
    // limit label's text.
    View.SetText(Ctl::laOnOff0Limit, View.Text(Ctl::laOnOff0Rding));
    const IntResult limit = StrToIntStrict(View.Text(Ctl::laOnOff0Limit));
    State.OnOff0Limit = limit.Value;
    State.ValError = limit.ErrorPos;
    if (!limit.Ok()) {
        Note.Notice("Critical internal error 2010c2- please advise author.");
    }
}

// ---- Sounding and flashing ----

void Monitor::tiBetweenBeepsTimer() {
    // The panel flashes on every tick, even when muted or snoozed; only the beep depends on the
    // hour window and the snooze.
    ToggleVisualBell();
    if (AlarmSoundAllowedNow() && !BeepSnooze.Active()) {
        Snd.Beep();
    }
}

void Monitor::ToggleVisualBell() {
    // Any colour other than red, such as the face colour set by a latch clear, turns red on the
    // next tick.
    const bool red = View.BrushColour(Ctl::shVisualAlarmBell) == Colour::Red;
    View.SetBrushColour(Ctl::shVisualAlarmBell, red ? Colour::Yellow : Colour::Red);
}

bool Monitor::AlarmSoundAllowedNow() const {
    return SoundAllowedAt(Clk.Hour(), State.AlrmSoundFrmHr, State.AlrmSoundToHr);
}

bool Monitor::boAlrmSoundPeriodValuesOK() const {
    return SoundPeriodValuesOK(State.AlrmSoundFrmHr, State.AlrmSoundToHr);
}

void Monitor::cbAlrmSoundChange() {
    // The lists' item indexes are used directly as hours.
    State.AlrmSoundFrmHr = View.ItemIndex(Ctl::cbAlrmSoundFrm);
    State.AlrmSoundToHr = View.ItemIndex(Ctl::cbAlrmSoundTo);
    if (!boAlrmSoundPeriodValuesOK()) {
        Note.Notice(BadSoundPeriod);
        // Both hours are reset to 0, and equal hours mean no muting. For example, 22 to 7 is
        // refused because the start is after the end.
        View.SetItemIndex(Ctl::cbAlrmSoundFrm, 0);
        View.SetItemIndex(Ctl::cbAlrmSoundTo, 0);
        State.AlrmSoundFrmHr = 0;
        State.AlrmSoundToHr = 0;
    }
}

void Monitor::buTestBeepClick() {
    // Sounds regardless of the hour window and of any snooze.
    Snd.Beep();
    Note.Notice("(Ignores your muting settings)");
}

} // namespace kel
