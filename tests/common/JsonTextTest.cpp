/*
 * Checks the JSON text writer through its outputs: Quote escapes what JSON forbids inside a string
 * and replaces bytes that are not valid UTF-8, Number turns values JSON cannot hold into null, and
 * Object and Array build text that AddRaw nests without quoting again.
 */
#include "common/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kel::json;

// Catches a string that breaks out of its quotes or carries a control a JSON reader rejects.
TEST(JsonText, QuoteEscapesWhatJsonRequires) {
    struct Case {
        const char* name;
        // A std::string, so the NUL and control cases built with an explicit length keep their
        // embedded bytes.
        std::string in;
        std::string want;
    } cases[] = {
        {"plain", "Tture0 15.1", "\"Tture0 15.1\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line ends and tab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
        {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"valid UTF-8 kept", "\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5", "\"\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5\""},
        {"stray byte replaced", "a\xB0z", "\"a\xEF\xBF\xBDz\""},
        {"overlong form replaced", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate replaced", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"truncated sequence replaced", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // Each byte of a bad sequence gets its own replacement: the two-byte overlong form yields two,
    // the three-byte surrogate yields three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quote(c.in), c.want);
    }
}

// Catches numbers a JSON reader cannot take (nan, inf) or that lose digits.
TEST(JsonText, Numbers) {
    EXPECT_EQ(Number(15.1), "15.1");
    EXPECT_EQ(Number(-0.5), "-0.5");
    EXPECT_EQ(Number(1e21), "1e+21");
    // JSON has no literal for nan or infinity, so both come out as null.
    EXPECT_EQ(Number(std::nan("")), "null");
    EXPECT_EQ(Number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(Number(int64_t{-999}), "-999");
}

TEST(JsonText, ObjectsAndArraysNest) {
    Object inner;
    inner.Add("cause", "OnOff0").Add("latched", true).AddNull("limit");
    Array tags;
    tags.Add("warning").Add("fire");
    Object outer;
    // AddRaw puts inner's finished text in as it is, so it nests as an object rather than a quoted
    // string, and keys stay in the order they were added.
    outer.Add("version", 1).AddRaw("alarm", inner.Text()).AddRaw("tags", tags.Text()).Add("t", 21.5);
    EXPECT_EQ(outer.Text(),
              "{\"version\":1,\"alarm\":{\"cause\":\"OnOff0\",\"latched\":true,\"limit\":null},"
              "\"tags\":[\"warning\",\"fire\"],\"t\":21.5}");
    // An object or array with nothing added still gives valid JSON.
    EXPECT_EQ(Object().Text(), "{}");
    EXPECT_EQ(Array().Text(), "[]");
}
