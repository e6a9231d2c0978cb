#include "IniFile.h"

#include "common/Convert.h"
#include "common/PlatformError.h"
#include "common/PosixFile.h"
#include "common/Text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kel {

namespace {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool SameNameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The key of a line held in a section; a bare line has none.
bool KeyOf(std::string_view line, std::string_view& key) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    key = line.substr(0, eq);
    return true;
}

bool IsUtf8Continuation(char c) {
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
    return (ec ? file : full).lexically_normal().string();
}

[[noreturn]] void ThrowCannotOpen(const std::filesystem::path& file, int err) {
    throw PlatformError("Cannot open file \"" + FullPathText(file) + "\". " + SystemText(err));
}

[[noreturn]] void ThrowCannotCreate(const std::filesystem::path& file, int err) {
    throw PlatformError("Cannot create file \"" + FullPathText(file) + "\". " + SystemText(err));
}

// 0 when the effective user may write the file or folder, else the system error. The superuser
// passes every permission check of the system, so for it a file or folder without any write bit
// counts as read-only: the operator made it so on purpose.
int WriteRefusal(const std::filesystem::path& p, const struct stat& st) {
    if (geteuid() == 0) {
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
    }
    return faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

constexpr size_t TempSuffixLength = 8;

// A fresh name beside the target, hidden, unlikely to meet another file.
std::filesystem::path TempNameBeside(const std::filesystem::path& target) {
    static std::mt19937 gen{std::random_device{}()};
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string suffix;
    for (size_t i = 0; i < TempSuffixLength; ++i) {
        suffix += alphabet[pick(gen)];
    }
    return target.parent_path() / ("." + target.filename().string() + ".tmp-" + suffix);
}

// The temporary file of one write-out. Until it has been renamed over the target, the destructor
// removes whatever exists of it, so that a failed write leaves nothing behind.
class TempFile {
public:
    ~TempFile() {
        if (Fd >= 0) {
            ::close(Fd);
        }
        if (!Name.empty()) {
            ::unlink(Name.c_str());
        }
    }

    // Opens an unnamed file in the folder where the system offers one (nothing can be left
    // behind if the process dies while writing), else a named one. Returns 0 or the error.
    int Open(const std::filesystem::path& target, bool namedOnly) {
        if (namedOnly) {
            return OpenNamed(target);
        }
        const auto dir = target.parent_path();
        Fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        return OpenNamed(target);
    }

    // Gives an unnamed file its temporary name, ready for the rename. Returns 0 or the error.
    int Link(const std::filesystem::path& target) {
        if (!Name.empty()) {
            return 0;
        }
        const std::string procPath = "/proc/self/fd/" + std::to_string(Fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto name = TempNameBeside(target);
            if (::linkat(Fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
                ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                Name = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int Close() {
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

    // The rename is done: the name now belongs to the settings file.
    void Release() { Name.clear(); }

    int Fd = -1;
    std::filesystem::path Name;

private:
    int OpenNamed(const std::filesystem::path& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto name = TempNameBeside(target);
            Fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (Fd >= 0) {
                Name = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }
};

// The file a write-out replaces: a symbolic link is followed, so that the link keeps naming the
// file.
std::filesystem::path WriteTarget(const std::filesystem::path& file, std::error_code& ec) {
    std::filesystem::path target = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) {
        return {};
    }
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::error_code linkEc;
        const auto resolved = std::filesystem::weakly_canonical(target, linkEc);
        if (!linkEc) {
            target = resolved;
        }
    }
    return target;
}

// A name TempNameBeside gives: the prefix and eight letters or digits.
bool IsTempNameOf(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + TempSuffixLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> DecodeIniLines(std::string_view bytes) {
    Encoding enc = Encoding::Ansi;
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
        while (line.size() > IniFile::MaxLineBytes) {
            size_t cut = IniFile::MaxLineBytes;
            if (enc == Encoding::Utf8) {
                // Back up to the first byte of the character that would be split; a UTF-8
                // character has at most three continuation bytes, so invalid text is cut as is.
                size_t back = 0;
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
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.List.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
            continue;
        }
        if (ini.List.empty()) {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            ini.List.back().Lines.push_back(line);
        } else {
            const std::string_view view(line);
            ini.List.back().Lines.push_back(Trim(view.substr(0, eq)) + "=" + Trim(view.substr(eq + 1)));
        }
    }
    return ini;
}

IniFile IniFile::ReadFile(const std::filesystem::path& file) {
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
        throw PlatformError("Cannot open file \"" + FullPathText(file) + "\". " + problem);
    }
    return FromBytes(bytes);
}

void IniFile::RemoveStaleTempFiles(const std::filesystem::path& file, std::chrono::seconds minAge) {
    if (file.empty()) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path target = WriteTarget(file, ec);
    if (ec) {
        return;
    }
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    const auto dir = target.parent_path();
    const auto now = std::chrono::system_clock::now();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsTempNameOf(name, prefix)) {
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            continue; // only plain files of this user: never a link, a folder or another's file
        }
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (now - modified < minAge) {
            continue; // a write-out of another run may be under way
        }
        ::unlink(it->path().c_str());
    }
}

IniSection* IniFile::LastSection(std::string_view name) {
    for (auto it = List.rbegin(); it != List.rend(); ++it) {
        if (SameNameAscii(it->Name, name)) {
            return &*it;
        }
    }
    return nullptr;
}

const IniSection* IniFile::LastSection(std::string_view name) const {
    return const_cast<IniFile*>(this)->LastSection(name);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    if (const IniSection* s = LastSection(section)) {
        for (auto it = s->Lines.rbegin(); it != s->Lines.rend(); ++it) {
            std::string_view name;
            if (KeyOf(*it, name) && SameNameAscii(name, key)) {
                return it->substr(name.size() + 1);
            }
        }
    }
    return std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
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
        List.push_back({std::string(section), {}});
        s = &List.back();
    }
    std::string line = std::string(key) + "=" + std::string(value);
    for (auto it = s->Lines.rbegin(); it != s->Lines.rend(); ++it) {
        std::string_view name;
        if (KeyOf(*it, name) && SameNameAscii(name, key)) {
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
        out += "\r\n";
    }
    return out;
}

void IniFile::WriteFile(const std::filesystem::path& file, const IniWriteHooks& hooks) const {
    if (file.empty()) {
        ThrowCannotCreate(file, ENOENT);
    }
    const std::string bytes = ToBytes();

    std::error_code ec;
    const std::filesystem::path target = WriteTarget(file, ec);
    if (ec) {
        ThrowCannotCreate(file, ec.value());
    }
    RemoveStaleTempFiles(file);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        ThrowCannotCreate(file, errno);
    }
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            ThrowCannotCreate(file, EISDIR);
        }
        if (const int err = WriteRefusal(target, old); err != 0) {
            ThrowCannotCreate(file, err);
        }
    }
    const auto dir = target.parent_path();
    struct stat dirSt {};
    if (::stat(dir.c_str(), &dirSt) != 0) {
        ThrowCannotCreate(file, errno);
    }
    if (const int err = WriteRefusal(dir, dirSt); err != 0) {
        ThrowCannotCreate(file, err);
    }

    TempFile tmp;
    auto check = [&](int err) {
        if (err != 0) {
            ThrowCannotCreate(file, err);
        }
    };
    check(tmp.Open(target, hooks.NamedTempOnly));
    if (exists) {
        // Owner first: changing it may clear mode bits. An owner the process may not give away
        // stays the process's own; the mode is what guards the file.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(tmp.Fd, old.st_uid, old.st_gid);
        }
        check(::fchmod(tmp.Fd, old.st_mode & 07777) == 0 ? 0 : errno);
    }
    const size_t half = bytes.size() / 2;
    check(WriteAllFd(tmp.Fd, std::string_view(bytes).substr(0, half)));
    if (hooks.AfterPartWritten) {
        check(hooks.AfterPartWritten());
    }
    check(WriteAllFd(tmp.Fd, std::string_view(bytes).substr(half)));
    check(::fsync(tmp.Fd) == 0 ? 0 : errno);
    check(tmp.Link(target));
    check(tmp.Close());
    check(::rename(tmp.Name.c_str(), target.c_str()) == 0 ? 0 : errno);
    tmp.Release();

    // Make the rename itself durable. The new content is complete in the file by now, so a
    // failure here is not reported: a second attempt could do no better.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace kel
