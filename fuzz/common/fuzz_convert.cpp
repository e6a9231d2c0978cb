// Strict number conversions and the general number format over arbitrary bytes: nothing may
// crash, error positions stay inside the text, and successful results round-trip.
#include "common/Convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The decimal text as IntToStr writes it, or "" when the text is not spaces, an optional sign
// and decimal digits.
std::string CanonicalDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view digits = text.substr(i);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {};
    }
    const size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos) {
        return std::string(1, '0');
    }
    std::string out;
    if (negative) {
        out.push_back('-');
    }
    out.append(digits.substr(firstNonZero));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int limit = static_cast<int>(size) + 1;

    const kel::IntResult i = kel::StrToIntStrict(text);
    Require(i.ErrorPos >= 0 && i.ErrorPos <= limit);
    if (i.Ok()) {
        const std::string written = kel::IntToStr(i.Value);
        const kel::IntResult again = kel::StrToIntStrict(written);
        Require(again.Ok() && again.Value == i.Value);
        const std::string canonical = CanonicalDecimal(text);
        Require(canonical.empty() || written == canonical);
    }

    const kel::FloatResult f = kel::StrToFloatStrict(text);
    Require(f.ErrorPos >= 0 && f.ErrorPos <= limit);
    if (f.Ok()) {
        Require(std::isfinite(f.Value));
        // Fifteen significant digits read back within the rounding of the fifteenth digit.
        // (The largest doubles round up past the double range and cannot be read back.)
        const kel::FloatResult back = kel::StrToFloatStrict(kel::FormatGeneral(f.Value));
        if (std::fabs(f.Value) > 1.79769313486231e308) {
            return 0;
        }
        Require(back.Ok());
        Require(std::fabs(back.Value - f.Value) <= std::fabs(f.Value) * 1e-14 || std::fabs(f.Value) < 1e-300);
    }

    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        const std::string shown = kel::FormatGeneral(d, ',');
        Require(!shown.empty() && shown.size() <= 24);
        Require(shown.find('.') == std::string::npos);
    }

    const std::string message = kel::WithFullStop(std::string(text));
    Require(message.size() == size || message.size() == size + 1);
    return 0;
}
