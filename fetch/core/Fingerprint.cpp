#include "fetch/core/Fingerprint.h"

#include "common/Text.h"

namespace kel {

bool ParseSha256Fingerprint(std::string_view text, std::string& bytes) {
    std::string out;
    int high = -1;
    for (const char c : text) {
        if (c == ':' || c == ' ') {
            if (high >= 0) {
                return false; // a separator inside a pair
            }
            continue;
        }
        const int v = HexDigitValue(c);
        if (v < 0) {
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0 || out.size() != 32) {
        return false;
    }
    bytes = out;
    return true;
}

std::string FormatFingerprint(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string r;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0) {
            r += ':';
        }
        r += digits[b >> 4];
        r += digits[b & 15];
    }
    return r;
}

} // namespace kel
