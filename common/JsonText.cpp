/*
 * Builds JSON text by appending to strings. Quote escapes a string and replaces bytes that
 * Utf8Length rejects, and Number formats numbers. Object and Array each keep an open Body,
 * starting with "{" or "[", that Text closes. Each Add writes its comma, key and value at once, so
 * members appear in call order.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kel::json {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    char32_t v = 0;
    // Lead bytes 0xC0 and 0xC1 are refused because they only start overlong two-byte forms, and
    // 0xF5 and up because they reach past U+10FFFF. Example: C3 A9 gives n 2 and v (0x03 << 6) |
    // 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than being read past.
    if (i + n > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Overlong three- and four-byte forms decode below the range of their length (E0 80 80 gives
    // 0); two-byte overlongs were already refused by their lead byte.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
        return 0;
    }
    return n;
}

} // namespace

std::string Quote(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(utf8, i);
            if (n == 0) {
                // Only the one bad byte is replaced and skipped, and the bytes after it are looked
                // at afresh, so each stray continuation byte costs one U+FFFD.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(utf8.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string Number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

void Object::Key(std::string_view key) {
    // Body holds only the opening brace until the first member, so every key but the first gets a
    // comma before it.
    if (Body.size() > 1) {
        Body += ',';
    }
    Body += Quote(key);
    Body += ':';
}

Object& Object::Add(std::string_view key, std::string_view utf8) {
    Key(key);
    Body += Quote(utf8);
    return *this;
}

Object& Object::Add(std::string_view key, double value) {
    Key(key);
    Body += Number(value);
    return *this;
}

Object& Object::Add(std::string_view key, int64_t value) {
    Key(key);
    Body += Number(value);
    return *this;
}

Object& Object::Add(std::string_view key, bool value) {
    Key(key);
    Body += value ? "true" : "false";
    return *this;
}

Object& Object::AddNull(std::string_view key) {
    Key(key);
    Body += "null";
    return *this;
}

Object& Object::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    Body += json;
    return *this;
}

void Array::Next() {
    if (Body.size() > 1) {
        Body += ',';
    }
}

Array& Array::Add(std::string_view utf8) {
    Next();
    Body += Quote(utf8);
    return *this;
}

Array& Array::AddRaw(std::string_view json) {
    Next();
    Body += json;
    return *this;
}

} // namespace kel::json
