#pragma once
// One line of the readings log per check, in CSV (RFC 4180: a field holding a comma, a quote, a
// CR or an LF is quoted, its quotes doubled; texts in UTF-8), and the parsing of such lines back
// into values.
//
// Columns: time (local time with its UTC offset, "2026-12-14T12:00:00+01:00"), outcome ("read",
// "failed", "busy", "not_evaluated"), tture0 and onoff0 (empty without a reading), onoff0_limit
// (empty until there is one), trigger (the trigger box's text), alarm ("latched" or "off"), cause
// (what latched it; empty when off), failed_checks, same_data_seen.

#include "common/DateTime.h"
#include "monitor/CheckRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::history {

inline constexpr std::string_view LogHeader =
    "time,outcome,tture0,onoff0,onoff0_limit,trigger,alarm,cause,failed_checks,same_data_seen\n";

// The record's line, ending in LF. utcOffsetMinutes is the offset of the record's local time
// from UTC (east positive).
std::string FormatLogLine(const CheckRecord& record, int utcOffsetMinutes);

// A field as CSV writes it.
std::string CsvField(std::string_view text);

// The system's offset from UTC (common/DateTime.h), where the history's callers look for it.
using kel::SystemUtcOffsetMinutes;

// "2026-12-14T12:00:00+01:00" (or "...Z") as milliseconds since 1970-01-01 UTC; nullopt when the
// text is not of that form.
std::optional<int64_t> ParseIsoTime(std::string_view text);

// Splits one CSV record from the front of text. Returns the number of bytes it took including
// its line end, or 0 when no whole record is there (a record is whole only with its LF, so a
// line torn by a power cut is not taken).
size_t SplitCsvRecord(std::string_view text, std::vector<std::string>& fields);

} // namespace kel::history
