/*
 * Table tests for the number and text helpers in Convert.h: strict 32-bit and float parsing,
 * general float formatting, 64-bit integer writing and exact reading, and the full-stop helper.
 * Each test runs an array of named rows through one function under SCOPED_TRACE, so a failing row
 * reports its Name. The results are compared field by field with EXPECT_EQ. The parse tables fix
 * both the results on success and what is left after a failure: the partial value and the error
 * position. The process locale is the only state shared between tests, and IgnoresNumericLocale
 * puts it back.
 */
#include "common/Convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kel {
namespace {

struct IntCase {
    const char* Name;
    std::string Text;
    int32_t Value;
    // ErrorPos is 0 on success. Otherwise it is the 1-based position of the first offending
    // character, or one past the end when the text ends too soon or the value is out of range: "12
    // " gives 3 (the blank), "0x" gives 3 and "2147483648" gives 11.
    int ErrorPos;
};

// Catches wrong syntax acceptance, wrong error positions, lost partial values on failure and
// wrong handling of the 32-bit limits in decimal and hexadecimal.
TEST(StrToIntStrict, Table) {
    // On failure, Value holds the digits read so far without the sign. "-1x" leaves 1, and
    // "2147483648" stops at 214748364 because appending the 8 would pass the 32-bit limit. Hex
    // takes up to eight significant digits as raw 32 bits, so "$FFFFFFFF" is -1 and negating it
    // gives 1, while a ninth significant digit fails and keeps the first eight.
    const IntCase cases[] = {
        {"plain decimal", "123", 123, 0},
        {"zero", "0", 0, 0},
        {"plus sign", "+7", 7, 0},
        {"minus sign", "-42", -42, 0},
        {"leading spaces", "   7", 7, 0},
        {"leading zeros do not overflow", "0000000000012", 12, 0},
        {"largest", "2147483647", 2147483647, 0},
        {"smallest", "-2147483648", std::numeric_limits<int32_t>::min(), 0},
        {"dollar hex", "$1F", 31, 0},
        {"x hex lower digits", "x1f", 31, 0},
        {"X hex", "X10", 16, 0},
        {"0x hex", "0x10", 16, 0},
        {"0X hex", "0XfF", 255, 0},
        {"negative hex", "-$10", -16, 0},
        {"hex largest positive", "$7FFFFFFF", 2147483647, 0},
        {"eight hex digits from 8", "$80000000", std::numeric_limits<int32_t>::min(), 0},
        {"eight hex digits all F", "$FFFFFFFF", -1, 0},
        {"negated all-ones hex wraps to 1", "-$FFFFFFFF", 1, 0},
        {"negated 80000000 hex stays smallest", "-$80000000", std::numeric_limits<int32_t>::min(), 0},
        {"hex leading zeros beyond eight digits", "$000000001", 1, 0},
        // failures
        {"empty", "", 0, 1},
        {"spaces only", "   ", 0, 4},
        {"leading tab", "\t7", 0, 1},
        {"trailing blank", "12 ", 12, 3},
        {"full stop", "1.5", 1, 2},
        {"minus then x", "-1x", 1, 3},
        {"letters", "abc", 0, 1},
        {"minus only", "-", 0, 2},
        {"plus only", "+", 0, 2},
        {"two signs", "+-1", 0, 2},
        {"blank after sign", "- 1", 0, 2},
        {"dollar only", "$", 0, 2},
        {"x only", "x", 0, 2},
        {"0x only", "0x", 0, 3},
        {"minus 0x only", "-0x", 0, 4},
        {"hex bad digit", "$1G", 1, 3},
        {"blank after dollar", "$ 1", 0, 2},
        {"x after two zeros", "00x1", 0, 3},
        {"decimal one above largest", "2147483648", 214748364, 11},
        {"decimal one below smallest", "-2147483649", 214748364, 12},
        {"far out of range keeps the digits that fit", "99999999999", 999999999, 12},
        {"syntax fault wins over range", "99999999999x", 999999999, 12},
        {"smallest then bad char gives its 32 bits", "-2147483648x", std::numeric_limits<int32_t>::min(), 12},
        {"nine hex digits", "$100000000", 0x10000000, 11},
        {"nine hex digits with 0x", "0x123456789", 0x12345678, 12},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const IntResult r = StrToIntStrict(c.Text);
        EXPECT_EQ(c.Value, r.Value);
        EXPECT_EQ(c.ErrorPos, r.ErrorPos);
        // Checking Ok() against a zero ErrorPos keeps the two ways of reporting success from
        // drifting apart.
        EXPECT_EQ(c.ErrorPos == 0, r.Ok());
    }
}

struct FloatCase {
    const char* Name;
    std::string Text;
    double Value;
    // Positions follow the same rule as IntCase. On failure, Value holds the mantissa digits read
    // so far as one integer, with the point and sign dropped: "23.5x" leaves 235 at position 5,
    // and "12.34e5x" leaves 1234.
    int ErrorPos;
};

// Catches inexact conversions of ordinary readings, wrong acceptance of the decimal syntax and
// wrong partial values or positions on failure.
TEST(StrToFloatStrict, Table) {
    // Expected values are double literals compared with EXPECT_EQ, so each success row demands the
    // correctly rounded double; "0.1" must give exactly the compiler's 0.1. "1e-400" is accepted
    // as 0, but "1e400" fails at position 6, one past its end.
    const FloatCase cases[] = {
        {"fraction", "21.5", 21.5, 0},
        {"one tenth exact", "0.1", 0.1, 0},
        {"forty and a half", "40.5", 40.5, 0},
        {"negative integer", "-999", -999, 0},
        {"plus sign", "+3", 3, 0},
        {"leading spaces", "   2.5", 2.5, 0},
        {"empty fraction", "5.", 5, 0},
        {"empty integer part", ".5", 0.5, 0},
        {"exponent", "1e3", 1000, 0},
        {"exponent with plus", "1E+3", 1000, 0},
        {"negative exponent", "2.5e-3", 0.0025, 0},
        {"point then exponent", "5.e1", 50, 0},
        {"many digits round correctly", "3.14159265358979323846264338", 3.14159265358979323846264338, 0},
        {"long integer", "123456789012345678901234567890", 123456789012345678901234567890.0, 0},
        {"underflow to zero", "1e-400", 0, 0},
        // failures
        {"empty", "", 0, 1},
        {"spaces only", "  ", 0, 3},
        {"full stop only", ".", 0, 2},
        {"minus only", "-", 0, 2},
        {"leading tab", "\t1", 0, 1},
        {"trailing blank", "1 ", 1, 2},
        {"bad char after fraction", "23.5x", 235, 5},
        {"bad char after negative", "-4x", 4, 3},
        {"second full stop", "1.2.3", 12, 4},
        {"letters", "abc", 0, 1},
        {"comma is not a point", "1,5", 1, 2},
        {"exponent without digits", "1e", 1, 3},
        {"exponent sign without digits", "1e+", 1, 4},
        {"exponent with letter", "1ex", 1, 3},
        {"exponent without mantissa digits", ".e5", 0, 2},
        {"bad char after exponent keeps mantissa digits", "12.34e5x", 1234, 8},
        {"hex is not a decimal", "0x10", 0, 2},
        {"infinity word", "inf", 0, 1},
        {"overflow", "1e400", 1, 6},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const FloatResult r = StrToFloatStrict(c.Text);
        EXPECT_EQ(c.Value, r.Value);
        // Unlike the integer table, this loop checks only the value and the position, not Ok().
        EXPECT_EQ(c.ErrorPos, r.ErrorPos);
    }
}

// Catches a conversion that follows the process locale (a comma locale would read "21.5" as 21).
TEST(StrToFloatStrict, IgnoresNumericLocale) {
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // Both locales write a decimal comma. The second is tried only when the first is not
    // installed, and a failed setlocale leaves the current locale unchanged.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const FloatResult r = StrToFloatStrict("21.5");
    // The locale is restored before the checks, so the other tests in the same process keep the
    // original locale even when these checks fail.
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_EQ(0, r.ErrorPos);
    EXPECT_EQ(21.5, r.Value);
}

struct FormatCase {
    const char* Name;
    double Value;
    char Separator;
    // Separator is the character written in place of the decimal point; rows with integer values
    // never show it.
    std::string Expected;
};

// Catches wrong rounding (half-up on the exact expansion, 15 digits), wrong choice between plain
// and exponent form at the 1E15 and 0.0001 limits, and separator or sign mistakes.
TEST(FormatGeneral, Table) {
    // The rows require 15 significant digits rounded half-up on the exact binary value. Magnitudes
    // from 0.0001 up to below 1E15 are written plainly and all others in E form, with no plus sign
    // or leading zeros in the exponent. For example, 999999999999999.5 rounds up to sixteen
    // integer digits and so switches to "1E15". Negative zero prints as "0", and the non-finite
    // values print as upper-case words.
    const FormatCase cases[] = {
        {"integer", 40, '.', "40"},
        {"negative integer", -999, '.', "-999"},
        {"fraction", 23.5, '.', "23.5"},
        {"zero", 0.0, '.', "0"},
        {"negative zero", -0.0, '.', "0"},
        {"hundred keeps its zeros", 100, '.', "100"},
        {"large power of ten", 1E20, '.', "1E20"},
        {"small power of ten", 1E-5, '.', "1E-5"},
        {"small with mantissa fraction", 1.5E-5, '.', "1.5E-5"},
        {"large negative", -2.5E16, '.', "-2.5E16"},
        {"smallest plain", 0.0001, '.', "0.0001"},
        {"small plain fraction", 0.00012345, '.', "0.00012345"},
        {"fifteen integer digits plain", 123456789012345.0, '.', "123456789012345"},
        {"1E14 plain", 1E14, '.', "100000000000000"},
        {"1E15 exponent", 1E15, '.', "1E15"},
        {"sixteen integer digits exponent", 1234567890123456.0, '.', "1.23456789012346E15"},
        {"rounding up to sixteen integer digits", 999999999999999.5, '.', "1E15"},
        // 0.1 + 0.2 is 0.30000000000000004...: fifteen digits give 0.3.
        {"sum of tenths", 0.1 + 0.2, '.', "0.3"},
        // 2.675 is stored as 2.67499999999999982236431605997495353221893310546875; the sixteenth
        // digit is 9, so fifteen digits round up to 2.675.
        {"stored just below a half", 2.675, '.', "2.675"},
        // Exact ties at the sixteenth digit round up; round-half-even would give ...344 for the
        // second one.
        {"exact tie after odd digit", 1234567890123455.0, '.', "1.23456789012346E15"},
        {"exact tie after even digit", 1234567890123445.0, '.', "1.23456789012345E15"},
        {"third", 1.0 / 3, '.', "0.333333333333333"},
        {"two thirds", 2.0 / 3, '.', "0.666666666666667"},
        {"largest double", std::numeric_limits<double>::max(), '.', "1.79769313486232E308"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), '.', "4.94065645841247E-324"},
        {"comma separator", 23.5, ',', "23,5"},
        {"comma in exponent form", 1.5E-5, ',', "1,5E-5"},
        {"comma unused for integers", -999, ',', "-999"},
        {"infinity", std::numeric_limits<double>::infinity(), '.', "INF"},
        {"negative infinity", -std::numeric_limits<double>::infinity(), '.', "-INF"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), '.', "NAN"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, FormatGeneral(c.Value, c.Separator));
    }
}

// Catches overflow when negating the smallest 64-bit value, and sign mistakes.
TEST(IntToStr, Table) {
    const struct {
        const char* Name;
        int64_t Value;
        std::string Expected;
    } cases[] = {
        {"zero", 0, "0"},
        {"positive", 42, "42"},
        {"minus one", -1, "-1"},
        {"largest", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {"smallest", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    // The smallest row fails if the code negates the value in int64_t, since the negation of the
    // minimum does not fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, IntToStr(c.Value));
    }
}

// Catches a reader of the program's own numbers that takes what IntToStr never writes (blanks,
// "+", hex, a bare sign), overflows silently at the 64-bit limits, or loses the smallest value.
TEST(StrToInt64Exact, Table) {
    // The rows accept only an optional minus followed by decimal digits, with leading zeros
    // allowed, and out-of-range values are rejected rather than wrapped.
    const struct {
        const char* Name;
        std::string Text;
        bool Ok;
        int64_t Value; // the value left when not Ok: the 77 it started with
    } cases[] = {
        {"zero", "0", true, 0},
        {"seconds since 1970", "1797264000", true, 1797264000},
        {"negative", "-42", true, -42},
        {"leading zeros", "007", true, 7},
        {"largest", "9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"smallest", "-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"one past the largest", "9223372036854775808", false, 77},
        {"one past the smallest", "-9223372036854775809", false, 77},
        {"twenty digits", "12345678901234567890", false, 77},
        {"empty", "", false, 77},
        {"minus only", "-", false, 77},
        {"plus sign", "+7", false, 77},
        {"leading blank", " 7", false, 77},
        {"trailing blank", "7 ", false, 77},
        {"hex", "$1F", false, 77},
        {"two signs", "--7", false, 77},
        {"digit then letter", "1797264000x", false, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The seed of 77 makes any write by a failing call show up in the value check.
        int64_t value = 77;
        EXPECT_EQ(c.Ok, StrToInt64Exact(c.Text, value));
        EXPECT_EQ(c.Value, value);
    }
    // Every value IntToStr writes reads back.
    for (int64_t v : {int64_t{-1}, int64_t{1} << 40, std::numeric_limits<int64_t>::min() + 1}) {
        int64_t back = 0;
        // Values are taken from near both ends of the range and from the middle, so a reader
        // narrower than IntToStr's output fails here.
        EXPECT_TRUE(StrToInt64Exact(IntToStr(v), back));
        EXPECT_EQ(v, back);
    }
}

// Catches a comparison on signed char (bytes above 127 must get the full stop) and an off-by-one
// at the full stop itself.
TEST(WithFullStop, Table) {
    // A full stop is added only when the message is non-empty and its last byte, read as unsigned,
    // sorts above '.'. '/' sorts just above it and gets one, while '-', '!' and a blank sort below
    // and do not. The byte 0xE9 is 233 when unsigned but negative as a signed char, so a signed
    // compare would skip it.
    const struct {
        const char* Name;
        std::string Message;
        std::string Expected;
    } cases[] = {
        {"empty stays empty", "", ""},
        {"letter gets one", "Range check error", "Range check error."},
        {"digit gets one", "code 12", "code 12."},
        {"full stop itself", "Done.", "Done."},
        {"hyphen sorts below", "a-", "a-"},
        {"exclamation sorts below", "Stop!", "Stop!"},
        {"blank sorts below", "text ", "text "},
        {"slash sorts above", "a/", "a/."},
        {"byte above 127", "caf\xE9", "caf\xE9."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, WithFullStop(c.Message));
    }
}

} // namespace
} // namespace kel
