/*
 * Parses JSON text in one recursive pass that reports where each value begins and ends to a
 * listener, and uses that pass in two ways: to resolve lists of pointer tokens to values, and to
 * find the tokens that lead to the value holding a byte range. Walker checks the grammar,
 * unescapes strings into UTF-8, and records only the first error along with its line and column. A
 * listener can end the pass early once it has what it wants. Resolver follows each token list down
 * the open path, while ContainerNotes tells it which open values are arrays and how many members
 * each has begun. Picker keeps the path of keys down to the innermost value that holds the
 * selection.
 */
#include "layouts/JsonReader.h"

#include <algorithm>
#include <functional>

namespace kel {

// Readable names of value types for messages; False and True share one name.
const char* JsonTypeName(JsonType t) {
    switch (t) {
    case JsonType::Null:
        return "null";
    case JsonType::False:
    case JsonType::True:
        return "a truth value";
    case JsonType::Number:
        return "a number";
    case JsonType::String:
        return "a text";
    case JsonType::Array:
        return "an array";
    case JsonType::Object:
        return "an object";
    }
    // Reached only for a value outside the enum's named cases.
    return "?";
}

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC3 0xA9. String never
// hands it a surrogate or anything past U+10FFFF, since those become U+FFFD or come from a valid
// pair.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What the walk tells its listener.
struct Listener {
    // Before a value at depth (the document is at 0); key: the member's name (unescaped) or the
    // element's index in decimal.
    virtual void Begin(std::size_t depth, std::string_view key, std::size_t at) = 0;
    // After it; text: a scalar's text (see JsonFound::Text); size: a container's member count.
    virtual void End(std::size_t depth, JsonType type, std::size_t begin, std::size_t end,
                     std::string_view text, std::size_t size) = 0;
    // True when nothing more is wanted (the walk then stops early).
    virtual bool Done() const { return false; }

protected:
    // Protected and non-virtual, so a listener can't be destroyed through a Listener reference and
    // none needs a virtual destructor.
    ~Listener() = default;
};

// A recursive-descent parser over T, with P as the read position. Each value gets Begin before it
// is read and End only when it parsed whole, so a failed or stopped value leaves a Begin without
// an End.
class Walker {
public:
    Walker(std::string_view text, Listener& l) : T(text), L(l) {}

    JsonError Walk() {
        Ws();
        if (P >= T.size()) {
            Fail("the text holds no JSON value", true);
        } else {
            Value(0, {});
            // Stopped means the listener asked to quit, so the rest of the text is left unchecked
            // and no error is reported.
            if (!Err.Any && !Stopped) {
                Ws();
                if (P < T.size()) {
                    Fail("more text after the JSON value", false);
                }
            }
        }
        if (Err.Any) {
            Err.Line = 1;
            std::size_t lineStart = 0;
            for (std::size_t i = 0; i < Err.Offset && i < T.size(); ++i) {
                if (T[i] == '\n') {
                    ++Err.Line;
                    lineStart = i + 1;
                }
            }
            Err.Column = Err.Offset - lineStart + 1;
        }
        return Err;
    }

private:
    // Keeps only the first failure, so later calls made while callers unwind are ignored.
    // EndedEarly also holds whenever P has already reached the end.
    void Fail(const char* what, bool endedEarly) {
        if (!Err.Any) {
            Err.Any = true;
            Err.Offset = std::min(P, T.size());
            Err.EndedEarly = endedEarly || P >= T.size();
            Err.What = what;
        }
    }

    void Ws() {
        while (P < T.size() && (T[P] == ' ' || T[P] == '\t' || T[P] == '\n' || T[P] == '\r')) {
            ++P;
        }
    }

    bool Literal(std::string_view word) {
        if (T.substr(P, word.size()) == word) {
            P += word.size();
            return true;
        }
        // When the text stops partway through the word (for example "tr" at the end, for "true"),
        // it is reported as ending early with P at the end, rather than as a wrong value.
        if (P + word.size() > T.size() && word.substr(0, T.size() - P) == T.substr(P)) {
            P = T.size();
            Fail("the text ends inside a value", true);
        } else {
            Fail("not a JSON value", false);
        }
        return false;
    }

    // Returns whether at least one digit was consumed.
    bool Digits() {
        const std::size_t s = P;
        while (P < T.size() && T[P] >= '0' && T[P] <= '9') {
            ++P;
        }
        return P > s;
    }

    // JSON number grammar: an optional minus, a lone 0 or digits, an optional fraction and an
    // optional exponent. "01" reads as 0 and leaves the 1 for the caller to reject.
    bool Number() {
        if (P < T.size() && T[P] == '-') {
            ++P;
        }
        if (P < T.size() && T[P] == '0') {
            ++P;
        } else if (!Digits()) {
            Fail("a number needs a digit here", P >= T.size());
            return false;
        }
        if (P < T.size() && T[P] == '.') {
            ++P;
            if (!Digits()) {
                Fail("a number needs a digit after its point", P >= T.size());
                return false;
            }
        }
        if (P < T.size() && (T[P] == 'e' || T[P] == 'E')) {
            ++P;
            if (P < T.size() && (T[P] == '+' || T[P] == '-')) {
                ++P;
            }
            if (!Digits()) {
                Fail("a number needs a digit in its exponent", P >= T.size());
                return false;
            }
        }
        return true;
    }

    int Hex4() {
        // Fewer than four characters left counts as ending inside the string, even if the ones
        // left are not hex.
        if (P + 4 > T.size()) {
            P = T.size();
            Fail("the text ends inside a text", true);
            return -1;
        }
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = T[P + k];
            int d = -1;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            }
            if (d < 0) {
                // P moves to the bad character so the error offset points at it.
                P += k;
                Fail("\\u needs four hexadecimal digits", false);
                return -1;
            }
            v = v * 16 + d;
        }
        P += 4;
        return v;
    }

    // A string at P (its opening quote); its value into out.
    bool String(std::string& out) {
        ++P;
        out.clear();
        while (true) {
            const std::size_t s = P;
            // Copies the run of plain bytes in one step. Bytes below 0x20 stop the run because
            // JSON forbids raw control characters.
            while (P < T.size() && T[P] != '"' && T[P] != '\\' && static_cast<unsigned char>(T[P]) >= 0x20) {
                ++P;
            }
            out.append(T.substr(s, P - s));
            if (P >= T.size()) {
                Fail("the text ends inside a text", true);
                return false;
            }
            if (T[P] == '"') {
                ++P;
                return true;
            }
            if (T[P] != '\\') {
                Fail("a control character inside a text", false);
                return false;
            }
            ++P;
            if (P >= T.size()) {
                Fail("the text ends inside a text", true);
                return false;
            }
            const char e = T[P++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const int u = Hex4();
                if (u < 0) {
                    return false;
                }
                char32_t c = static_cast<char32_t>(u);
                if (u >= 0xD800 && u <= 0xDBFF && T.substr(P, 2) == "\\u") {
                    const std::size_t back = P;
                    P += 2;
                    const int lo = Hex4();
                    if (lo < 0) {
                        return false;
                    }
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                            (static_cast<char32_t>(lo) - 0xDC00);
                    } else {
                        c = 0xFFFD;
                        // The second escape is not a low surrogate, so the lone high one becomes
                        // U+FFFD and P steps back so that the second escape is read again on its
                        // own.
                        P = back;
                    }
                } else if (u >= 0xD800 && u <= 0xDFFF) {
                    c = 0xFFFD;
                }
                AppendUtf8(out, c);
                break;
            }
            default:
                // Steps back onto the escape letter so the error points at it.
                --P;
                Fail("an unknown escape in a text", false);
                return false;
            }
        }
    }

    // Begin is reported before the end-of-text check, so a listener also sees a value the text cut
    // off; ContainerNotes counts it as a begun member.
    void Value(std::size_t depth, std::string_view key) {
        // Checked before every value, so a listener that has finished stops the walk at the next
        // value without an error.
        if (L.Done()) {
            Stopped = true;
            return;
        }
        const std::size_t begin = P;
        L.Begin(depth, key, begin);
        if (P >= T.size()) {
            Fail("the text ends where a value should be", true);
            return;
        }
        const char c = T[P];
        if (c == '{' || c == '[') {
            // Depth counts from 0 at the document. A container at depth MaxJsonDepth or deeper is
            // rejected before its members are read, which bounds the recursion.
            if (depth >= MaxJsonDepth) {
                Fail("nested deeper than 512 levels", false);
                return;
            }
            const bool object = c == '{';
            ++P;
            Ws();
            std::size_t count = 0;
            std::string name;
            // An empty container reaches End with a size of 0.
            if (P < T.size() && T[P] == (object ? '}' : ']')) {
                ++P;
            } else {
                while (true) {
                    if (object) {
                        if (P >= T.size() || T[P] != '"') {
                            Fail("a member name (in quotes) should be here", P >= T.size());
                            return;
                        }
                        if (!String(name)) {
                            return;
                        }
                        Ws();
                        if (P >= T.size() || T[P] != ':') {
                            Fail("a colon should follow the member name", P >= T.size());
                            return;
                        }
                        ++P;
                        Ws();
                        Value(depth + 1, name);
                    } else {
                        // Array elements are keyed by their index in decimal: "0", "1", and so on.
                        const std::string index = std::to_string(count);
                        Value(depth + 1, index);
                    }
                    // Returns on a stop as well as on an error, so enclosing containers also
                    // return without End.
                    if (Err.Any || Stopped) {
                        return;
                    }
                    ++count;
                    Ws();
                    if (P < T.size() && T[P] == ',') {
                        ++P;
                        // After a comma a member must follow. "[1,]" fails at the ] as not a
                        // value, and a trailing comma in an object fails for want of a member
                        // name.
                        Ws();
                        continue;
                    }
                    if (P < T.size() && T[P] == (object ? '}' : ']')) {
                        ++P;
                        break;
                    }
                    Fail(object ? "a comma or } should be here" : "a comma or ] should be here",
                         P >= T.size());
                    return;
                }
            }
            // Containers end with empty text and their member count.
            L.End(depth, object ? JsonType::Object : JsonType::Array, begin, P, {}, count);
            return;
        }
        if (c == '"') {
            std::string s;
            if (String(s)) {
                // A string's End text is its unescaped value, but its range still includes both
                // quotes.
                L.End(depth, JsonType::String, begin, P, s, 0);
            }
            return;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (Number()) {
                // A number's text is its raw spelling, not a converted value.
                L.End(depth, JsonType::Number, begin, P, T.substr(begin, P - begin), 0);
            }
            return;
        }
        if (c == 't' && Literal("true")) {
            L.End(depth, JsonType::True, begin, P, "true", 0);
        } else if (c == 'f' && Literal("false")) {
            L.End(depth, JsonType::False, begin, P, "false", 0);
        } else if (c == 'n' && Literal("null")) {
            L.End(depth, JsonType::Null, begin, P, "null", 0);
        } else if (c != 't' && c != 'f' && c != 'n') {
            Fail("not a JSON value", false);
        }
    }

    std::string_view T;
    Listener& L;
    std::size_t P = 0;
    bool Stopped = false;
    JsonError Err;
};

// An array index token: "0" or digits without a leading zero.
bool IsIndexToken(std::string_view t) {
    // Tokens longer than 18 digits are never indexes. "0" and "12" are indexes; "07" and "" are
    // not.
    if (t.empty() || t.size() > 18 || (t.size() > 1 && t[0] == '0')) {
        return false;
    }
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matched[j] is how many tokens of pointer j the currently open path has matched. Begin advances
// it when a child's key equals the next token. End records a hit when all tokens matched, or the
// failure point otherwise, then drops it back one level.
class Resolver final : public Listener {
public:
    Resolver(const std::vector<std::vector<std::string>>& pointers) : Ptr(pointers) {
        Found.resize(pointers.size());
        Matched.assign(pointers.size(), 0);
        Left = pointers.size();
        Resolved.assign(pointers.size(), false);
        // The document itself is at depth 0: every pointer has matched it.
    }

    void Begin(std::size_t depth, std::string_view key, std::size_t) override {
        if (depth == 0) {
            return;
        }
        // key is an element's index when the parent is an array; a member's name otherwise
        for (std::size_t j = 0; j < Ptr.size(); ++j) {
            // Only pointers matched up to the parent, and with a token left for this depth, are
            // tried.
            if (Resolved[j] || Matched[j] != depth - 1 || Ptr[j].size() < depth) {
                continue;
            }
            const std::string& token = Ptr[j][depth - 1];
            // Under an array, the token must be an index token as well as equal the decimal key.
            if (token == key && (!ParentIsArray(depth) || IsIndexToken(token))) {
                Matched[j] = depth;
            }
        }
    }

    void End(std::size_t depth, JsonType type, std::size_t begin, std::size_t end, std::string_view text,
             std::size_t size) override {
        for (std::size_t j = 0; j < Ptr.size(); ++j) {
            if (Resolved[j] || Matched[j] != depth) {
                continue;
            }
            JsonFound& f = Found[j];
            // All tokens matched, so the value is found. Resolved keeps it, so a later duplicate
            // member name can't replace it.
            if (Ptr[j].size() == depth) {
                f.Ok = true;
                f.Type = type;
                f.Text = std::string(text);
                f.Begin = begin;
                f.End = end;
                f.Matched = depth;
                Resolved[j] = true;
                --Left;
            } else {
                // the next token leads nowhere in this value
                if (depth >= f.Matched) {
                    // Keeps the deepest failure. When the parent ends afterwards, its smaller
                    // depth doesn't override the point where the pointer got furthest.
                    f.Matched = depth;
                    f.FailedIn = type;
                    f.FailedInSize = size;
                }
            }
            if (depth > 0) {
                // Back to the parent's level, so a later sibling with the same key can still
                // match; if the first duplicate failed, a later one may still resolve.
                Matched[j] = depth - 1;
            }
        }
        // Drops the ended value's array flag; ContainerNotes pushes flags as values begin.
        if (depth < Kinds.size()) {
            Kinds.resize(depth);
        }
    }

    // Once every pointer is resolved, the walk stops at the next value and leaves the rest of the
    // text unchecked.
    bool Done() const override { return Left == 0; }

    // After a walk that ended inside the document: a pointer not resolved failed in the container
    // still open at the depth it had matched.
    void EndedInside() {
        // A pointer whose matched depth is still open failed in that container, unless an earlier
        // failure went deeper. Its size is the number of members begun there, counting the one the
        // error cut off; "[1, 2, x" gives 3.
        for (std::size_t j = 0; j < Ptr.size(); ++j) {
            const std::size_t m = Matched[j];
            if (!Resolved[j] && m < Kinds.size() && m >= Found[j].Matched) {
                Found[j].Matched = m;
                Found[j].FailedIn = Kinds[m] ? JsonType::Array : JsonType::Object;
                Found[j].FailedInSize = m < Counts.size() ? Counts[m] : 0;
            }
        }
    }

    // Whether the value at depth-1 is an array: noted by NoteContainer as containers open.
    bool ParentIsArray(std::size_t depth) const { return depth - 1 < Kinds.size() && Kinds[depth - 1]; }

    std::vector<bool> Kinds;         // per open value's depth: an array
    std::vector<std::size_t> Counts; // per open value's depth: the members begun so far
    std::vector<JsonFound> Found;

private:
    const std::vector<std::vector<std::string>>& Ptr;
    std::vector<std::size_t> Matched;
    std::vector<bool> Resolved;
    std::size_t Left;
};

// Wraps a listener to note which open containers are arrays (the walker says so by the first
// byte of each value it begins).
class ContainerNotes final : public Listener {
public:
    // Takes the text to read the first byte at each value's offset.
    ContainerNotes(std::string_view text, Resolver& r) : T(text), R(r) {}
    void Begin(std::size_t depth, std::string_view key, std::size_t at) override {
        R.Begin(depth, key, at);
        R.Kinds.resize(depth);
        // at can equal the text's size when the text ends where a value should be, hence the bound
        // check.
        R.Kinds.push_back(at < T.size() && T[at] == '[');
        // The parent's count rises as each member begins, including one that later fails.
        if (depth > 0 && depth - 1 < R.Counts.size()) {
            ++R.Counts[depth - 1];
        }
        // Trimming to depth drops the counts of values that already ended, before this value's
        // slot is set to 0.
        R.Counts.resize(depth);
        R.Counts.push_back(0);
    }
    void End(std::size_t depth, JsonType type, std::size_t begin, std::size_t end, std::string_view text,
             std::size_t size) override {
        R.End(depth, type, begin, end, text, size);
    }
    bool Done() const override { return R.Done(); }

private:
    std::string_view T;
    Resolver& R;
};

// Path holds the keys from the document down to the value being read. End trims it to that value's
// depth, so the value's own key is still there when it ends.
class Picker final : public Listener {
public:
    Picker(std::size_t b, std::size_t e) : B(b), E(e) {}
    void Begin(std::size_t depth, std::string_view key, std::size_t) override {
        Path.resize(depth > 0 ? depth - 1 : 0);
        if (depth > 0) {
            Path.emplace_back(key);
        }
    }
    void End(std::size_t depth, JsonType type, std::size_t begin, std::size_t end, std::string_view,
             std::size_t) override {
        Path.resize(depth);
        // the innermost value ends first: the first that holds the selection wins
        const bool holds = type == JsonType::String ? (B >= begin + 1 && E <= end - 1 && B < E)
                                                    : (B >= begin && E <= end && B < E);
        // A string holds the selection only inside its quotes. For "ab" at 10..14, the range
        // 11..13 is held but 10..13 is not, so the enclosing value is picked instead. An empty
        // selection is held nowhere.
        if (!Hit && holds) {
            Hit = true;
            Tokens = Path;
        }
    }
    // A hit stops the walk at the next value.
    bool Done() const override { return Hit; }

    bool Hit = false;
    std::vector<std::string> Tokens;

private:
    std::size_t B, E;
    std::vector<std::string> Path;
};

} // namespace

// Found has one entry per pointer, in the same order. With no pointers the text is not walked, so
// Error stays default-built even for bad JSON.
JsonRead ReadJson(std::string_view text, const std::vector<std::vector<std::string>>& pointers) {
    Resolver r(pointers);
    ContainerNotes notes(text, r);
    JsonRead out;
    if (pointers.empty()) {
        return out;
    }
    Walker w(text, notes);
    out.Error = w.Walk();
    if (out.Error.Any) {
        // Only a failed walk leaves containers open; a stopped walk has already resolved every
        // pointer.
        r.EndedInside();
    }
    out.Found = std::move(r.Found);
    return out;
}

// The tokens are raw member names and decimal indexes from the walk, with no pointer escaping;
// tokens is left untouched when the result is false.
bool JsonPointerAt(std::string_view text, std::size_t begin, std::size_t end,
                   std::vector<std::string>& tokens) {
    Picker p(begin, end);
    Walker w(text, p);
    const JsonError e = w.Walk();
    // An error after the selection's end doesn't undo a hit, because the picked value was read
    // whole before it.
    if (!p.Hit || (e.Any && e.Offset < end)) {
        return false;
    }
    tokens = p.Tokens;
    return true;
}

} // namespace kel
