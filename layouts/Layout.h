#pragma once
// A page layout of the operator's own: where each reading stands on the page and how its text
// becomes a number, read from the key/value lines of a section "[KelvaneLayout <name>]".
//
// Keys (names without regard to letter case, as the settings file reads them):
//   Tture0=<locator>           the temperature (required)
//   OnOff0=<locator>           the OnOff0 count; without it the count reads "99", as the Tessary page does
//   Fresh=<locator>            the text whose repetition counts as the same data seen; without it, the
//                              texts the readings were cut from
//   Reading.<Name>=<locator>   a further reading; Low.<Name>= and High.<Name>= its band (each optional)
//   Scale.<Name>=, Offset.<Name>=   the number found times Scale plus Offset (Name: Tture0, OnOff0 or a
//                              reading's name), e.g. Scale 0.1 for tenths of a degree, Scale
//                              0.5555555555555556 and Offset -17.77777777777778 for Fahrenheit to Celsius
//   DecimalComma.<Name>=1      the text's comma is its decimal separator (1/0, yes/no, true/false)
//   Namespace.<prefix>=<uri>   an XML namespace prefix for the XPath locators
// A reading's name: a letter, then letters, digits, "_" or "-", at most 40 characters.
// The locators: layouts/Locator.h.

#include "layouts/Locator.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

// How a reading's text becomes its number.
struct NumberRule {
    double Scale = 1;
    double Offset = 0;
    bool DecimalComma = false;
};

struct ReadingRule {
    std::string Name; // "Tture0", "OnOff0", or the name after "Reading."
    Locator Where;
    NumberRule Number;
    std::optional<double> Low; // further readings only
    std::optional<double> High;
};

struct Layout {
    std::string Name;
    std::optional<ReadingRule> Tture0;
    std::optional<ReadingRule> OnOff0;
    std::optional<Locator> Fresh;
    std::vector<ReadingRule> Readings;                           // in the order of their keys
    std::vector<std::pair<std::string, std::string>> Namespaces; // prefix, URI
};

struct LayoutParse {
    Layout Value;
    // One line per key that cannot be used ("[KelvaneLayout Plant] Tture0: the pattern does not
    // compile: ..."). A locator that cannot be used stays in the layout with its Error, so that
    // its reading finds nothing and says why; a bad option or band is left out.
    std::vector<std::string> Problems;
};

inline constexpr std::string_view LayoutSectionPrefix = "KelvaneLayout ";
inline constexpr std::size_t MaxReadingsPerLayout = 32;

// The layout's name when the section's name is "KelvaneLayout <name>" (the prefix read without
// regard to letter case, the name trimmed), else nothing.
std::optional<std::string> LayoutNameOfSection(std::string_view sectionName);

// A layout from its section's key/value pairs in file order (keys and values trimmed, as the
// settings file gives them). A key given twice: the last one counts, as the settings file reads it.
LayoutParse ParseLayout(std::string_view name, const std::vector<std::pair<std::string, std::string>>& keys);

} // namespace kel
