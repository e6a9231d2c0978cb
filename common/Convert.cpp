#include "common/Convert.h"

#include "common/Text.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace kel {

namespace {

// The 1-based position of index i, clamped so that a hostile multi-gigabyte text cannot wrap it.
int PosOf(size_t i) {
    return i >= 0x7FFFFFFE ? 0x7FFFFFFF : static_cast<int>(i + 1);
}

// Converts a text already checked against the decimal syntax, independently of the process locale.
double CLocaleStrtod(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// Both conversions open alike: spaces (the space character only), then one optional sign.
// Returns the position after them.
size_t SkipBlanksAndSign(std::string_view text, bool& negative) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

// A syntax fault is reported at its own position even when the digits before it were already
// out of range; out of range alone is reported at the length plus one. On failure the value is
// the magnitude accumulated from the digits as far as they fit the range (the digit that would
// overflow and all after it are not added), taken as 32 bits.
IntResult StrToIntStrict(std::string_view text) {
    IntResult r;
    const size_t n = text.size();
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);
    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) {
        r.ErrorPos = PosOf(n);
        return r;
    }

    uint32_t magnitude = 0;
    bool outOfRange = false;
    if (hex) {
        // Leading zeros do not count against the eight digits, as they do not for decimals.
        for (; i < n; ++i) {
            const int d = HexDigitValue(text[i]);
            if (d < 0) {
                break;
            }
            if (outOfRange || magnitude > 0x0FFFFFFFu) {
                outOfRange = true;
            } else {
                magnitude = magnitude * 16 + static_cast<uint32_t>(d);
            }
        }
    } else {
        const uint32_t limit = negative ? 2147483648u : 2147483647u;
        for (; i < n && IsAsciiDigit(text[i]); ++i) {
            const uint32_t d = static_cast<uint32_t>(text[i] - '0');
            if (outOfRange || magnitude > (limit - d) / 10) {
                outOfRange = true;
            } else {
                magnitude = magnitude * 10 + d;
            }
        }
    }

    if (i < n) {
        // A leading character that is not a digit leaves nothing accumulated.
        r.ErrorPos = PosOf(i);
        r.Value = static_cast<int32_t>(magnitude);
        return r;
    }
    if (outOfRange) {
        r.ErrorPos = PosOf(n);
        r.Value = static_cast<int32_t>(magnitude);
        return r;
    }
    // Negating in unsigned arithmetic gives -2147483648 and the hex forms their 32-bit values.
    r.Value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return r;
}

// On failure the value is the digits of the number part (before any exponent) as a plain
// integer. A finite text whose value overflows a double fails at the length plus one.
FloatResult StrToFloatStrict(std::string_view text) {
    FloatResult r;
    const size_t n = text.size();
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);

    std::string clean; // the unsigned number in the form strtod reads in the "C" locale
    double digitsValue = 0;
    int digitCount = 0;
    auto takeDigits = [&] {
        for (; i < n && IsAsciiDigit(text[i]); ++i) {
            digitsValue = digitsValue * 10 + (text[i] - '0');
            clean.push_back(text[i]);
            ++digitCount;
        }
    };
    auto fail = [&](size_t at) {
        r.ErrorPos = PosOf(at);
        r.Value = digitsValue;
        return r;
    };

    takeDigits();
    if (i < n && text[i] == '.') {
        clean.push_back('.');
        ++i;
        takeDigits();
    }
    if (digitCount == 0) {
        return fail(i);
    }
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        clean.push_back('e');
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            clean.push_back(text[i]);
            ++i;
        }
        if (i >= n || !IsAsciiDigit(text[i])) {
            return fail(i);
        }
        for (; i < n && IsAsciiDigit(text[i]); ++i) {
            clean.push_back(text[i]);
        }
    }
    if (i < n) {
        return fail(i);
    }
    const double value = CLocaleStrtod(clean);
    if (std::isinf(value)) {
        return fail(n);
    }
    r.Value = negative ? -value : value;
    return r;
}

// Rounds half-up on the exact decimal expansion of the double. Infinities and NaN show as "INF",
// "-INF" and "NAN".
std::string FormatGeneral(double value, char decimalSeparator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0) {
        return "0";
    }
    constexpr int Precision = 15;
    const double magnitude = std::fabs(value);

    // glibc prints the exact expansion rounded at the last requested digit; 40 digits decide
    // digit 16 unless the digits after it print as a tie, then the full expansion is taken.
    char buf[900];
    std::snprintf(buf, sizeof buf, "%.40e", magnitude);
    bool tie = buf[Precision + 1] == '5';
    for (int k = Precision + 2; k <= 41 && tie; ++k) {
        tie = buf[k] == '0';
    }
    if (tie) {
        std::snprintf(buf, sizeof buf, "%.780e", magnitude);
    }
    // buf: d.ddd...e[+-]xx; gather the digits without the point.
    std::string digits;
    digits.push_back(buf[0]);
    const char* p = buf + 2;
    while (*p != 'e') {
        digits.push_back(*p++);
    }
    int exponent = std::atoi(p + 1);

    const bool roundUp = digits[Precision] >= '5';
    digits.resize(Precision);
    if (roundUp) {
        int k = Precision - 1;
        while (k >= 0 && digits[k] == '9') {
            digits[k] = '0';
            --k;
        }
        if (k >= 0) {
            ++digits[k];
        } else {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string out;
    if (value < 0) {
        out.push_back('-');
    }
    const int count = static_cast<int>(digits.size());
    if (exponent >= Precision || exponent < -4) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back(decimalSeparator);
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('E');
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        if (count <= exponent + 1) {
            out += digits;
            out.append(static_cast<size_t>(exponent + 1 - count), '0');
        } else {
            out.append(digits, 0, static_cast<size_t>(exponent + 1));
            out.push_back(decimalSeparator);
            out.append(digits, static_cast<size_t>(exponent + 1), std::string::npos);
        }
    } else {
        out.push_back('0');
        out.push_back(decimalSeparator);
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

bool StrToInt64Exact(std::string_view text, int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty()) {
        return false;
    }
    // The magnitude in unsigned arithmetic, so that the smallest value reads as well.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (char c : digits) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + d;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message.push_back('.');
    }
    return message;
}

} // namespace kel
