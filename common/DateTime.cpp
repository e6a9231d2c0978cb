/*
 * Converts between calendar dates with times and day serials, doubles whose whole part counts days
 * from day 0, which lies 25569 days before 1970-01-01, and whose fraction is the time of day.
 * TryEncodeDateTime checks the parts and builds a serial, and DecodeDateTime splits one back into
 * parts. The parsers and formatters go through these two. LocalNow, SystemUtcOffsetMinutes and
 * LocalToUtcSeconds use the C library's localtime_r and mktime, so they follow the process time
 * zone.
 */
#include "common/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kel {

namespace {

constexpr int64_t MsPerDay = 86400000;
// Day numbers (since 1970-01-01) of day 0 and of the ends of the years 1 to 9999.
constexpr int64_t UnixEpochSerial = 25569;
constexpr double FirstSerial = -693593; // 0001-01-01
constexpr double EndSerial = 2958466;   // 10000-01-01

// Shifts day numbers so that 0 falls on 0000-03-01 and counts years from March, which puts the
// leap day last. It then splits the days into 400-year eras of 146097 days; z = 0 yields
// 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Floors the division for negative z; plain integer division would round toward zero.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

bool ValidParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999;
}

// Reads exactly `width` decimal digits at text[pos], advancing pos.
bool ReadFixed(std::string_view text, size_t& pos, size_t width, int& value) {
    // A text shorter than the field fails before any digit is read.
    if (pos + width > text.size()) {
        return false;
    }
    value = 0;
    for (size_t k = 0; k < width; ++k) {
        const char c = text[pos + k];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool ReadChar(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

// The usual era-based calendar arithmetic.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       double& out) {
    if (!ValidParts(year, month, day, hour, minute, second, millisecond)) {
        return false;
    }
    // The millisecond count fits an int, since it is at most 86399999.
    const double serial = static_cast<double>(DaysFromCivil(year, month, day) + UnixEpochSerial);
    const double time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
                        static_cast<double>(MsPerDay);
    // Below day 0 the time is subtracted, so the fraction keeps its magnitude: day -1 at 06:00 is
    // -1.25, and DecodeDateTime reads it back through trunc and fabs.
    out = serial >= 0 ? serial + time : serial - time;
    return true;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    double out = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, out)) {
        throw std::invalid_argument("not a valid date and time");
    }
    return out;
}

DateTimeParts DecodeDateTime(double dt) {
    DateTimeParts p;
    // Out-of-range and non-finite serials return the parts as default-constructed.
    if (!std::isfinite(dt) || dt <= FirstSerial - 1 || dt >= EndSerial) {
        return p;
    }
    const double whole = std::trunc(dt);
    int64_t serial = static_cast<int64_t>(whole);
    int64_t ms = std::llround(std::fabs(dt - whole) * static_cast<double>(MsPerDay));
    // A fraction within half a millisecond of a whole day rounds to 86400000, which carries into
    // the day number.
    if (ms >= MsPerDay) {
        // Rounded up to the next midnight.
        ms -= MsPerDay;
        ++serial;
    }
    // The carry can move a serial just below the end of the range to EndSerial, so the range is
    // checked again.
    if (serial < static_cast<int64_t>(FirstSerial) || serial >= static_cast<int64_t>(EndSerial)) {
        return p;
    }
    CivilFromDays(serial - UnixEpochSerial, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Millisecond = static_cast<int>(ms % 1000);
    // serial % 7 is negative for negative serials, so 7 is added first. The extra 6 makes Sunday
    // 0: serial 25569 (1970-01-01) gives (5 + 7 + 6) % 7 = 4, Thursday.
    p.DayOfWeek = static_cast<int>(((serial % 7) + 7 + 6) % 7); // day 0 was a Saturday
    return p;
}

double LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto msSinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int64_t secs = msSinceEpoch / 1000;
    int ms = static_cast<int>(msSinceEpoch % 1000);
    // Before 1970 the remainder is negative; borrowing a second keeps ms in 0 to 999.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    localtime_r(&t, &local);
    // A leap second shows as the last second of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    double out = 0;
    // If the local year falls outside 1 to 9999 the encode fails and 0 is returned.
    TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      second, ms, out);
    return out;
}

int HourOf(double dt) {
    return DecodeDateTime(dt).Hour;
}

std::string FormatRfc1123(double dt) {
    static constexpr const char* DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Indexes DayNames with DecodeDateTime's day of week, 0 for Sunday.
    const DateTimeParts p = DecodeDateTime(dt);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DayNames[p.DayOfWeek], p.Day,
                  MonthNames[p.Month - 1], p.Year, p.Hour, p.Minute, p.Second);
    return buf;
}

bool TryParseDateTime(std::string_view text, double& out) {
    size_t first = 0;
    size_t last = text.size();
    // Only the space character is trimmed, not tabs or line ends.
    while (first < last && text[first] == ' ') {
        ++first;
    }
    while (last > first && text[last - 1] == ' ') {
        --last;
    }
    const std::string_view s = text.substr(first, last - first);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadFixed(s, pos, 4, year) || !ReadChar(s, pos, '-') || !ReadFixed(s, pos, 2, month) ||
        !ReadChar(s, pos, '-') || !ReadFixed(s, pos, 2, day)) {
        return false;
    }
    // A date alone means midnight. A time needs hours and minutes, and seconds are optional:
    // "2024-05-06T07:08" reads as 07:08:00.
    if (pos < s.size()) {
        if (!ReadChar(s, pos, ' ') && !ReadChar(s, pos, 'T')) {
            return false;
        }
        if (!ReadFixed(s, pos, 2, hour) || !ReadChar(s, pos, ':') || !ReadFixed(s, pos, 2, minute)) {
            return false;
        }
        if (pos < s.size() && (!ReadChar(s, pos, ':') || !ReadFixed(s, pos, 2, second))) {
            return false;
        }
        if (pos != s.size()) {
            return false;
        }
    }
    // The calendar check happens here, so "2023-02-29" fails after the syntax passes; milliseconds
    // are always 0.
    return TryEncodeDateTime(year, month, day, hour, minute, second, 0, out);
}

std::string FormatIsoTime(double localTime, int offsetMinutes) {
    const DateTimeParts p = DecodeDateTime(localTime);
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second, sign, off / 60, off % 60);
    return buf;
}

int64_t LocalToUtcSeconds(double localTime) {
    // Takes the serial as local seconds since 1970 and subtracts the zone's offset: local 01:00 on
    // 1970-01-01 at +60 minutes gives 3600 - 3600 = 0.
    const double localSeconds = (localTime - static_cast<double>(UnixEpochSerial)) * 86400.0;
    return static_cast<int64_t>(std::llround(localSeconds)) - int64_t{SystemUtcOffsetMinutes(localTime)} * 60;
}

int SystemUtcOffsetMinutes(double localTime) {
    const DateTimeParts p = DecodeDateTime(localTime);
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // A value of -1 lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // When mktime cannot place the time, the offset is taken as 0.
    if (t == static_cast<std::time_t>(-1)) {
        return 0;
    }
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is seconds east of UTC, so zones east of UTC give positive minutes.
    return static_cast<int>(local.tm_gmtoff / 60);
}

} // namespace kel
