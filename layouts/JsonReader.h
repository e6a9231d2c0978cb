#pragma once
// A bounded JSON reader of our own (RFC 8259, strict): it walks the text once and resolves any
// number of RFC 6901 pointers on the way, without building a tree, and it knows where each value
// stands in the text, which the pick on the page needs and Qt's JSON classes do not tell. Its
// memory is that of the nesting (at most MaxJsonDepth levels) and the values found.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

inline constexpr std::size_t MaxJsonDepth = 512;

enum class JsonType { Null, False, True, Number, String, Array, Object };

const char* JsonTypeName(JsonType t); // "null", "a number", "an array", ...

struct JsonError {
    bool Any = false;
    std::size_t Offset = 0;  // where in the text
    std::size_t Line = 0;    // from 1
    std::size_t Column = 0;  // from 1, in bytes
    bool EndedEarly = false; // the text ended inside the document
    std::string What;
};

// What one pointer found.
struct JsonFound {
    bool Ok = false;
    JsonType Type = JsonType::Null;
    std::string Text;               // a string's value (UTF-8), a number's literal, "true", "false", "null"
    std::size_t Begin = 0, End = 0; // the value's bytes in the text (a string with its quotes)
    // When not Ok: how many of the pointer's tokens led somewhere, the type and size of the value
    // the next token failed in.
    std::size_t Matched = 0;
    JsonType FailedIn = JsonType::Null;
    std::size_t FailedInSize = 0;
};

struct JsonRead {
    JsonError Error;
    std::vector<JsonFound> Found; // one per pointer, in order
};

// Reads the text and resolves the pointers (each a list of unescaped tokens). Values found before
// an error are kept.
JsonRead ReadJson(std::string_view text, const std::vector<std::vector<std::string>>& pointers);

// The pointer to the innermost value whose text holds the bytes [begin, end) (a string's
// characters, a number's digits), or false when there is none or the text is not JSON.
bool JsonPointerAt(std::string_view text, std::size_t begin, std::size_t end,
                   std::vector<std::string>& tokens);

} // namespace kel
