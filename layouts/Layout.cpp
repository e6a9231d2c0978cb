/*
 * Turns the key/value pairs of one layout section into a Layout plus a list of problem lines. Keys
 * are first folded without regard to letter case, so a repeated key keeps its first place and its
 * last value. A first pass then reads the locator keys (Tture0, OnOff0, Fresh, Reading.<Name>) and
 * sets every other line aside. A second pass reads the options and namespaces against the rules
 * the first pass made, so an option may name a reading whose key comes later in the file. Last,
 * the collected options are written into their rules and the bands are checked.
 */
#include "layouts/Layout.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <cmath>
#include <map>

namespace kel {

namespace {

struct NameKey {
    std::string Lower; // for matching
    std::string AsWritten;
};

// Holds for 1 to 40 bytes that begin with an ASCII letter and go on with letters, digits, "_" or
// "-": "T2-out" holds, "2T" and "T.2" do not.
bool ValidReadingName(std::string_view n) {
    if (n.empty() || n.size() > 40 || !IsAsciiLetter(n[0])) {
        return false;
    }
    for (char c : n) {
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Matched without regard to case, so "Yes" gives true; anything else, such as "2" or "", gives
// nothing, which lets the caller report the value.
std::optional<bool> Flag(std::string_view v) {
    const std::string l = LowerAscii(v);
    if (l == "1" || l == "yes" || l == "true") {
        return true;
    }
    if (l == "0" || l == "no" || l == "false") {
        return false;
    }
    return std::nullopt;
}

// A key's value shown in a problem line: cut, controls escaped.
std::string Shown(std::string_view value) {
    return "\"" + EscapeForLog(value, 60) + "\"";
}

} // namespace

// The prefix ends in a space, so "KelvaneLayoutX" is no layout section; a section named
// "kelvanelayout  Plant " gives "Plant", and one whose name is only blanks gives nothing.
std::optional<std::string> LayoutNameOfSection(std::string_view sectionName) {
    if (!StartsWithAsciiNoCase(sectionName, LayoutSectionPrefix)) {
        return std::nullopt;
    }
    std::string name = Trim(sectionName.substr(LayoutSectionPrefix.size()));
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

LayoutParse ParseLayout(std::string_view name, const std::vector<std::pair<std::string, std::string>>& keys) {
    LayoutParse out;
    Layout& layout = out.Value;
    layout.Name = std::string(name);
    // Every problem line begins with this, so each line names its section as it would be written
    // in the file.
    const std::string where = "[KelvaneLayout " + EscapeForLog(name, 80) + "] ";
    auto problem = [&](const std::string& key, const std::string& what) {
        out.Problems.push_back(where + EscapeForLog(key, 80) + ": " + what);
    };
    // Only a problem line: the layout is still read in full and returned under that name.
    if (SameAsciiNoCase(name, "NK60") || SameAsciiNoCase(name, "Tessary")) {
        out.Problems.push_back(
            where + "the name is that of a layout the program knows; give the layout another name");
    }

    // The last line of a repeated key counts, as the settings file reads it; its place is the first's.
    std::vector<std::pair<std::string, std::string>> lines;
    // Lower-case key to its index in lines. For "Scale.T=1" then "scale.t=2", a single line
    // remains, with key "Scale.T" and value "2".
    std::map<std::string, std::size_t> seen;
    for (const auto& [key, value] : keys) {
        const std::string lower = LowerAscii(key);
        const auto it = seen.find(lower);
        if (it != seen.end()) {
            lines[it->second].second = value;
            continue;
        }
        seen.emplace(lower, lines.size());
        lines.emplace_back(key, value);
    }

    // First the readings' locators, so that the options can name them.
    struct Options {
        std::optional<double> Scale, Offset, Low, High;
        std::optional<bool> Comma;
    };
    // Pointers into layout.Tture0, layout.OnOff0 and layout.Readings; they are taken only after
    // the first pass has pushed its last reading, so no later growth of Readings can move what
    // they point at.
    std::map<std::string, ReadingRule*> rules; // lower-case name
    std::map<std::string, Options> options;
    std::vector<std::pair<std::string, std::string>> optionLines;

    // The locator is returned even when it is not valid, so the reading keeps it with its Error
    // and says why it finds nothing; the problem line is added as well.
    auto locator = [&](const std::string& key, const std::string& value) {
        Locator l = ParseLocator(value);
        if (!l.Valid()) {
            problem(key, l.Error);
        }
        return l;
    };

    layout.Readings.reserve(MaxReadingsPerLayout);
    for (const auto& [key, value] : lines) {
        const std::string lower = LowerAscii(key);
        // The stored name is spelled one way, whatever case the key was written in.
        if (lower == "tture0" || lower == "onoff0") {
            ReadingRule r;
            r.Name = lower == "tture0" ? "Tture0" : "OnOff0";
            r.Where = locator(key, value);
            (lower == "tture0" ? layout.Tture0 : layout.OnOff0) = r;
        } else if (lower == "fresh") {
            layout.Fresh = locator(key, value);
        } else if (StartsWithAsciiNoCase(key, "Reading.")) {
            // 8 is the length of "Reading."; the name keeps the case it was written in and is
            // compared in lower case only for the reserved names.
            const std::string n = key.substr(8);
            if (!ValidReadingName(n)) {
                problem(
                    key,
                    "a reading's name begins with a letter and holds letters, digits, _ and - (at most 40)");
                continue;
            }
            const std::string nl = LowerAscii(n);
            if (nl == "tture0" || nl == "onoff0" || nl == "fresh") {
                problem(key, "that name is taken; " + n + "= itself names it");
                continue;
            }
            // Readings past the cap are reported and dropped. Two readings whose names differ only
            // in case cannot both reach here, because their keys were folded into one line above.
            if (layout.Readings.size() >= MaxReadingsPerLayout) {
                problem(key, "a layout holds at most " + std::to_string(MaxReadingsPerLayout) +
                                 " further readings");
                continue;
            }
            ReadingRule r;
            r.Name = n;
            r.Where = locator(key, value);
            layout.Readings.push_back(r);
        } else {
            optionLines.emplace_back(key, value);
        }
    }
    if (layout.Tture0) {
        rules["tture0"] = &*layout.Tture0;
    }
    if (layout.OnOff0) {
        rules["onoff0"] = &*layout.OnOff0;
    }
    for (ReadingRule& r : layout.Readings) {
        rules[LowerAscii(r.Name)] = &r;
    }

    // The key is split at its first dot; the kind is lower-cased and the target keeps its case, so
    // "Scale.Temp.x" gives the kind "scale" and the target "Temp.x".
    for (const auto& [key, value] : optionLines) {
        const std::size_t dot = key.find('.');
        const std::string kind = LowerAscii(key.substr(0, dot == std::string::npos ? key.size() : dot));
        const std::string target = dot == std::string::npos ? std::string() : key.substr(dot + 1);
        if (kind == "namespace") {
            const std::string prefix = target;
            // A "Namespace" key without a dot has an empty target and fails here. The URI is taken
            // through LocatorText, the same reading the locators' texts get.
            bool ok = !prefix.empty() && (IsAsciiLetter(prefix[0]) || prefix[0] == '_');
            for (char c : prefix) {
                ok = ok && (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-' || c == '.');
            }
            if (!ok) {
                problem(key,
                        "a namespace prefix begins with a letter or _ and holds letters, digits, _, - and .");
            } else if (value.empty()) {
                problem(key, "the namespace's URI is empty");
            } else {
                layout.Namespaces.emplace_back(prefix, LocatorText(value));
            }
            continue;
        }
        const bool known =
            kind == "scale" || kind == "offset" || kind == "decimalcomma" || kind == "low" || kind == "high";
        // This covers unknown kinds as well as a known kind given with no name, such as "Scale=2".
        if (!known || target.empty()) {
            problem(key,
                    "not a key of a layout (Tture0, OnOff0, Fresh, Reading.<Name>, Low.<Name>, High.<Name>, "
                    "Scale.<Name>, Offset.<Name>, DecimalComma.<Name>, Namespace.<prefix>)");
            continue;
        }
        const auto rule = rules.find(LowerAscii(target));
        const bool band = kind == "low" || kind == "high";
        // Fresh never has a rule, so without this check it would get the less helpful "there is
        // no" message below.
        if (LowerAscii(target) == "fresh") {
            problem(key, "Fresh is a text, not a number");
            continue;
        }
        if (band && (LowerAscii(target) == "tture0" || LowerAscii(target) == "onoff0")) {
            problem(
                key,
                "Tture0 and OnOff0 keep their own alarms (the trigger temperature, the OnOff0 limit); a band "
                "is for a Reading.<Name>");
            continue;
        }
        if (rule == rules.end()) {
            // The message names the key that would be needed: "Tture0=" for the fixed names,
            // "Reading.<Name>=" for any other name.
            problem(key, "there is no " +
                             (LowerAscii(target) == "tture0" || LowerAscii(target) == "onoff0"
                                  ? target + "="
                                  : "Reading." + target + "=") +
                             " in this layout");
            continue;
        }
        // An entry is made only once the target is known to be in rules, which the final loop
        // relies on. A bad value below leaves its field unset, so the default applies.
        Options& o = options[LowerAscii(target)];
        if (kind == "decimalcomma") {
            // An unreadable value leaves Comma empty, so the final loop uses false.
            o.Comma = Flag(value);
            if (!o.Comma) {
                problem(key, Shown(value) + " is not 1 or 0 (yes or no, true or false)");
            }
            continue;
        }
        const FloatResult f = StrToFloatStrict(value);
        // Infinite and NaN values are refused as well as text that does not read as a number.
        if (!f.Ok() || !std::isfinite(f.Value)) {
            problem(key, Shown(value) + " is not a number (written with a full stop, as in 0.1)");
            continue;
        }
        if (kind == "scale") {
            // Only exactly 0 is refused; a tiny scale such as 1e-300 passes.
            if (f.Value == 0) {
                problem(key, "a scale of 0 would make every reading the same");
                continue;
            }
            o.Scale = f.Value;
        } else if (kind == "offset") {
            o.Offset = f.Value;
        } else if (kind == "low") {
            o.Low = f.Value;
        } else {
            o.High = f.Value;
        }
    }

    // Each rule with at least one option gets all three number fields, with 1, 0 and false for
    // those not given, which equal NumberRule's own defaults. A band keeps whichever ends were
    // given, and Low equal to High is allowed. With Low 30 and High 10 the problem is filed under
    // "Low.<Name>" and neither end is kept, although the scale, offset and comma stay.
    for (auto& [lower, o] : options) {
        // Cannot add an entry: every key in options was found in rules before its entry was made.
        ReadingRule& r = *rules[lower];
        r.Number.Scale = o.Scale.value_or(1);
        r.Number.Offset = o.Offset.value_or(0);
        r.Number.DecimalComma = o.Comma.value_or(false);
        if (o.Low && o.High && *o.Low > *o.High) {
            problem("Low." + r.Name, "the band's low end " + FormatGeneral(*o.Low) +
                                         " is above its high end " + FormatGeneral(*o.High) +
                                         "; neither is used");
            continue;
        }
        r.Low = o.Low;
        r.High = o.High;
    }
    // A missing Tture0 is only reported; the layout is still returned, with the problems found.
    if (!layout.Tture0) {
        out.Problems.push_back(where + "Tture0= is missing: the layout reads no temperature");
    }
    return out;
}

} // namespace kel
