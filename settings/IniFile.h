#pragma once
// The settings file as an INI-form text: an ordered list of sections, each holding its lines in
// file order. Plain C++ over 8-bit strings in the program's code page (Windows-1252).
//
// Reading rules:
// - A byte-order mark selects the encoding (EF BB BF UTF-8, FF FE UTF-16 LE, FE FF UTF-16 BE);
//   the mark is skipped and the text converted to the code page, a missing character becoming
//   "?". Without a mark the bytes are taken unchanged.
// - A line ends at CR LF, LF or a lone CR.
// - A line of 8-bit or UTF-8 text longer than 2048 bytes is cut after 2048 bytes and its rest is
//   read as the following line. The cut counts the raw bytes of the file, before conversion and
//   before trimming; UTF-8 text is cut only between two characters (so the first piece may be up
//   to three bytes shorter). UTF-16 text is never cut.
// - Each line is trimmed (codes 32 and below, both ends). Empty lines and lines starting with ";"
//   are dropped; "[name]" opens a section (name trimmed); lines before the first section are
//   dropped; a line holding "=" is a key line, held as trimmed name "=" trimmed value; any other
//   line is a bare line, kept and matched by no key.
// - Section and key names match without regard to ASCII letter case. A repeated section or key
//   name: reads and writes use the last one.
//
// Write-out: for each section "[" name "]", its lines, then one empty line (after the last
// section too); every line ends with CR LF; no byte-order mark; the bytes unchanged.

#include "common/AtomicFile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

struct IniSection {
    std::string Name;               // as it stood between the brackets, trimmed
    std::vector<std::string> Lines; // key lines as "name=value", and bare lines

    bool operator==(const IniSection&) const = default;
};

// Points at which a test can interfere with a write-out (see common/AtomicFile.h).
using IniWriteHooks = AtomicReplaceHooks;

class IniFile {
public:
    static constexpr size_t MaxLineBytes = 2048;

    IniFile() = default;

    // The file's bytes read by the reading rules.
    static IniFile FromBytes(std::string_view bytes);

    static constexpr size_t MaxFileBytes = 1 << 20;

    // Reads the whole file. A missing file, or an empty name, gives an empty list of sections.
    // Throws PlatformError("Cannot open file \"<full path>\". <system text>") when the file exists
    // but cannot be read, and also when it is not a regular file (a FIFO, a device: "Not a
    // regular file") or is larger than MaxFileBytes ("File too large"); such a file is never
    // waited on or read without end.
    static IniFile ReadFile(const std::filesystem::path& file);

    // Removes the temporary files that write-outs of the file left behind when the process was
    // killed before the rename (each may hold the page address with its password): in the folder
    // the write-out uses, only plain files of this user named as WriteFile names them, and only
    // those not modified for minAge (a write-out of another run may be under way). Failures are
    // ignored. WriteFile does this before it writes.
    static void RemoveStaleTempFiles(const std::filesystem::path& file,
                                     std::chrono::seconds minAge = std::chrono::seconds(60));

    // The value of the key's line in the last section of that name, else def.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // The value read with an empty default, by the strict integer conversion; def when it does not
    // convert (an empty value included).
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // The same value, or nothing where ReadInteger gives its default.
    std::optional<int32_t> ReadIntegerValue(std::string_view section, std::string_view key) const;

    // Replaces the last line of the key in the last section of that name by key "=" value (the key
    // takes the letter case given here), or appends the line at the end of that section; a missing
    // section is appended at the end of the list.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Writes the value in decimal.
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);

    // The bytes of the write-out.
    std::string ToBytes() const;

    // Replaces the file with ToBytes() so that the old content stays whole until the new content
    // is complete on disk: the bytes go to a temporary file in the same folder, which is flushed
    // and then renamed over the file; the file's mode (and, where allowed, owner) is kept, and a
    // symbolic link keeps pointing at the file it names. A file that is not writable by its
    // permissions (also for the superuser), or a folder that is not, refuses the write. Throws
    // PlatformError("Cannot create file \"<full path>\". <system text>") and leaves the file and
    // the folder as they were on any failure.
    void WriteFile(const std::filesystem::path& file, const IniWriteHooks& hooks = {}) const;

    const std::vector<IniSection>& Sections() const { return List; }

private:
    IniSection* LastSection(std::string_view name);
    const IniSection* LastSection(std::string_view name) const;

    std::vector<IniSection> List;
};

// The raw bytes of a file as 8-bit lines in the code page, by the mark, line-end and cut rules
// above (before trimming).
std::vector<std::string> DecodeIniLines(std::string_view bytes);

} // namespace kel
