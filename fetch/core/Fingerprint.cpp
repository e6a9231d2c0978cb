/*
 * Reads and writes the forms in which SHA-256 pins are typed and shown: colon-separated
 * hexadecimal fingerprints and standard base64. ParseTlsPins splits the settings text into items
 * and picks each item's form by its "sha256//" prefix. It then decodes the item with Base64Decode
 * or ParseSha256Fingerprint and stores the text the display log shows. The parsers build their
 * result in a local value and write their output parameter only on success, so a failed parse
 * leaves the caller's value as it was.
 */
#include "fetch/core/Fingerprint.h"

#include "common/Text.h"

#include <utility>

namespace kel {

bool ParseSha256Fingerprint(std::string_view text, std::string& bytes) {
    std::string out;
    // high holds a pair's first digit until its second arrives, and is -1 between pairs;
    // separators may only fall between pairs, so "AB:CD" passes while "A:B" fails.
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
    // A lone digit left over, or any length but 32 bytes (64 digits), fails.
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
        // The high nibble comes first, then the low one: the byte 0xAB gives "AB", and no bytes
        // give "".
        r += digits[b >> 4];
        r += digits[b & 15];
    }
    return r;
}

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string r;
    // Four characters for each started group of three bytes: 5 bytes reserve 8.
    r.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        r += Base64Digits[v >> 18];
        r += Base64Digits[(v >> 12) & 63];
        r += Base64Digits[(v >> 6) & 63];
        r += Base64Digits[v & 63];
    }
    // rest is 0, 1 or 2. One byte left gives two digits and "==", two give three digits and "=":
    // "M" encodes as "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        r += Base64Digits[v >> 18];
        r += Base64Digits[(v >> 12) & 63];
        r += rest == 2 ? Base64Digits[(v >> 6) & 63] : '=';
        r += '=';
    }
    return r;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        // Padding is taken only in the last group and only at positions 2 and 3. An "=" anywhere
        // else reaches Base64Value and fails.
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // A digit after an "=" fails: "TQ=A" is refused.
            if (pad > 0) {
                return false; // a digit after padding
            }
            v[k] = Base64Value(c);
            if (v[k] < 0) {
                return false;
            }
        }
        // Padded positions count as 0, and each pad drops one trailing byte. "TQ==" has two pads
        // and yields only "M".
        const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(n >> 16);
        if (pad < 2) {
            out += static_cast<char>((n >> 8) & 255);
        }
        if (pad < 1) {
            out += static_cast<char>(n & 255);
        }
    }
    bytes = out;
    return true;
}

bool ParseTlsPins(std::string_view text, std::vector<TlsPin>& pins, std::string& error) {
    static constexpr std::string_view KeyPrefix = "sha256//";
    std::vector<TlsPin> out;
    while (true) {
        // Each pass takes the text up to the next ";" or ","; empty items, as in "a;;b" or a
        // trailing ";", are skipped.
        const size_t sep = text.find_first_of(";,");
        const std::string_view item = TrimBlanks(text.substr(0, sep));
        if (!item.empty()) {
            TlsPin pin;
            // The prefix must be lower case exactly; any other item is tried as a hexadecimal
            // fingerprint.
            if (item.substr(0, KeyPrefix.size()) == KeyPrefix) {
                const std::string_view b64 = item.substr(KeyPrefix.size());
                // 32 bytes encode as 44 base64 characters, one of them "="; a valid base64 hash of
                // any other length fails here.
                if (!Base64Decode(b64, pin.Hash) || pin.Hash.size() != 32) {
                    error = "TLS pinned key \"" + std::string(item) +
                            "\" is not sha256// followed by a base64 SHA-256 hash (44 characters)";
                    return false;
                }
                pin.What = TlsPin::Kind::Key;
                pin.Text = std::string(item);
            } else {
                if (!ParseSha256Fingerprint(item, pin.Hash)) {
                    error = "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)";
                    return false;
                }
                pin.What = TlsPin::Kind::Certificate;
                // A fingerprint's display text is normalized, so "ab cd ..." shows as "AB:CD:...",
                // while a key pin keeps its text as typed.
                pin.Text = FormatFingerprint(pin.Hash);
            }
            out.push_back(pin);
        }
        if (sep == std::string_view::npos) {
            break;
        }
        text.remove_prefix(sep + 1);
    }
    // Text of only separators and blanks yields no pin and fails with the fingerprint message.
    if (out.empty()) {
        error = "TLS pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)";
        return false;
    }
    pins = std::move(out);
    return true;
}

} // namespace kel
