#pragma once
// A layout read on a page: per reading the text found, the number it converts to, and why
// nothing was found.
//
// Numbers convert as the specified readings do (common/Convert.h), after the text's blanks at
// both ends are cut and, with DecimalComma, its commas taken for full stops:
// - Tture0 and the further readings by the strict decimal conversion. A text that is not a number
//   leaves Converted false and Value as the conversion leaves it (as the specified temperature
//   does); a reading that was not found has the Value -999.
// - OnOff0 by the strict integer conversion: a text that is not a whole number gives -998; a
//   layout without OnOff0= reads "99", as the Tessary page does.
// - A number found as -999 or -998 keeps its meaning: neither scale nor offset touches it.
// - Otherwise Value = number x Scale + Offset (OnOff0 rounded to the nearest whole number; one
//   that leaves the 32-bit range gives -998).

#include "layouts/Layout.h"
#include "layouts/LayoutPage.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel {

inline constexpr double NoReading = -999;
inline constexpr double NotAWholeNumber = -998;

struct ReadingValue {
    std::string Name;
    bool Found = false;
    std::string Text;   // the text found, in the code page
    std::string Source; // what it was cut from (the whole line for a line locator)
    bool Converted = false;
    double Value = NoReading;
    std::string Why; // not found: why; found but not a number: why not
};

struct LayoutReading {
    ReadingValue Tture0;
    ReadingValue OnOff0;
    std::vector<ReadingValue> Readings; // the layout's further readings, in its order
    bool FreshFound = false;
    std::string FreshText; // the Fresh locator's text, else the readings' sources joined by " | "
    std::string FreshWhy;
    PageKind Kind = PageKind::Text;
    std::vector<std::string> Notes; // how the page was read (see LayoutPage::Notes)

    // Every reading was found (the check can be evaluated).
    bool AllFound() const;
};

// The number a text found converts to by the rule (integer: OnOff0's conversion).
ReadingValue ConvertReading(const ReadingRule& rule, const Found& found, bool integer);

// Reads every locator of the layout on the page prepared once (see LayoutPage).
LayoutReading ReadLayout(LayoutPage& page, const Layout& layout);
LayoutReading ReadLayout(std::string_view page, std::string_view contentType, const Layout& layout,
                         const ReadLimits& limits = {});

} // namespace kel
