/*
 * Holds an INI file as ordered sections of raw lines. ReadFile loads the bytes with type and size
 * limits. DecodeIniLines turns them into 8-bit lines according to any byte order mark, and
 * FromBytes trims those lines and files them into sections. Lookups and writes take the last
 * section of a name and the last matching key in it, compared case-insensitively in ASCII; a write
 * replaces that line or appends one. ToBytes joins everything with CR LF, and WriteFile passes the
 * result to ReplaceFileBytes.
 */
#include "IniFile.h"

#include "common/AtomicFile.h"
#include "common/Convert.h"
#include "common/PlatformError.h"
#include "common/Text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kel {

namespace {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

// substr clamps at the end, so a string shorter than the prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The key of a line held in a section; a bare line has none.
bool KeyOf(std::string_view line, std::string_view& key) {
    // The key is everything before the first '='; later '=' signs belong to the value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    key = line.substr(0, eq);
    return true;
}

bool IsUtf8Continuation(char c) {
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Splits at CR LF, LF and lone CR. A final line without an end is kept.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::string SystemText(int err) {
    return std::generic_category().message(err);
}

// The full path shown in error messages: the name resolved against the working directory now.
std::string FullPathText(const std::filesystem::path& file) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(file, ec);
    // Falls back to the name as given when it cannot be made absolute.
    return (ec ? file : full).lexically_normal().string();
}

[[noreturn]] void ThrowCannotOpen(const std::filesystem::path& file, int err) {
    throw PlatformError("Cannot open file \"" + FullPathText(file) + "\". " + SystemText(err));
}

[[noreturn]] void ThrowCannotCreate(const std::filesystem::path& file, int err) {
    throw PlatformError("Cannot create file \"" + FullPathText(file) + "\". " + SystemText(err));
}

} // namespace

std::vector<std::string> DecodeIniLines(std::string_view bytes) {
    Encoding enc = Encoding::Ansi;
    // The UTF-8 mark is tested first; bytes without any mark are taken as 8-bit text unchanged.
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        enc = Encoding::Utf8;
        bytes.remove_prefix(3);
    } else if (StartsWith(bytes, "\xFF\xFE")) {
        enc = Encoding::Utf16Le;
        bytes.remove_prefix(2);
    } else if (StartsWith(bytes, "\xFE\xFF")) {
        enc = Encoding::Utf16Be;
        bytes.remove_prefix(2);
    }

    std::vector<std::string> lines;
    if (enc == Encoding::Utf16Le || enc == Encoding::Utf16Be) {
        // A dangling last byte is half a character: it becomes the default character.
        std::string text = Utf16ToAnsi(bytes.substr(0, bytes.size() & ~size_t{1}), enc == Encoding::Utf16Be);
        if (bytes.size() % 2 != 0) {
            text += '?';
        }
        for (std::string_view line : SplitLines(text)) {
            lines.emplace_back(line);
        }
        return lines;
    }

    for (std::string_view line : SplitLines(bytes)) {
        // An over-long line is cut into pieces of at most MaxLineBytes, and each piece becomes a
        // line of its own.
        while (line.size() > IniFile::MaxLineBytes) {
            size_t cut = IniFile::MaxLineBytes;
            if (enc == Encoding::Utf8) {
                // Back up to the first byte of the character that would be split; a UTF-8
                // character has at most three continuation bytes, so invalid text is cut as is.
                size_t back = 0;
                // line[cut] is the first byte of the next piece. Stepping back over up to three
                // continuation bytes finds the start of the character straddling the cut, which
                // then moves whole into the next piece.
                while (back < 3 && IsUtf8Continuation(line[cut - back])) {
                    ++back;
                }
                if (!IsUtf8Continuation(line[cut - back])) {
                    cut -= back;
                }
            }
            lines.push_back(enc == Encoding::Utf8 ? Utf8ToAnsi(line.substr(0, cut))
                                                  : std::string(line.substr(0, cut)));
            line.remove_prefix(cut);
        }
        lines.push_back(enc == Encoding::Utf8 ? Utf8ToAnsi(line) : std::string(line));
    }
    return lines;
}

IniFile IniFile::FromBytes(std::string_view bytes) {
    IniFile ini;
    for (const std::string& raw : DecodeIniLines(bytes)) {
        const std::string line = Trim(raw);
        // Blank lines and ';' comment lines are dropped, so ToBytes never writes them back.
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A repeated section name adds another section; lookups see only the last one.
            ini.List.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
            continue;
        }
        // Lines before the first section header are dropped.
        if (ini.List.empty()) {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            ini.List.back().Lines.push_back(line);
        } else {
            const std::string_view view(line);
            // Both sides of the first '=' are trimmed; for example, " a = b " is stored as "a=b".
            ini.List.back().Lines.push_back(Trim(view.substr(0, eq)) + "=" + Trim(view.substr(eq + 1)));
        }
    }
    return ini;
}

IniFile IniFile::ReadFile(const std::filesystem::path& file) {
    // An empty path and a missing file both give an empty IniFile rather than an error.
    if (file.empty()) {
        return {};
    }
    // Without blocking: a FIFO in the file's place would hold the open until a writer came.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        ThrowCannotOpen(file, errno);
    }
    std::string bytes;
    std::string problem;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = SystemText(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = SystemText(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "Not a regular file"; // a FIFO, a device such as /dev/zero
    } else if (st.st_size > static_cast<off_t>(MaxFileBytes)) {
        problem = SystemText(EFBIG);
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                // A read interrupted by a signal is retried rather than treated as an error.
                if (errno == EINTR) {
                    continue;
                }
                problem = SystemText(errno);
                break;
            }
            if (n == 0) {
                break;
            }
            bytes.append(buf, static_cast<size_t>(n));
            if (bytes.size() > MaxFileBytes) {
                problem = SystemText(EFBIG); // it grew while being read
                break;
            }
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        // The descriptor is already closed here, so the error path leaks nothing.
        throw PlatformError("Cannot open file \"" + FullPathText(file) + "\". " + problem);
    }
    return FromBytes(bytes);
}

void IniFile::RemoveStaleTempFiles(const std::filesystem::path& file, std::chrono::seconds minAge) {
    RemoveStaleReplaceTemps(file, minAge);
}

IniSection* IniFile::LastSection(std::string_view name) {
    for (auto it = List.rbegin(); it != List.rend(); ++it) {
        // Searched from the end, so the last section with the name wins.
        if (SameAsciiNoCase(it->Name, name)) {
            return &*it;
        }
    }
    return nullptr;
}

const IniSection* IniFile::LastSection(std::string_view name) const {
    // The non-const overload only searches, so casting away const here modifies nothing.
    return const_cast<IniFile*>(this)->LastSection(name);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    if (const IniSection* s = LastSection(section)) {
        for (auto it = s->Lines.rbegin(); it != s->Lines.rend(); ++it) {
            std::string_view name;
            if (KeyOf(*it, name) && SameAsciiNoCase(name, key)) {
                // The value is everything after the first '='. Values written by WriteString are
                // stored untrimmed.
                return it->substr(name.size() + 1);
            }
        }
    }
    return std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    // A missing key or a value that is not a strict integer gives def.
    return ReadIntegerValue(section, key).value_or(def);
}

std::optional<int32_t> IniFile::ReadIntegerValue(std::string_view section, std::string_view key) const {
    const IntResult r = StrToIntStrict(ReadString(section, key, ""));
    if (!r.Ok()) {
        return std::nullopt;
    }
    return r.Value;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    IniSection* s = LastSection(section);
    if (s == nullptr) {
        // A new section goes at the end, under the name exactly as given.
        List.push_back({std::string(section), {}});
        s = &List.back();
    }
    std::string line = std::string(key) + "=" + std::string(value);
    for (auto it = s->Lines.rbegin(); it != s->Lines.rend(); ++it) {
        std::string_view name;
        if (KeyOf(*it, name) && SameAsciiNoCase(name, key)) {
            *it = std::move(line);
            return;
        }
    }
    s->Lines.push_back(std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, IntToStr(value));
}

std::string IniFile::ToBytes() const {
    std::string out;
    for (const IniSection& s : List) {
        out += "[" + s.Name + "]\r\n";
        for (const std::string& line : s.Lines) {
            out += line;
            out += "\r\n";
        }
        // Each section, including the last one, ends with an empty line.
        out += "\r\n";
    }
    return out;
}

void IniFile::WriteFile(const std::filesystem::path& file, const IniWriteHooks& hooks) const {
    if (file.empty()) {
        // An empty path is reported as a create failure with the no-such-file message.
        ThrowCannotCreate(file, ENOENT);
    }
    // A non-zero result is treated as an errno-style code and becomes the create failure message.
    if (const int err = ReplaceFileBytes(file, ToBytes(), hooks); err != 0) {
        ThrowCannotCreate(file, err);
    }
}

} // namespace kel
