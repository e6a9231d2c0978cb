#include "fetch/core/Fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Catches base64 read or written off by a byte at the padding, or junk taken for base64.
TEST(Fingerprint, Base64BothWays) {
    struct Case {
        std::string Bytes, Text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {std::string("\xff\xfe\x00", 3), "//4A"},
                 {"user:p\xe4ss", "dXNlcjpw5HNz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Text, Base64Encode(c.Bytes));
        std::string back = "untouched";
        EXPECT_TRUE(Base64Decode(c.Text, back));
        EXPECT_EQ(c.Bytes, back);
    }
    for (const std::string bad : {"Zg=", "Zg=a", "Z===", "Zm 9v", "Zm9v\n", "Zm-v", "=Zm9"}) {
        SCOPED_TRACE(bad);
        std::string back = "untouched";
        EXPECT_FALSE(Base64Decode(bad, back));
        EXPECT_EQ("untouched", back);
    }
}

// Catches a pin list read wrongly: a key pin's hash, the old fingerprint form among key pins,
// either separator, blanks around, and any one bad pin refusing the whole setting.
TEST(Fingerprint, PinListsAsAnOperatorWritesThem) {
    const std::string hash(32, '\x11');
    const std::string key = "sha256//" + Base64Encode(hash);
    const std::string hex = FormatFingerprint(hash);
    const TlsPin keyPin{TlsPin::Kind::Key, hash, key};
    const TlsPin certPin{TlsPin::Kind::Certificate, hash, hex};
    const std::string badKey =
        "TLS pinned key \"sha256//QUJD\" is not sha256// followed by a base64 SHA-256 hash (44 characters)";
    const std::string badHex = "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)";
    struct Case {
        const char* Name;
        std::string Text;
        std::vector<TlsPin> Pins;
        std::string Error;
    } cases[] = {
        {"one key pin", key, {keyPin}, ""},
        {"key and fingerprint, semicolon and blanks", " " + key + " ; " + hex + " ", {keyPin, certPin}, ""},
        {"comma, empty item skipped", key + ",," + key, {keyPin, keyPin}, ""},
        {"fingerprint with blanks between pairs",
         "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
         "11 11 11 11 11 11 11 11 11 11 11 11",
         {certPin},
         ""},
        {"key hash too short", "sha256//QUJD", {}, badKey},
        {"upper-case prefix is no key pin", "SHA256//" + Base64Encode(hash), {}, badHex},
        {"one bad among good", key + ";" + hex.substr(3), {}, badHex},
        {"nothing but separators", " ; , ", {}, badHex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TlsPin> pins;
        std::string error;
        EXPECT_EQ(c.Error.empty(), ParseTlsPins(c.Text, pins, error));
        EXPECT_EQ(c.Pins, pins);
        EXPECT_EQ(c.Error, error);
    }
}

} // namespace
} // namespace kel
