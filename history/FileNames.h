#pragma once
// The names of the readings log's files in the working folder. The stored document must never be
// written under one of them, or a fetched page would replace the record of the readings.

#include "common/FileNames.h"

#include <string>
#include <string_view>

namespace kel::history {

// The live file: the readings of the current month.
inline constexpr std::string_view ReadingsLogName = kel::ReadingsLogName;
// A month's file once the month has passed: "kelvane-readings-2026-12.csv".
inline constexpr std::string_view ReadingsArchivePrefix = "kelvane-readings-";
inline constexpr std::string_view ReadingsArchiveSuffix = kel::ReadingsLogSuffix;

std::string ReadingsArchiveName(int year, int month);

// True for a name the readings log uses or could use: any name that begins with
// "kelvane-readings" and ends with ".csv", letter case ignored (a folder shared with a file
// system that ignores case must not let a document replace the log either).
bool IsReadingsLogFileName(std::string_view name);

// When the name is a month's file, its year and month.
bool ParseReadingsArchiveName(std::string_view name, int& year, int& month);

} // namespace kel::history
