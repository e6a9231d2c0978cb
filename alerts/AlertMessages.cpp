/*
 * Builds the words of each outgoing alert. ComposeAlert picks the title, body and severity by
 * event kind. It assembles the body from shared pieces: the cause, a reading line, the time stamp,
 * a latch line and advice chosen by cause. The site name and the cause pass through OneLine so
 * neither can break a title across lines, and the cause and trigger texts are converted from the
 * program's code page first. The "[Kelvane]" prefix is added after the switch, so every kind gets
 * it.
 */
#include "AlertMessages.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/Text.h"

#include <cstdio>

namespace kel::alerts {

namespace {

// Compares the raw cause exactly, since ComposeAlert passes e.State.Cause without trimming or
// conversion. A cause with extra spaces or any other wording falls through to the generic advice.
std::string CauseAdvice(const std::string& cause) {
    if (cause == "Tture0") {
        return "The temperature is at or below its trigger: check the heating at the building now.";
    }
    if (cause == "OnOff0") {
        return "The on/off counter rose faster than permitted: check the plant at the building.";
    }
    if (cause == "Remote is stalled") {
        return "The building's monitoring system stopped updating its page: check it and its network.";
    }
    if (cause == "Failed reads") {
        return "The monitor cannot read the building's page: check the building's network and its "
               "monitoring system, and this monitor's own connection.";
    }
    if (cause == "Local button clicked") {
        return "The alarm was raised by hand at the monitor: ask whoever is there.";
    }
    return "Check the building.";
}

// Without a reading, the line gives the count of failed reads instead of values. The limit part
// appears only when OnOff0Limit differs from NoOnOff0Limit.
std::string ReadingLine(const CheckRecord& s, char sep) {
    if (!s.HaveReading) {
        return "Reading: none in the latest check (failed reads in a row: " + IntToStr(s.FailedChecks) + ")\n";
    }
    std::string line = "Reading: Tture0 " + FormatGeneral(s.Tture0, sep) + " (trigger " +
                       AnsiToUtf8(Trim(s.TriggerTture)) + "); OnOff0 " + IntToStr(s.OnOff0);
    if (s.OnOff0Limit != NoOnOff0Limit) {
        line += " (limit " + IntToStr(s.OnOff0Limit) + ")";
    }
    return line + "\n";
}

} // namespace

std::string LocalStamp(double localTime) {
    const DateTimeParts p = DecodeDateTime(localTime);
    // Fixed-width fields make the stamp 19 characters, well within the 32-byte buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return buf;
}

// A control character, DEL or space only sets a pending blank, and only once out is non-empty, so
// leading blanks vanish. The blank is written just before the next visible character, so trailing
// blanks vanish too. Example: "\n  A\tB  " gives "A B". Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 sequences whole.
std::string OneLine(std::string_view utf8) {
    std::string out;
    bool blank = false;
    for (char c : utf8) {
        const bool space = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

AlertText ComposeAlert(const AlertEvent& e, std::string_view siteIn, char sep) {
    const std::string site = siteIn.empty() ? std::string("the building") : OneLine(siteIn);
    const std::string cause =
        e.State.Cause.empty() ? std::string("not given") : OneLine(AnsiToUtf8(Trim(e.State.Cause)));
    const std::string when = "Time: " + LocalStamp(e.Time) + " (the monitor's local time)\n";
    // Only the failing, stalled and reads-back bodies include this line.
    const std::string latchedLine =
        e.State.Latched ? "The alarm is latched (cause: " + cause + ") until it is cleared at the monitor.\n"
                        : std::string("The alarm is not latched.\n");
    AlertText t;
    switch (e.Kind) {
    case AlertEventKind::AlarmLatched:
        t.Title = site + ": ALARM latched (" + cause + ")";
        t.Body = "ALARM latched at " + site + ".\nCause: " + cause + "\n" + ReadingLine(e.State, sep) + when +
                 "What to do: " + CauseAdvice(e.State.Cause) +
                 " The alarm stays latched until it is cleared at the monitor.\n";
        t.Severity = AlertSeverity::Critical;
        break;
    case AlertEventKind::Reminder:
        t.Title = site + ": REMINDER, alarm still latched (" + cause + ")";
        // The "since" part is left out when LatchedAt is 0, which means the start is not known.
        t.Body = "The alarm at " + site + " is still latched" +
                 (e.LatchedAt > 0 ? " since " + LocalStamp(e.LatchedAt) : std::string()) + ".\nCause: " + cause +
                 "\n" + ReadingLine(e.State, sep) + when + "What to do: " + CauseAdvice(e.State.Cause) +
                 " Clear the alarm at the monitor once it is dealt with.\n";
        t.Severity = AlertSeverity::Critical;
        break;
    case AlertEventKind::ReadsFailing:
        t.Title = site + ": reads failing";
        t.Body = "The monitor has not read " + site + "'s page for " + IntToStr(e.State.FailedChecks) +
                 " checks in a row.\n" + when + latchedLine +
                 "What to do: check the building's network and its monitoring system, and this monitor's "
                 "own connection.\n";
        t.Severity = AlertSeverity::Warning;
        break;
    case AlertEventKind::DataStalled:
        t.Title = site + ": data stalled";
        t.Body = "The page of " + site + " has come back unchanged " + IntToStr(e.State.SameDataSeenCount) +
                 " times in a row: its monitoring system may have stopped.\n" + ReadingLine(e.State, sep) + when +
                 latchedLine + "What to do: check the monitoring system at the building.\n";
        t.Severity = AlertSeverity::Warning;
        break;
    case AlertEventKind::AlarmCleared:
        t.Title = site + ": alarm cleared";
        // The cleared message carries no reading line and no latch line.
        t.Body = "The alarm latch at " + site + " was cleared at the monitor.\n" + when +
                 "What to do: nothing; a new alarm sends a new message.\n";
        t.Severity = AlertSeverity::Info;
        break;
    case AlertEventKind::ReadsBack:
        t.Title = site + ": reads back";
        t.Body = "The monitor reads " + site + "'s page again.\n" + ReadingLine(e.State, sep) + when + latchedLine;
        t.Severity = AlertSeverity::Info;
        break;
    case AlertEventKind::Test:
        t.Title = site + ": test alert";
        t.Body = "This is a test alert from the monitor of " + site +
                 ". It arrived, so this channel works.\n" + when + "What to do: nothing.\n";
        t.Severity = AlertSeverity::Info;
        break;
    }
    // Added once here rather than in each case, so no kind can miss it.
    t.Title = "[Kelvane] " + t.Title;
    return t;
}

} // namespace kel::alerts
