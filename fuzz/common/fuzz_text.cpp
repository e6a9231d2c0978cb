// Code-page conversions, trimming and date-time parsing over arbitrary bytes: nothing may
// crash, every 8-bit text round-trips through UTF-8, and accepted date-times decode sanely.
#include "common/DateTime.h"
#include "common/Text.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Each 8-bit text must come back unchanged after conversion to UTF-8 and back again.
    Require(kel::Utf8ToAnsi(kel::AnsiToUtf8(text)) == text);
    Require(kel::Utf8ToAnsi(text).size() <= size);
    // UTF-16 takes at least two bytes per character, so at most size/2 characters can come out.
    Require(kel::Utf16ToAnsi(text, false).size() <= size / 2);
    Require(kel::Utf16ToAnsi(text, true).size() <= size / 2);

    const std::string trimmed = kel::Trim(text);
    Require(trimmed.empty() || (static_cast<unsigned char>(trimmed.front()) > 32 &&
                                static_cast<unsigned char>(trimmed.back()) > 32));
    Require(kel::UpperAscii(text).size() == size);
    if (size > 0) {
        // Both values fall in -2 to 5; for example, a first byte of 9 gives 9 % 8 - 2 = -1. A
        // count of zero or less must yield nothing.
        const int pos = data[0] % 8 - 2;
        const int count = data[size - 1] % 8 - 2;
        Require(kel::Copy(text, pos, count).size() <= (count > 0 ? static_cast<size_t>(count) : 0));
    }

    double dt = 0;
    if (kel::TryParseDateTime(text, dt)) {
        const kel::DateTimeParts p = kel::DecodeDateTime(dt);
        Require(p.Year >= 1 && p.Year <= 9999 && p.Millisecond == 0);
        // RFC 1123 text with a four-digit year is always 29 characters wide.
        Require(kel::FormatRfc1123(dt).size() == 29);
    }
    return 0;
}
