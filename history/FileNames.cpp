/*
 * Builds and recognises the readings log's file names. A month's file is the prefix, a zero-padded
 * year and month, and the suffix. Parsing accepts only that exact shape with a month from 1 to 12,
 * and the live-file test uses the shared readings-log matcher.
 */
#include "FileNames.h"

#include <cstdio>

namespace kel::history {

namespace {

// True only for a non-empty run of ASCII digits.
bool Digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

} // namespace

std::string ReadingsArchiveName(int year, int month) {
    char buf[16];
    // Example: year 2026 and month 3 give "2026-03".
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return std::string(ReadingsArchivePrefix) + buf + std::string(ReadingsArchiveSuffix);
}

bool IsReadingsLogFileName(std::string_view name) {
    return kel::ReadingsLogFiles.Matches(name);
}

bool ParseReadingsArchiveName(std::string_view name, int& year, int& month) {
    // Exactly prefix, YYYY-MM, suffix.
    if (name.size() != ReadingsArchivePrefix.size() + 7 + ReadingsArchiveSuffix.size() ||
        name.substr(0, ReadingsArchivePrefix.size()) != ReadingsArchivePrefix ||
        name.substr(name.size() - ReadingsArchiveSuffix.size()) != ReadingsArchiveSuffix) {
        return false;
    }
    const std::string_view ym = name.substr(ReadingsArchivePrefix.size(), 7);
    if (!Digits(ym.substr(0, 4)) || ym[4] != '-' || !Digits(ym.substr(5, 2))) {
        return false;
    }
    // stoi sees only the four or two digits checked above; a year of 0000 is accepted.
    const int y = std::stoi(std::string(ym.substr(0, 4)));
    const int m = std::stoi(std::string(ym.substr(5, 2)));
    if (m < 1 || m > 12) {
        return false;
    }
    // The outputs are written only on success.
    year = y;
    month = m;
    return true;
}

} // namespace kel::history
