/*
 * Writes one check record as a CSV line and reads such lines back. FormatLogLine joins the
 * record's values with commas and quotes its two text fields through CsvField. ParseIsoTime turns
 * a written time back into UTC milliseconds. SplitCsvRecord turns the front of a buffer into
 * fields. SplitCsvRecord returns 0 rather than a count when no LF ends the record, so a caller can
 * stop before a torn line and take it up again once it is whole.
 */
#include "LogLine.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/Text.h"

#include <cstdio>
#include <ctime>

namespace kel::history {

// Text with no comma, quote, CR or LF is returned as it is. Any other text is wrapped in quotes
// with each inner quote doubled, e.g. a"b,c becomes "a""b,c".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}


// Tture0 and onoff0 stay empty without a reading, and the limit stays empty while it equals
// NoOnOff0Limit. Trigger and cause go from ANSI to UTF-8 before quoting.
std::string FormatLogLine(const CheckRecord& r, int utcOffsetMinutes) {
    std::string line = FormatIsoTime(r.Time, utcOffsetMinutes);
    line += ',';
    line += OutcomeName(r.Outcome);
    line += ',';
    if (r.HaveReading) {
        line += FormatGeneral(r.Tture0, '.');
    }
    line += ',';
    if (r.HaveReading) {
        line += IntToStr(r.OnOff0);
    }
    line += ',';
    if (r.OnOff0Limit != NoOnOff0Limit) {
        line += IntToStr(r.OnOff0Limit);
    }
    line += ',';
    line += CsvField(AnsiToUtf8(r.TriggerTture));
    line += ',';
    line += r.Latched ? "latched" : "off";
    line += ',';
    line += CsvField(AnsiToUtf8(r.Cause));
    line += ',';
    line += IntToStr(r.FailedChecks);
    line += ',';
    line += IntToStr(r.SameDataSeenCount);
    line += '\n';
    return line;
}


namespace {

// Takes exactly len decimal digits from pos and fails on any other character; the caller must keep
// pos + len within s.
bool Num(std::string_view s, size_t pos, size_t len, int& out) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<int64_t> ParseIsoTime(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS then Z or +hh:mm / -hh:mm
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    int y, mo, d, h, mi, se;
    if (!Num(s, 0, 4, y) || !Num(s, 5, 2, mo) || !Num(s, 8, 2, d) || !Num(s, 11, 2, h) ||
        !Num(s, 14, 2, mi) || !Num(s, 17, 2, se)) {
        return std::nullopt;
    }
    // A second of 60 is let through for a leap second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) {
        return std::nullopt;
    }
    int offset = 0;
    const std::string_view zone = s.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!Num(zone, 1, 2, oh) || !Num(zone, 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -(5 x 60 + 30) = -330 minutes.
        offset = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns local time into UTC: 12:00:00+01:00 becomes 11:00:00Z.
    const int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - int64_t{offset} * 60;
    return secs * 1000;
}

size_t SplitCsvRecord(std::string_view text, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        field.clear();
        if (i < n && text[i] == '"') {
            ++i;
            while (true) {
                if (i >= n) {
                    return 0; // the quote never closed: torn
                }
                const char c = text[i++];
                if (c == '"') {
                    if (i < n && text[i] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        break;
                    }
                } else {
                    field += c;
                }
            }
            // After the closing quote only a separator or the line end may follow; anything else
            // is kept as it stands, so a damaged line still ends where it ends.
            while (i < n && text[i] != ',' && text[i] != '\n') {
                if (text[i] != '\r') {
                    field += text[i];
                }
                ++i;
            }
        } else {
            const size_t start = i;
            while (i < n && text[i] != ',' && text[i] != '\n') {
                ++i;
            }
            field.assign(text.substr(start, i - start));
            // A CR is dropped only at the very end of an unquoted field before the LF or the end
            // of text, so a CRLF line loses its CR but a CR inside a field stays.
            if (!field.empty() && field.back() == '\r' && (i >= n || text[i] == '\n')) {
                field.pop_back();
            }
        }
        fields.push_back(field);
        // Fields may already be filled here, yet 0 is returned, so the caller must not use them.
        if (i >= n) {
            return 0; // no line end: torn
        }
        if (text[i] == '\n') {
            return i + 1;
        }
        // After a trailing comma the loop runs once more and yields an empty field: "a,\n" gives
        // "a" and "".
        ++i; // the comma
    }
}

} // namespace kel::history
