#pragma once
// JSON text for the messages the program sends out (webhooks, push services, MQTT state and
// discovery). Writing only: the program never reads JSON. Strings go in as UTF-8; a text in the
// program's code page is converted with AnsiToUtf8 first.

#include <cstdint>
#include <string>
#include <string_view>

namespace kel::json {

// A JSON string literal, quotes included: the escapes RFC 8259 requires (quote, backslash and
// the controls below 0x20) plus DEL; bytes that are not valid UTF-8 become U+FFFD.
std::string Quote(std::string_view utf8);

// A JSON number: integers as they are; a double in the shortest form that reads back equal;
// NaN and infinities, which JSON cannot carry, as null.
std::string Number(double value);
std::string Number(int64_t value);

// Members added in order; keys are not checked for repeats.
class Object {
public:
    Object& Add(std::string_view key, std::string_view utf8);
    Object& Add(std::string_view key, const char* utf8) { return Add(key, std::string_view(utf8)); }
    Object& Add(std::string_view key, const std::string& utf8) { return Add(key, std::string_view(utf8)); }
    Object& Add(std::string_view key, double value);
    Object& Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
    Object& Add(std::string_view key, int64_t value);
    Object& Add(std::string_view key, bool value);
    Object& AddNull(std::string_view key);
    // A value that is already JSON text (a nested object or array).
    Object& AddRaw(std::string_view key, std::string_view json);
    std::string Text() const { return Body + "}"; }

private:
    void Key(std::string_view key);
    std::string Body = "{";
};

class Array {
public:
    Array& Add(std::string_view utf8);
    Array& AddRaw(std::string_view json);
    std::string Text() const { return Body + "]"; }

private:
    void Next();
    std::string Body = "[";
};

} // namespace kel::json
