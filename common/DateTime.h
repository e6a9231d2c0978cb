#pragma once
// Date-times are doubles counting days since 1899-12-30 local time; the fraction is the
// time of day.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct DateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    int DayOfWeek = 6; // 0 = Sunday ... 6 = Saturday
};

// The parts must name a real date (years 1 to 9999) and time of day (hour 0 to 23, minute and
// second 0 to 59, millisecond 0 to 999); otherwise std::invalid_argument is thrown. Days before
// 1899-12-30 count negative and subtract the time of day: 1899-12-29 06:00 is -1.25.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);
// As EncodeDateTime, but returns false (leaving out alone) instead of throwing.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       double& out);
// Rounded to the nearest millisecond, so an encoded date-time comes back unchanged. A value
// that is not finite or lies outside the years 1 to 9999 gives the default parts (1899-12-30).
DateTimeParts DecodeDateTime(double dt);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12; a day past
// the month's end counts on into the next).
int64_t DaysFromCivil(int64_t year, int month, int day);

// The local wall-clock time, millisecond resolution.
double LocalNow();
// 0 to 23.
int HourOf(double dt);

// "Sun, 06 Nov 1994 08:49:37 GMT" of the given date-time as it stands (no zone shift).
std::string FormatRfc1123(double dt);

// "2026-12-14T12:00:00+01:00": a local date-time with its offset from UTC (minutes east).
std::string FormatIsoTime(double localTime, int utcOffsetMinutes);

// The offset from UTC of a local date-time (days since 1899-12-30) by the system's time zone,
// in minutes east.
int SystemUtcOffsetMinutes(double localTime);

// Seconds since 1970-01-01 UTC of a local date-time, by the system's time zone then (to the
// nearest second).
int64_t LocalToUtcSeconds(double localTime);

// The forms an operator may type for a date and time: "YYYY-MM-DD", optionally followed by a
// blank or "T" and "HH:MM" or "HH:MM:SS". Returns false when the text is none of these or names
// no real date or time.
bool TryParseDateTime(std::string_view text, double& out);

} // namespace kel
