#include "fetch/core/Fingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

// Catches a pinned fingerprint read wrongly: as openssl shows it, in lower case, without
// colons, and anything that is not exactly 32 bytes of hexadecimal refused.
TEST(Fingerprint, ParsedAsTypedAndShownWithColons) {
    std::string bytes(32, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 8 + 1);
    }
    const std::string shown = FormatFingerprint(bytes);
    EXPECT_EQ(
        "01:09:11:19:21:29:31:39:41:49:51:59:61:69:71:79:81:89:91:99:A1:A9:B1:B9:C1:C9:D1:D9:E1:E9:F1:F9",
        shown);
    std::string plain;
    for (const char c : shown) {
        if (c != ':') {
            plain += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        }
    }
    struct Case {
        const char* Name;
        std::string Text;
        bool Ok;
    } cases[] = {
        {"as openssl shows it", shown, true},
        {"lower case, no colons", plain, true},
        {"blanks between pairs", " " + plain.substr(0, 2) + " " + plain.substr(2) + " ", true},
        {"one digit short", plain.substr(1), false},
        {"one pair too many", plain + "00", false},
        {"separator inside a pair", "0:1" + plain.substr(2), false},
        {"not hexadecimal", plain.substr(0, 62) + "0g", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string got = "untouched";
        EXPECT_EQ(c.Ok, ParseSha256Fingerprint(c.Text, got));
        EXPECT_EQ(c.Ok ? bytes : "untouched", got);
    }
}

} // namespace
} // namespace kel
