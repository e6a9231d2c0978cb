#pragma once
// Number conversions shared by the monitor, the fetch and the settings file.
// All texts are 8-bit strings; positions reported to callers are 1-based.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct IntResult {
    int32_t Value = 0; // on failure: the digits accumulated before the bad character, without sign
    int ErrorPos = 0;  // 0 on success, else the 1-based position of the first unusable character
    bool Ok() const { return ErrorPos == 0; }
};

// Strict integer conversion: leading spaces (space only), one optional sign, then decimal
// digits or hex introduced by "$", "x", "X", "0x", "0X"; nothing may follow. Decimal range
// is the signed 32-bit range; up to eight hex digits fill the 32 bits.
IntResult StrToIntStrict(std::string_view text);

struct FloatResult {
    double Value = 0; // on failure: the digits accumulated as a plain integer, no scaling, no sign
    int ErrorPos = 0;
    bool Ok() const { return ErrorPos == 0; }
};

// Strict decimal conversion: leading spaces, optional sign, digits with an optional full stop
// (either side may be empty), optional exponent "E"/"e" with optional sign and at least one digit.
FloatResult StrToFloatStrict(std::string_view text);

// General number format: at most 15 significant digits rounded half-up, trailing zeros dropped,
// exponent form ("1E20", "1E-5") above 15 integer digits or below 0.0001 in magnitude.
std::string FormatGeneral(double value, char decimalSeparator = '.');

// Plain decimal with a leading "-" when negative.
std::string IntToStr(int64_t value);

// The message of an error box: a full stop is added when the last character sorts above ".".
std::string WithFullStop(std::string message);

} // namespace kel
