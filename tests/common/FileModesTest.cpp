// The modes of what the program makes on disk: files a save creates are the user's alone, a
// file the operator gave another mode keeps it through the save, and folders the program makes
// are private, all under the usual umask 022 that would otherwise open them to everyone.
#include "common/AtomicFile.h"
#include "common/PrivateFolder.h"

#include "../settings/TempDir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace kel {
namespace {

using test::TempDir;
using test::WriteBytes;

unsigned ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return 07777 + 1; // shows as a mismatch, never as a mode
    }
    return st.st_mode & 07777;
}

// Sets a umask for one test and gives the old one back.
class Umask {
public:
    explicit Umask(mode_t m) : Old(::umask(m)) {}
    ~Umask() { ::umask(Old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t Old;
};

// Catches a save that creates the settings file readable by everyone (0644 under umask 022), or
// that resets the mode an operator gave an existing file, whichever kind of temporary file the
// file system offers.
TEST(FileModes, SaveCreatesPrivateFilesAndKeepsAGivenMode) {
    Umask umask(022);
    struct Case {
        const char* Name;
        int Before; // -1: no file yet
        unsigned After;
    } cases[] = {
        {"new file", -1, 0600},
        {"operator's 0644 kept", 0644, 0644},
        {"operator's 0640 kept", 0640, 0640},
        {"operator's 0600 kept", 0600, 0600},
    };
    for (const bool namedTemp : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (namedTemp ? ", named temporary file" : ""));
            TempDir dir;
            const auto file = dir.Path / "Wy3ini.txt";
            if (c.Before >= 0) {
                WriteBytes(file, "old\n");
                ASSERT_EQ(0, ::chmod(file.c_str(), static_cast<mode_t>(c.Before)));
            }
            AtomicReplaceHooks hooks;
            hooks.NamedTempOnly = namedTemp;
            // A new file's temporary file is private from its creation, before any byte is in
            // it (an unnamed one has no entry in the folder to look at).
            hooks.AfterPartWritten = [&dir, &file, &c] {
                for (const auto& e : std::filesystem::directory_iterator(dir.Path)) {
                    if (e.path() != file && c.Before < 0) {
                        EXPECT_EQ(0600u, ModeOf(e.path())) << e.path();
                    }
                }
                return 0;
            };
            ASSERT_EQ(0, ReplaceFileBytes(file, "new content\n", hooks));
            EXPECT_EQ(c.After, ModeOf(file));
        }
    }
}

// Catches folders made with the umask's 0755 (others could list and read the settings and
// logs), an existing folder's mode changed, or a path through a plain file taken for made.
TEST(FileModes, FoldersTheProgramMakesArePrivate) {
    Umask umask(022);
    TempDir dir;
    std::error_code ec;
    const auto deep = dir.Path / "a" / "b" / "c";
    ASSERT_TRUE(MakePrivateFolders(deep, ec)) << ec.message();
    for (const auto& p : {dir.Path / "a", dir.Path / "a" / "b", deep}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(0700u, ModeOf(p));
    }
    EXPECT_EQ(0700u, ModeOf(dir.Path)); // mkdtemp's own, untouched

    ASSERT_EQ(0, ::chmod((dir.Path / "a").c_str(), 0755));
    ASSERT_TRUE(MakePrivateFolders(dir.Path / "a" / "d", ec)) << ec.message();
    EXPECT_EQ(0755u, ModeOf(dir.Path / "a"));
    EXPECT_EQ(0700u, ModeOf(dir.Path / "a" / "d"));
    EXPECT_TRUE(MakePrivateFolders(dir.Path / "a" / "d", ec)); // already there

    WriteBytes(dir.Path / "file", "x");
    EXPECT_FALSE(MakePrivateFolders(dir.Path / "file" / "sub", ec));
    EXPECT_EQ(std::errc::not_a_directory, ec);
    EXPECT_FALSE(MakePrivateFolders(dir.Path / "file", ec));
    EXPECT_EQ(std::errc::not_a_directory, ec);
}

// Catches a relative folder (as --folder takes it) made against the wrong base.
TEST(FileModes, RelativeFoldersAreMadeFromTheWorkingFolder) {
    Umask umask(022);
    TempDir dir;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path);
    std::error_code ec;
    const bool made = MakePrivateFolders("x/y", ec);
    std::filesystem::current_path(before);
    ASSERT_TRUE(made) << ec.message();
    EXPECT_EQ(0700u, ModeOf(dir.Path / "x" / "y"));
}

} // namespace
} // namespace kel
