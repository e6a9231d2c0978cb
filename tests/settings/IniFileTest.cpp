#include "settings/IniFile.h"

#include "TempDir.h"
#include "common/PlatformError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kel {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using Sections = std::vector<IniSection>;

std::string Utf16Le(const std::u16string& s) {
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string Utf16Be(const std::u16string& s) {
    std::string out = "\xFE\xFF";
    for (char16_t c : s) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

struct ReadCase {
    const char* Name;
    std::string Bytes;
    Sections Expected;
};

// Catches any reading rule applied wrongly: line ends, trimming, comments, headers, key lines,
// bare lines, lines before the first header, repeated sections, and the byte-order marks.
TEST(IniFileRead, LinesBecomeSectionsByTheReadingRules) {
    const std::vector<ReadCase> cases = {
        {"CR LF, LF and a lone CR each end a line, a last line needs no end",
         "[s]\r\na=1\nb=2\rc=3",
         {{"s", {"a=1", "b=2", "c=3"}}}},
        {"LF CR is two line ends, the empty line between them is dropped",
         "[s]\n\ra=1\n\r",
         {{"s", {"a=1"}}}},
        {"blanks and control characters trimmed around the line, the name and the value",
         "  [ \tSect ]  \r\n\t key \x01=\x1F value with  inner  blanks \x7F  \r\n",
         {{"Sect", {"key=value with  inner  blanks \x7F"}}}},
        {"characters above 127 are not trimmed", "[s]\r\nk=\xA0\xE9\xA0\r\n", {{"s", {"k=\xA0\xE9\xA0"}}}},
        {"comments, empty lines and lines before the first header are dropped",
         "k0=before\r\nbare before\r\n;[x]\r\n[s]\r\n; k=1\r\n\r\n   \r\n  ;c=2\r\nk=3\r\n",
         {{"s", {"k=3"}}}},
        {"a line without = is a bare line", "[s]\r\njust words\r\n", {{"s", {"just words"}}}},
        {"the first = splits name and value",
         "[s]\r\nk = a = b\r\n=v\r\nk=\r\n",
         {{"s", {"k=a = b", "=v", "k="}}}},
        {"a header needs both brackets; [a=b] is a header",
         "[s]\r\n[t\r\nu]\r\n[a=b]\r\n[]\r\n",
         {{"s", {"[t", "u]"}}, {"a=b", {}}, {"", {}}}},
        {"a repeated header opens another section",
         "[s]\r\na=1\r\n[S]\r\na=2\r\n",
         {{"s", {"a=1"}}, {"S", {"a=2"}}}},
        {"without a mark the bytes are taken unchanged",
         "[s]\r\nk=caf\xC3\xA9\x81\r\n",
         {{"s", {"k=caf\xC3\xA9\x81"}}}},
        {"UTF-8 mark: converted to the code page, a missing character becoming ?",
         "\xEF\xBB\xBF[s]\r\nk=caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\r\n",
         {{"s", {"k=caf\xE9 \x80 ?"}}}},
        {"UTF-16 LE mark", Utf16Le(u"[s]\r\nk=caf\u00e9\u20ac\u4e2d\r\n"), {{"s", {"k=caf\xE9\x80?"}}}},
        {"UTF-16 BE mark", Utf16Be(u"[s]\nk=caf\u00e9\r"), {{"s", {"k=caf\xE9"}}}},
        {"UTF-16 with a dangling last byte", Utf16Le(u"[s]\r\nk=a") + "b", {{"s", {"k=a?"}}}},
        {"a mark alone is an empty file", "\xEF\xBB\xBF", {}},
        {"empty file", "", {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Expected, IniFile::FromBytes(c.Bytes).Sections());
    }
}

struct CutCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
};

// Catches a long line that is not cut, cut at the wrong byte, cut inside a UTF-8 character, or
// whose rest is lost instead of being read as the next line.
TEST(IniFileRead, LinesLongerThan2048BytesAreCut) {
    const std::string a2044(2044, 'a');
    const std::vector<CutCase> cases = {
        {"2048 bytes stay whole", "URL=" + a2044, {"URL=" + a2044}},
        {"2049 bytes: the last byte is the next line", "URL=" + a2044 + "b", {"URL=" + a2044, "b"}},
        {"cut counts the raw bytes, leading blanks included",
         "  URL=" + std::string(2042, 'a') + "tail",
         {"  URL=" + std::string(2042, 'a'), "tail"}},
        {"a line cut twice",
         std::string(2048, 'x') + std::string(2048, 'y') + "z",
         {std::string(2048, 'x'), std::string(2048, 'y'), "z"}},
        {"8-bit text is cut at the byte even inside what looks like UTF-8",
         std::string(2047, 'a') + "\xC3\xA9",
         {std::string(2047, 'a') + "\xC3", "\xA9"}},
        {"UTF-8 is cut before a character that would be split",
         "\xEF\xBB\xBF" + std::string(2047, 'a') + "\xC3\xA9z",
         {std::string(2047, 'a'), "\xE9z"}},
        {"UTF-8 four-byte character at the cut",
         "\xEF\xBB\xBF" + std::string(2046, 'a') + "\xF0\x9F\x98\x80z",
         {std::string(2046, 'a'), "?z"}},
        {"UTF-8 ending exactly at the cut",
         "\xEF\xBB\xBF" + std::string(2046, 'a') + "\xC3\xA9",
         {std::string(2046, 'a') + "\xE9"}},
        {"UTF-16 is never cut", Utf16Le(std::u16string(3000, u'q')), {std::string(3000, 'q')}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Lines, DecodeIniLines(c.Bytes));
    }
}

// Catches the value of an over-long key line running on past 2048 bytes, or its rest vanishing.
TEST(IniFileRead, OverlongUrlKeepsThe2044FirstCharactersAndItsRestIsABareLine) {
    const std::string value = std::string(2044, 'v') + "the rest";
    const IniFile ini = IniFile::FromBytes("[Data]\r\nURL=" + value + "\r\n");
    EXPECT_EQ(std::string(2044, 'v'), ini.ReadString("Data", "URL", "default"));
    EXPECT_EQ((Sections{{"Data", {"URL=" + std::string(2044, 'v'), "the rest"}}}), ini.Sections());
}

// Catches case-sensitive matching, reading the first of repeated sections or keys, an empty
// value taken as missing, or a bare line matched as a key.
TEST(IniFileRead, ReadStringFindsTheLastSectionAndTheLastKeyInAnyLetterCase) {
    const IniFile ini = IniFile::FromBytes("[Data]\r\nURL=first\r\nOld=only in the first\r\n"
                                           "[DATA]\r\nurl=second\r\nuRl=third\r\nEmpty=\r\nBare\r\n"
                                           "[Other]\r\nURL=other\r\n");
    EXPECT_EQ("third", ini.ReadString("data", "URL", "d"));
    EXPECT_EQ("", ini.ReadString("Data", "Empty", "d"));
    EXPECT_EQ("d", ini.ReadString("Data", "Old", "d")) << "only the last section of a name is read";
    EXPECT_EQ("d", ini.ReadString("Data", "Bare", "d"));
    EXPECT_EQ("d", ini.ReadString("Missing", "URL", "d"));
    EXPECT_EQ("other", ini.ReadString("OTHER", "url", "d"));
}

struct IntCase {
    const char* Value;
    int32_t Expected;
};

// Catches a lenient conversion (1.1 read as 1, a word read as 0) or a missed hexadecimal form.
TEST(IniFileRead, ReadIntegerUsesTheStrictConversionAndTheDefaultOnFailure) {
    const std::vector<IntCase> cases = {
        {"1", 1},           {"$1", 1},
        {"0x1", 1},         {"X1", 1},
        {"-5", -5},         {"+7", 7},
        {"1.1", 99},        {"word", 99},
        {"", 99},           {"1 2", 99},
        {"$FFFFFFFF", -1},  {"2147483647", 2147483647},
        {"2147483648", 99}, {"-2147483648", INT32_MIN},
        {"$100000000", 99},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.Value);
        const IniFile ini = IniFile::FromBytes(std::string("[s]\r\nk = ") + c.Value + "  \r\n");
        EXPECT_EQ(c.Expected, ini.ReadInteger("S", "K", 99));
    }
    EXPECT_EQ(99, IniFile().ReadInteger("s", "k", 99));
}

// Catches a write that replaces the first of repeated keys, keeps the file's letter case of the
// key, inserts instead of appending, or writes into the first of repeated sections.
TEST(IniFileWrite, WritesReplaceTheLastLineOrAppend) {
    IniFile ini = IniFile::FromBytes("[data]\r\nurl=first\r\nbare\r\nurl=second\r\nX=1\r\n"
                                     "[Two]\r\nk=1\r\n[two]\r\nother=2\r\n");
    ini.WriteString("Data", "URL", " spaced value ");
    ini.WriteString("Data", "New", "n");
    ini.WriteString("TWO", "k", "in the last");
    ini.WriteInteger("Fresh", "Neg", -2147483647 - 1);
    ini.WriteInteger("Fresh", "Pos", 42);
    ini.WriteString("Fresh", "Pos", "43");
    const Sections expected = {
        {"data", {"url=first", "bare", "URL= spaced value ", "X=1", "New=n"}},
        {"Two", {"k=1"}},
        {"two", {"other=2", "k=in the last"}},
        {"Fresh", {"Neg=-2147483648", "Pos=43"}},
    };
    EXPECT_EQ(expected, ini.Sections());
    // The blanks written stay in the file and go at the next read.
    EXPECT_EQ("spaced value", IniFile::FromBytes(ini.ToBytes()).ReadString("data", "url", ""));
}

// Catches a missing empty line after a section (the last one included), LF-only ends, a mark,
// or bytes above 127 altered on the way out.
TEST(IniFileWrite, WriteOutFormat) {
    EXPECT_EQ("", IniFile().ToBytes());
    const IniFile ini = IniFile::FromBytes("; c\r\n [ A ] \r\nk = v\xE9\x81 \r\nbare\r\n[B]\r\n");
    EXPECT_EQ("[A]\r\nk=v\xE9\x81\r\nbare\r\n\r\n[B]\r\n\r\n", ini.ToBytes());
}

// Catches a write-out that does not read back as itself: any file, once written, is stable.
TEST(IniFileWrite, WrittenFileReadsBackUnchanged) {
    const std::vector<std::string> inputs = {
        "[s]\r\nk=v\r\n[s]\r\n=x\r\n[a]b]\r\n[x]\r\n[ ;y ]\r\n[t\r\n",
        "\xEF\xBB\xBF[Data]\nURL=caf\xC3\xA9\nb\xC3\xA9\xE2\x82\xAC",
        Utf16Le(u"[s]\rk = v \r\n  x  \n"),
        "[s]\r\n" + std::string(3000, '=') + "\r\n",
    };
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.substr(0, 40));
        const std::string once = IniFile::FromBytes(in).ToBytes();
        EXPECT_EQ(once, IniFile::FromBytes(once).ToBytes());
    }
}

// Catches a missing file taken as an error, or an unreadable one taken as empty (which would let
// the save replace it).
TEST(IniFileDisk, ReadFileMissingEmptyOrUnreadable) {
    TempDir dir;
    EXPECT_TRUE(IniFile::ReadFile(dir.Path / "absent.ini").Sections().empty());
    EXPECT_TRUE(IniFile::ReadFile("").Sections().empty());

    WriteBytes(dir.Path / "good.ini", "[s]\r\nk=v\r\n");
    EXPECT_EQ("v", IniFile::ReadFile(dir.Path / "good.ini").ReadString("s", "k", ""));

    // A folder in the file's place cannot be read, also for the superuser.
    std::filesystem::create_directory(dir.Path / "Wy3ini.txt");
    test::WorkingDirectory cwd(dir.Path);
    try {
        IniFile::ReadFile("Wy3ini.txt");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ("Cannot open file \"" + (dir.Path / "Wy3ini.txt").string() + "\". Is a directory",
                  std::string(e.what()));
    }
}

// Catches a read that blocks on a FIFO in the file's place (the program would hang before any
// window) or reads an endless device until memory runs out.
TEST(IniFileDisk, ReadFileRefusesWhatIsNoPlainFile) {
    TempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir.Path / "fifo.ini").c_str(), 0644));
    std::filesystem::create_symlink("/dev/zero", dir.Path / "zero.ini");
    WriteBytes(dir.Path / "exactly-1MiB.ini",
               "[s]\r\nk=v\r\n" + std::string(IniFile::MaxFileBytes - 10, ' '));
    for (const char* name : {"fifo.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        try {
            IniFile::ReadFile(dir.Path / name);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ("Cannot open file \"" + (dir.Path / name).string() + "\". Not a regular file",
                      std::string(e.what()));
        }
    }
    EXPECT_EQ("v", IniFile::ReadFile(dir.Path / "exactly-1MiB.ini").ReadString("s", "k", ""));
}

IniFile Sample() {
    return IniFile::FromBytes("[New]\r\nk=new content\r\n");
}
const std::string OldContent = "[Old]\r\nk=old content\r\n\r\n";

// Catches a write-out that leaves a temporary file, loses the file's mode, or does not create a
// file that was missing.
TEST(IniFileDisk, WriteFileReplacesTheFileAndKeepsItsMode) {
    TempDir dir;
    const auto file = dir.Path / "Wy3ini.txt";
    Sample().WriteFile(file);
    EXPECT_EQ(Sample().ToBytes(), ReadBytes(file));

    WriteBytes(file, OldContent);
    ::chmod(file.c_str(), 0640);
    Sample().WriteFile(file);
    EXPECT_EQ(Sample().ToBytes(), ReadBytes(file));
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ((std::set<std::string>{"Wy3ini.txt"}), dir.Names());
}

// Catches a write-out that replaces a symbolic link by a plain file, so that the place the link
// names would never see the settings again.
TEST(IniFileDisk, WriteFileThroughASymbolicLinkWritesItsTarget) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path / "real");
    WriteBytes(dir.Path / "real" / "settings.ini", OldContent);
    std::filesystem::create_symlink("real/settings.ini", dir.Path / "Wy3ini.txt");
    Sample().WriteFile(dir.Path / "Wy3ini.txt");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path / "Wy3ini.txt"));
    EXPECT_EQ(Sample().ToBytes(), ReadBytes(dir.Path / "real" / "settings.ini"));
    EXPECT_EQ((std::set<std::string>{"settings.ini"}), [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path / "real")) {
            names.insert(e.path().filename().string());
        }
        return names;
    }());
}

struct RefusalCase {
    const char* Name;
    mode_t FileMode;
    mode_t DirMode;
};

// Catches a save that overwrites a read-only file (as the superuser would be let to), writes into
// a folder without write access, or leaves a temporary file behind; the message carries the full
// path resolved from the relative name.
TEST(IniFileDisk, ReadOnlyFileOrFolderRefusesTheWriteAndStaysUntouched) {
    const std::vector<RefusalCase> cases = {
        {"read-only file", 0444, 0755},
        {"file without any permission", 0000, 0755},
        {"folder without write access", 0644, 0555},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const auto file = dir.Path / "Wy3ini.txt";
        WriteBytes(file, OldContent);
        ::chmod(file.c_str(), c.FileMode);
        ::chmod(dir.Path.c_str(), c.DirMode);
        {
            test::WorkingDirectory cwd(dir.Path);
            try {
                Sample().WriteFile("Wy3ini.txt");
                ADD_FAILURE() << "no error";
            } catch (const PlatformError& e) {
                EXPECT_EQ("Cannot create file \"" + file.string() + "\". Permission denied",
                          std::string(e.what()));
            }
        }
        ::chmod(dir.Path.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(OldContent, ReadBytes(file));
        EXPECT_EQ((std::set<std::string>{"Wy3ini.txt"}), dir.Names());

        // Once the operator gives write access back, the next attempt succeeds.
        Sample().WriteFile(file);
        EXPECT_EQ(Sample().ToBytes(), ReadBytes(file));
    }
}

bool UnnamedTempAvailable(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Catches a write error in the middle of the write-out (a full disk) that damages the old file,
// leaves a temporary file, or is not reported; with either kind of temporary file.
TEST(IniFileDisk, FailureHalfwayLeavesTheOldFileWholeAndNoTemporaryFile) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
        TempDir dir;
        const auto file = dir.Path / "Wy3ini.txt";
        WriteBytes(file, OldContent);
        IniWriteHooks hooks;
        hooks.NamedTempOnly = named;
        int calls = 0;
        hooks.AfterPartWritten = [&] {
            ++calls;
            return ENOSPC;
        };
        try {
            Sample().WriteFile(file, hooks);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ("Cannot create file \"" + file.string() + "\". No space left on device",
                      std::string(e.what()));
        }
        EXPECT_EQ(1, calls);
        EXPECT_EQ(OldContent, ReadBytes(file));
        EXPECT_EQ((std::set<std::string>{"Wy3ini.txt"}), dir.Names());

        hooks.AfterPartWritten = nullptr;
        Sample().WriteFile(file, hooks);
        EXPECT_EQ(Sample().ToBytes(), ReadBytes(file));
        EXPECT_EQ((std::set<std::string>{"Wy3ini.txt"}), dir.Names());
    }
}

// Catches a write-out in place: a process that dies (power cut, kill) in the middle of writing
// must leave the old file whole; where the system offers unnamed temporary files, nothing
// half-written is left under any name either.
TEST(IniFileDisk, ProcessDyingMidWriteLeavesTheOldFileWhole) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
        TempDir dir;
        const auto file = dir.Path / "Wy3ini.txt";
        WriteBytes(file, OldContent);
        IniFile big;
        for (int i = 0; i < 2000; ++i) {
            big.WriteString("Big", "Key" + std::to_string(i), std::string(100, 'v'));
        }
        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            IniWriteHooks hooks;
            hooks.NamedTempOnly = named;
            hooks.AfterPartWritten = []() -> int { ::_exit(7); };
            big.WriteFile(file, hooks);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(7, WEXITSTATUS(status)) << "the child did not die in the middle of the write";
        EXPECT_EQ(OldContent, ReadBytes(file));
        if (!named && UnnamedTempAvailable(dir.Path)) {
            EXPECT_EQ((std::set<std::string>{"Wy3ini.txt"}), dir.Names());
        }
    }
}

} // namespace
} // namespace kel
