// The one reader of the files the settings name: what it refuses, and in which words.
#include "common/SmallFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class SmallFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() / ("kel-smallfile-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::string Make(const std::string& name, const std::string& bytes, mode_t mode) {
        const fs::path p = Dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        ::chmod(p.c_str(), mode);
        return p.string();
    }

    fs::path Dir;
};

struct Case {
    const char* Name;
    kel::FileHolds Holds;
    std::size_t Max;
    const char* Expected; // the bytes read, or the problem after "!"
};

// Catches a reader that follows a planted link to a secret, reads a FIFO (and hangs), takes a file
// others may read as a secret, or lets a file past its bound.
TEST_F(SmallFileTest, RefusesWhatCannotBeTrusted) {
    const std::string priv = Make("private", "s3cret\nsecond line\n", 0600);
    const std::string open = Make("open", "pem bytes", 0644);
    const std::string big = Make("big", std::string(1025, 'x'), 0600);
    const std::string exact = Make("exact", std::string(1024, 'y'), 0600);
    const fs::path link = Dir / "link";
    fs::create_symlink(priv, link);
    const fs::path fifo = Dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char* Name;
        std::string Path;
        kel::FileHolds Holds;
        std::size_t Max;
        std::string Bytes;
        std::string Problem;
    };
    const Row rows[] = {
        {"a private file as a secret", priv, kel::FileHolds::Secret, 4096, "s3cret\nsecond line\n", ""},
        {"a file others may read, as a secret", open, kel::FileHolds::Secret, 4096, "",
         "may be read by others (chmod 600 it)"},
        {"a file others may read, as public", open, kel::FileHolds::Public, 4096, "pem bytes", ""},
        {"a link to a secret", link.string(), kel::FileHolds::Secret, 4096, "",
         "is a link (name the file itself)"},
        {"a link to a public file is followed", link.string(), kel::FileHolds::Public, 4096,
         "s3cret\nsecond line\n", ""},
        {"a FIFO", fifo.string(), kel::FileHolds::Public, 4096, "", "not a regular file"},
        {"a folder", Dir.string(), kel::FileHolds::Public, 4096, "", "not a regular file"},
        {"one byte over the bound", big, kel::FileHolds::Secret, 1024, "", "larger than 1 KiB"},
        {"exactly the bound", exact, kel::FileHolds::Secret, 1024, std::string(1024, 'y'), ""},
        {"missing", (Dir / "none").string(), kel::FileHolds::Public, 4096, "",
         "cannot be opened (No such file or directory)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const kel::SmallFileRead got = kel::ReadSmallFile(r.Path, r.Max, r.Holds);
        EXPECT_EQ(got.Problem, r.Problem);
        EXPECT_EQ(got.Bytes, r.Bytes);
    }
}

// Catches a secret that keeps its line end or its second line, and an empty first line taken as a
// password.
TEST_F(SmallFileTest, SecretIsTheFirstLine) {
    EXPECT_EQ(kel::ReadSecretLine(Make("crlf", "pass word\r\nnext", 0600)).Bytes, "pass word");
    EXPECT_EQ(kel::ReadSecretLine(Make("empty", "\nnext", 0600)).Problem, "empty");
    EXPECT_EQ(kel::ReadSecretLine(Make("huge", std::string(5000, 'p'), 0600)).Problem, "larger than 4 KiB");
}

// Catches a problem line that carries a control character of the path into the log.
TEST(SmallFileWords, OneFormForEveryFile) {
    EXPECT_EQ(
        kel::SettingsFileProblem("MailPasswordFile", "/home/ops/m\nx", "empty", "the e-mail channel is off"),
        "Settings file [Kelvane] MailPasswordFile=/home/ops/m\\nx: empty; the e-mail channel is off");
    EXPECT_EQ(kel::BytesInWords(4096), "4 KiB");
    EXPECT_EQ(kel::BytesInWords(1 << 20), "1 MiB");
    EXPECT_EQ(kel::BytesInWords(1000), "1000 bytes");
}

} // namespace
