#include "MonitorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

const std::string BadPeriod =
    "Apart for the special case where start time and end time are set to the same value (which switches all "
    "muting off), the time there is NO muting must ALWAYS start \"before\" the time it ends.. even while "
    "setting. Set the end \"make sound\" time first, typically to a \"go to bed\" hour. \r\rBoth will now be "
    "set "
    "to zero, and you can try again to set the period you want. (You cannot invoke muting for, say, 8am to "
    "11am. The muted period will always includes midnight.)";

// Catches a tick that beeps outside the window or stays silent inside it, at the minutes either
// side of each boundary; and a tick that stops flashing when muted.
TEST(Sounding, TickBeepsOnlyInsideTheWindow) {
    struct Case {
        const char* Name;
        int From, To, Hour, Minute;
        bool Beeps;
    };
    const std::vector<Case> cases = {
        {"8-18 at 07:59", 8, 18, 7, 59, false},    {"8-18 at 08:00", 8, 18, 8, 0, true},
        {"8-18 at 17:59", 8, 18, 17, 59, true},    {"8-18 at 18:00", 8, 18, 18, 0, false},
        {"22-24 at 21:59", 22, 24, 21, 59, false}, {"22-24 at 22:00", 22, 24, 22, 0, true},
        {"22-24 at 23:59", 22, 24, 23, 59, true},  {"22-24 at 00:00", 22, 24, 0, 0, false},
        {"0-24 at 00:00", 0, 24, 0, 0, true},      {"0-24 at 23:59", 0, 24, 23, 59, true},
        {"5-5 at 02:00", 5, 5, 2, 0, true},        {"5-5 at 13:30", 5, 5, 13, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.Mon.State.AlrmSoundFrmHr = c.From;
        h.Mon.State.AlrmSoundToHr = c.To;
        h.Clk.Set(2026, 12, 14, c.Hour, c.Minute);
        EXPECT_EQ(h.Mon.AlarmSoundAllowedNow(), c.Beeps);
        h.Mon.tiBetweenBeepsTimer();
        EXPECT_EQ(h.Snd.Beeps, c.Beeps ? 1 : 0);
        EXPECT_EQ(h.View.BrushColour(Ctl::shVisualAlarmBell), Colour::Red);
    }
}

// Catches a flashing that stops when muted, starts with yellow, or resumes mid-cycle after a
// latch clear.
TEST(Sounding, FlashingSequenceAndRestartAfterClear) {
    MonitorHarness h;
    h.Mon.State.AlrmSoundFrmHr = 8;
    h.Mon.State.AlrmSoundToHr = 18;
    h.Clk.Set(2026, 12, 14, 22, 0); // muted
    h.Mon.AlarmOn();
    std::vector<Colour> seen;
    for (int i = 0; i < 3; ++i) {
        h.Mon.tiBetweenBeepsTimer();
        seen.push_back(h.View.BrushColour(Ctl::shVisualAlarmBell));
    }
    EXPECT_EQ(seen, (std::vector<Colour>{Colour::Red, Colour::Yellow, Colour::Red}));
    EXPECT_EQ(h.Snd.Beeps, 0);

    h.Mon.tiBetweenBeepsTimer(); // yellow
    h.Mon.buAlarmLatchClearClick();
    EXPECT_EQ(h.View.BrushColour(Ctl::shVisualAlarmBell), Colour::ButtonFace);
    h.Mon.AlarmOn();
    h.Mon.tiBetweenBeepsTimer();
    EXPECT_EQ(h.View.BrushColour(Ctl::shVisualAlarmBell), Colour::Red);
}

// Catches a start after the end being accepted, the wrong message, or the boxes and values not
// both reset to 0.
TEST(Sounding, HourBoxPicks) {
    struct Case {
        const char* Name;
        int From, To;
        bool Valid;
    };
    const std::vector<Case> cases = {
        {"start 20 after end 18", 20, 18, false},
        {"defaults", 8, 18, true},
        {"equal hours", 18, 18, true},
        {"whole day", 0, 24, true},
        {"end before start by one", 9, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorHarness h;
        h.View.SetItemIndex(Ctl::cbAlrmSoundFrm, c.From);
        h.View.SetItemIndex(Ctl::cbAlrmSoundTo, c.To);
        h.Mon.cbAlrmSoundChange();
        EXPECT_EQ(h.Mon.State.AlrmSoundFrmHr, c.Valid ? c.From : 0);
        EXPECT_EQ(h.Mon.State.AlrmSoundToHr, c.Valid ? c.To : 0);
        EXPECT_EQ(h.View.ItemIndex(Ctl::cbAlrmSoundFrm), c.Valid ? c.From : 0);
        EXPECT_EQ(h.View.ItemIndex(Ctl::cbAlrmSoundTo), c.Valid ? c.To : 0);
        EXPECT_EQ(h.Note.Shown, c.Valid ? std::vector<std::string>{} : std::vector<std::string>{BadPeriod});
        EXPECT_TRUE(h.Mon.boAlrmSoundPeriodValuesOK());
    }
    // after the reset the alarm sounds all day
    MonitorHarness h;
    h.View.SetItemIndex(Ctl::cbAlrmSoundFrm, 20);
    h.View.SetItemIndex(Ctl::cbAlrmSoundTo, 18);
    h.Mon.cbAlrmSoundChange();
    EXPECT_EQ(h.Text(Ctl::cbAlrmSoundFrm), "00");
    h.Clk.Set(2026, 12, 14, 3, 0);
    EXPECT_TRUE(h.Mon.AlarmSoundAllowedNow());
}

// Catches a validity test that accepts hours outside 0 to 24 set by the settings load.
TEST(Sounding, PeriodValidityOfLoadedHours) {
    MonitorHarness h;
    h.Mon.State.AlrmSoundFrmHr = 8;
    h.Mon.State.AlrmSoundToHr = 25;
    EXPECT_FALSE(h.Mon.boAlrmSoundPeriodValuesOK());
    h.Mon.State.AlrmSoundToHr = 24;
    EXPECT_TRUE(h.Mon.boAlrmSoundPeriodValuesOK());
    h.Mon.State.AlrmSoundFrmHr = -1;
    EXPECT_FALSE(h.Mon.boAlrmSoundPeriodValuesOK());
}

// Catches Test Beep honouring the muting hours or beeping only after its notice is closed.
TEST(Sounding, TestBeepIgnoresMutingAndBeepsBeforeTheNotice) {
    MonitorHarness h;
    h.Mon.State.AlrmSoundFrmHr = 8;
    h.Mon.State.AlrmSoundToHr = 18;
    h.Clk.Set(2026, 12, 14, 3, 0);
    int beepsWhileShown = -1;
    h.Note.WhileShown = [&] { beepsWhileShown = h.Snd.Beeps; };
    h.Mon.buTestBeepClick();
    EXPECT_EQ(beepsWhileShown, 1);
    EXPECT_EQ(h.Snd.Beeps, 1);
    EXPECT_EQ(h.Note.Shown, std::vector<std::string>{"(Ignores your muting settings)"});
}

} // namespace
} // namespace kel::test
