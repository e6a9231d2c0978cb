// The one rule for a mail address written into an envelope and a header.
#include "common/MailAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Catches an address that could smuggle a header or a second recipient (line breaks, commas,
// semicolons, angle brackets, quotes), one without a local part or a domain, and a plain address
// refused.
TEST(MailAddress, OnlyPlainAddresses) {
    struct Case {
        const char* Name;
        std::string Address;
        bool Plain;
    } cases[] = {
        {"plain", "ops@example.org", true},
        {"plus and dots", "night.duty+alerts@mail.example.net", true},
        {"no at", "ops.example.org", false},
        {"two ats", "ops@x@example.org", false},
        {"no local part", "@example.org", false},
        {"no domain", "ops@", false},
        {"empty", "", false},
        {"blank", "ops @example.org", false},
        {"line break", "ops@example.org\r\nBcc: e@f", false},
        {"comma", "a@b.org,c@d.org", false},
        {"semicolon", "a@b.org;c@d.org", false},
        {"angle brackets", "Ops <ops@example.org>", false},
        {"quote", "\"ops\"@example.org", false},
        {"backslash", "o\\ps@example.org", false},
        {"control", std::string("ops@exam") + '\x01' + "ple.org", false},
        {"delete", std::string("ops@exam") + '\x7f' + "ple.org", false},
        {"8-bit", "b\xc3\xb6@example.org", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Plain, kel::PlainMailAddress(c.Address));
    }
}

} // namespace
