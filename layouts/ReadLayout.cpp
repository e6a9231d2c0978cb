/*
 * Reads a layout's readings off a page and converts their texts to numbers. ReadLayout gathers
 * every locator, lets the page prepare once for all of them, then finds Tture0, OnOff0, each
 * further reading and Fresh in that order, converting each through ConvertReading. The sources of
 * found readings are collected to stand in for Fresh when the layout has none. The string overload
 * builds a LayoutPage for the call and delegates.
 */
#include "layouts/ReadLayout.h"

#include "common/Convert.h"
#include "common/Text.h"

#include <cmath>
#include <cstdint>

namespace kel {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + EscapeForLog(text, 60) + "\"";
}

} // namespace

// Fresh is not part of the check, and with no further readings only Tture0 and OnOff0 count.
bool LayoutReading::AllFound() const {
    if (!Tture0.Found || !OnOff0.Found) {
        return false;
    }
    for (const ReadingValue& r : Readings) {
        if (!r.Found) {
            return false;
        }
    }
    return true;
}

ReadingValue ConvertReading(const ReadingRule& rule, const Found& found, bool integer) {
    ReadingValue v;
    v.Name = rule.Name;
    if (!found.Ok) {
        v.Why = found.Why;
        v.Value = NoReading;
        return v;
    }
    v.Found = true;
    v.Text = found.Text;
    v.Source = found.Source;
    // Example: " 21,5 " with DecimalComma becomes "21.5". Every comma is replaced, not only the
    // first.
    std::string t = Trim(found.Text);
    if (rule.Number.DecimalComma) {
        for (char& c : t) {
            if (c == ',') {
                c = '.';
            }
        }
    }
    const bool scaled = rule.Number.Scale != 1 || rule.Number.Offset != 0;
    if (integer) {
        const IntResult i = StrToIntStrict(t);
        if (!i.Ok()) {
            v.Value = NotAWholeNumber;
            v.Why = Quoted(found.Text) + " is not a whole number (at position " + std::to_string(i.ErrorPos) +
                    ")";
            return v;
        }
        v.Converted = true;
        v.Value = i.Value;
        // A text that itself reads -999 or -998 passes through unscaled, so it keeps its meaning.
        if (i.Value == NoReading || i.Value == NotAWholeNumber || !scaled) {
            return v;
        }
        // Example: "3" with Scale 2.5 and Offset 0 gives 7.5, rounded to 8. The negated range test
        // also catches NaN.
        const double x = std::round(static_cast<double>(i.Value) * rule.Number.Scale + rule.Number.Offset);
        if (!(x >= INT32_MIN && x <= INT32_MAX)) {
            v.Converted = false;
            v.Value = NotAWholeNumber;
            v.Why = Quoted(found.Text) + " scaled leaves the range of a whole number";
            return v;
        }
        v.Value = x;
        return v;
    }
    const FloatResult f = StrToFloatStrict(t);
    if (!f.Ok()) {
        // The value the failed conversion left is kept, not replaced by a marker.
        v.Value = f.Value;
        v.Why = Quoted(found.Text) + " is not a number (at position " + std::to_string(f.ErrorPos) + ")";
        return v;
    }
    v.Converted = true;
    v.Value = f.Value;
    if (f.Value == NoReading || f.Value == NotAWholeNumber || !scaled) {
        return v;
    }
    // Example: "20" with Scale 1.8 and Offset 32 gives 68.
    const double x = f.Value * rule.Number.Scale + rule.Number.Offset;
    // On overflow Value keeps the unscaled number and Converted is cleared.
    if (!std::isfinite(x)) {
        v.Converted = false;
        v.Why = Quoted(found.Text) + " scaled leaves the range of a number";
        return v;
    }
    v.Value = x;
    return v;
}

LayoutReading ReadLayout(LayoutPage& page, const Layout& layout) {
    LayoutReading out;
    out.Kind = page.Kind();
    // Namespaces are set and every locator passed to Prepare before any Find; the pointers point
    // into layout, which must outlive the call.
    page.SetNamespaces(layout.Namespaces);
    std::vector<const Locator*> all;
    if (layout.Tture0) {
        all.push_back(&layout.Tture0->Where);
    }
    if (layout.OnOff0) {
        all.push_back(&layout.OnOff0->Where);
    }
    if (layout.Fresh) {
        all.push_back(&*layout.Fresh);
    }
    for (const ReadingRule& r : layout.Readings) {
        all.push_back(&r.Where);
    }
    page.Prepare(all);

    std::vector<std::string> sources;
    // Only a repeat of the last source is skipped, so two readings in a row from the same line add
    // it once.
    auto note = [&](const ReadingValue& v) {
        if (v.Found && (sources.empty() || sources.back() != v.Source)) {
            sources.push_back(v.Source);
        }
    };
    if (layout.Tture0) {
        out.Tture0 = ConvertReading(*layout.Tture0, page.Find(layout.Tture0->Where), false);
        note(out.Tture0);
    } else {
        out.Tture0.Name = "Tture0";
        out.Tture0.Why = "the layout has no Tture0=";
    }
    if (layout.OnOff0) {
        out.OnOff0 = ConvertReading(*layout.OnOff0, page.Find(layout.OnOff0->Where), true);
        // An OnOff0 that is not found reads -998 rather than -999.
        if (!out.OnOff0.Found) {
            out.OnOff0.Value = NotAWholeNumber;
        }
        note(out.OnOff0);
    } else {
        out.OnOff0.Name = "OnOff0";
        out.OnOff0.Found = true;
        out.OnOff0.Converted = true;
        out.OnOff0.Text = "99";
        out.OnOff0.Value = 99;
    }
    for (const ReadingRule& r : layout.Readings) {
        out.Readings.push_back(ConvertReading(r, page.Find(r.Where), false));
        note(out.Readings.back());
    }
    if (layout.Fresh) {
        const Found f = page.Find(*layout.Fresh);
        out.FreshFound = f.Ok;
        out.FreshText = f.Text;
        out.FreshWhy = f.Why;
    } else if (!sources.empty()) {
        out.FreshFound = true;
        for (const std::string& s : sources) {
            out.FreshText += (out.FreshText.empty() ? "" : " | ") + s;
        }
    } else {
        out.FreshWhy = "no reading was found";
    }
    out.Notes = page.Notes();
    return out;
}

LayoutReading ReadLayout(std::string_view page, std::string_view contentType, const Layout& layout,
                         const ReadLimits& limits) {
    LayoutPage p(page, contentType, limits);
    return ReadLayout(p, layout);
}

} // namespace kel
