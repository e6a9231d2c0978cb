// Any bytes as a locator, a Content-Type and a page: reading must neither crash nor break the
// reader's promises (a text found is not empty and not longer than the bound; nothing found
// always says why), the JSON reader must agree with itself, and every locator the pick proposes
// must read back the text it was proposed for.
//
// The input: the locator up to the first LF, the Content-Type up to the second, the page after.
#include "layouts/JsonReader.h"
#include "layouts/ReadLayout.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckFound(const kel::Found& f, const kel::ReadLimits& limits) {
    if (f.Ok) {
        Require(!f.Text.empty());
        Require(f.Text.size() <= limits.TextBytes);
        Require(f.Why.empty());
    } else {
        Require(!f.Why.empty());
        Require(f.Why.find('\n') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t a = in.find('\n');
    const std::size_t b = a == std::string_view::npos ? a : in.find('\n', a + 1);
    const std::string_view locatorText = in.substr(0, a);
    const std::string_view type =
        a == std::string_view::npos ? std::string_view() : in.substr(a + 1, b - a - 1);
    const std::string page(b == std::string_view::npos ? std::string_view() : in.substr(b + 1));

    kel::ReadLimits limits;
    limits.StructuredBytes = 64 * 1024;
    limits.PatternMilliseconds = 200;
    limits.XPathOperations = 2'000'000;
    limits.TextBytes = 512;
    kel::LayoutPage view(page, type, limits);
    const kel::Locator located = kel::ParseLocator(locatorText);
    Require(located.Valid() == located.Error.empty());
    CheckFound(view.Find(located), limits);
    // one locator of each kind on the same page, which is parsed once for all of them
    for (const char* l : {"line:3:2-9", "line:1:word2", "regex:([0-9]+(?:[.,][0-9]+)?)", "xpath://td[2]",
                          "xpath:string(//@value)", "json:/a/0", "json:"}) {
        CheckFound(view.Find(kel::ParseLocator(l)), limits);
    }

    // A layout of these locators: its readings keep the specified meanings.
    const kel::LayoutParse layout = kel::ParseLayout(
        "Fuzz",
        {{"Tture0", std::string(locatorText)}, {"OnOff0", "regex:(\\d+)"}, {"Reading.X", "json:/a/0"}});
    const kel::LayoutReading r = kel::ReadLayout(view, layout.Value);
    Require(r.Tture0.Found || r.Tture0.Value == kel::NoReading);
    Require(r.OnOff0.Found ? (!r.OnOff0.Converted || r.OnOff0.Value == static_cast<int32_t>(r.OnOff0.Value))
                           : r.OnOff0.Value == kel::NotAWholeNumber);

    // The JSON reader: the pointer to a value it finds leads to a value (the same one unless a
    // repeated name comes first).
    std::vector<std::string> tokens;
    if (!page.empty() && kel::JsonPointerAt(page, page.size() / 2, page.size() / 2 + 1, tokens)) {
        const kel::JsonRead again = kel::ReadJson(page, {tokens});
        Require(again.Found.size() == 1 && again.Found[0].Ok);
        Require(again.Found[0].Begin < again.Found[0].End && again.Found[0].End <= page.size());
    }

    // The pick: every proposal reads a text back on a page prepared afresh.
    if (!page.empty()) {
        const std::size_t from =
            static_cast<unsigned char>(locatorText.empty() ? 0 : locatorText[0]) % page.size();
        const std::size_t to = from + 1 + (locatorText.size() % 8);
        const kel::PickResult pick = view.Pick(from, to);
        Require(pick.Locators.empty() != pick.Why.empty());
        kel::LayoutPage fresh(page, type, limits);
        for (const std::string& l : pick.Locators) {
            Require(fresh.Find(kel::ParseLocator(l)).Ok);
        }
    }
    return 0;
}
