/*
 * Reads the additions' own section of the settings file into a settings value that starts from its
 * defaults. A missing or empty key keeps its default. Any value that cannot be used also keeps the
 * default and appends a line to problems, so the caller can show every problem together.
 */
#include "AdditionsSettings.h"

#include "common/Convert.h"
#include "common/Text.h"

namespace kel::alerts {

namespace {

// Matches the lowered text against four spellings for each answer, so "Yes" and "ON" give true.
// Something like "maybe" returns def and quotes the raw text as written.
bool YesNo(const IniFile& ini, const char* key, bool def, std::vector<std::string>& problems) {
    const std::string raw = ini.ReadString(AdditionsSection, key, "");
    const std::string v = LowerAscii(raw);
    if (v.empty()) {
        return def;
    }
    if (v == "yes" || v == "true" || v == "1" || v == "on") {
        return true;
    }
    if (v == "no" || v == "false" || v == "0" || v == "off") {
        return false;
    }
    problems.push_back(std::string("Settings file [") + AdditionsSection + "] " + key + "=" + raw +
                       ": not yes or no; " + (def ? "yes" : "no") + " is used");
    return def;
}

} // namespace

AdditionsSettings ReadAdditionsSettings(const IniFile& ini, std::vector<std::string>& problems) {
    AdditionsSettings s;
    s.Notifications = YesNo(ini, "Notifications", s.Notifications, problems);
    s.ReadingsLog = YesNo(ini, "ReadingsLog", s.ReadingsLog, problems);
    const std::string months = ini.ReadString(AdditionsSection, "ReadingsLogKeepMonths", "");
    // A value the strict parse rejects, or one outside 1 to 1200 such as 0 or 1201, keeps 13, the
    // default still in s.
    if (!months.empty()) {
        const IntResult m = StrToIntStrict(months);
        if (m.Ok() && m.Value >= 1 && m.Value <= 1200) {
            s.ReadingsLogKeepMonths = m.Value;
        } else {
            problems.push_back(
                std::string("Settings file [") + AdditionsSection + "] ReadingsLogKeepMonths=" + months +
                ": not a number of months from 1 to 1200; " + IntToStr(s.ReadingsLogKeepMonths) + " is used");
        }
    }
    return s;
}

} // namespace kel::alerts
