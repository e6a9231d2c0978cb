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
// Examples: "" (0, 1), "-" (0, 2), "$" (0, 2), "0x" (0, 3), "12 " (12, 3), "-1x" (1, 3),
// "$80000000" -2147483648, "-$10" -16. Leading zeros never count against the range, and a
// negated hex value wraps in 32 bits ("-$FFFFFFFF" is 1). Out of range fails at the length plus
// one unless a bad character comes first (that position wins); the value left is what the
// digits made before the one that would leave the range: "2147483648" gives 214748364 at 11,
// "$100000000" gives $10000000 at 11.
IntResult StrToIntStrict(std::string_view text);

struct FloatResult {
    double Value = 0; // on failure: the digits accumulated as a plain integer, no scaling, no sign
    int ErrorPos = 0;
    bool Ok() const { return ErrorPos == 0; }
};

// Strict decimal conversion: leading spaces, optional sign, digits with an optional full stop
// (either side may be empty), optional exponent "E"/"e" with optional sign and at least one digit.
// At least one digit is needed before the exponent: "" fails at 1, "." at 2. The result is the
// correctly rounded double whatever the locale. The value left on failure counts the digits
// before the exponent only ("23.5x" 235, "12.34e5x" 1234). A number beyond the double range
// fails at the length plus one; a tiny one reads as the nearest double, down to 0.
FloatResult StrToFloatStrict(std::string_view text);

// General number format: at most 15 significant digits rounded half-up, trailing zeros dropped,
// exponent form ("1E20", "1E-5") above 15 integer digits or below 0.0001 in magnitude.
// Halves round away from zero on the exact binary value: 2.675 (stored as 2.67499999999999982...)
// shows as "2.675", 0.1 + 0.2 as "0.3". Zero and negative zero show as "0"; infinities and NaN
// as "INF", "-INF" and "NAN".
std::string FormatGeneral(double value, char decimalSeparator = '.');

// Plain decimal with a leading "-" when negative (the smallest int64 included).
std::string IntToStr(int64_t value);

// The reverse of IntToStr for the program's own files: one optional "-", then one or more decimal
// digits and nothing else (no blanks, no "+", no hex), within the 64-bit range. False (value left
// alone) for anything else.
bool StrToInt64Exact(std::string_view text, int64_t& value);

// The message of an error box: a full stop is added when the last character sorts above "."
// (bytes compared unsigned, so bytes above 127 get one); an empty message stays empty.
std::string WithFullStop(std::string message);

} // namespace kel
