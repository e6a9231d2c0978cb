// The window's start and close with a hostile settings file ("Wy3ini.txt") in its working
// folder: things that are no plain file, links to them, a huge file, binary bytes, and window
// geometry out of every range. The start must never block or eat memory, must say clearly what
// it refused, and the close must not replace what it could not read.
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "common/FileNames.h"
#include "settings/IniFile.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct SettingsCase {
    const char* Name;
    // Puts the hostile file in place (under file; other, a path beside the folder); false when
    // this system does not allow it (the case is then skipped).
    std::function<bool(const fs::path& file, const fs::path& other)> Plant;
    const char* Refusal; // the end of the error box's text, or "" when the load goes through
    fs::file_type Left;  // what stands under the name after the close
};

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Would catch a start that blocks on a FIFO or device, reads a link to an endless device or a
// huge file into memory, chokes on binary bytes or places the window off the screen, and a close
// that then replaces a file it could not read (or writes through the link).
TEST(HostileSettings, StartAndCloseWithAHostileSettingsFile) {
    const std::string geometry = "[WindowMain]\r\nTop=%T\r\nLeft=%L\r\nWidth=%W\r\nHeight=%H\r\n";
    auto geo = [&](const std::string& t, const std::string& l, const std::string& w, const std::string& h) {
        std::string s = geometry;
        s.replace(s.find("%T"), 2, t);
        s.replace(s.find("%L"), 2, l);
        s.replace(s.find("%W"), 2, w);
        s.replace(s.find("%H"), 2, h);
        return s;
    };
    const SettingsCase cases[] = {
        {"FIFO", [](const fs::path& f, const fs::path&) { return ::mkfifo(f.c_str(), 0644) == 0; },
         "Not a regular file.", fs::file_type::fifo},
        {"character device",
         [](const fs::path& f, const fs::path&) { return ::mknod(f.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; },
         "Not a regular file.", fs::file_type::character},
        {"link to an endless device",
         [](const fs::path& f, const fs::path&) {
             fs::create_symlink("/dev/zero", f);
             return true;
         },
         "Not a regular file.", fs::file_type::symlink},
        {"link to a FIFO",
         [](const fs::path& f, const fs::path& other) {
             fs::create_symlink(other, f);
             return ::mkfifo(other.c_str(), 0644) == 0;
         },
         "Not a regular file.", fs::file_type::symlink},
        {"50 MB",
         [](const fs::path& f, const fs::path&) {
             std::ofstream out(f, std::ios::binary);
             out << "[Data]\r\nURL=http://127.0.0.1:9/\r\n";
             const std::string line(1000, 'x');
             for (int i = 0; i < 50 * 1024; ++i) {
                 out << line << "\r\n";
             }
             return true;
         },
         "File too large.", fs::file_type::regular},
        {"binary bytes",
         [](const fs::path& f, const fs::path&) {
             std::mt19937 rng(7);
             std::string bytes(64 * 1024, '\0');
             for (char& b : bytes) {
                 b = static_cast<char>(rng() & 0xFF);
             }
             Write(f, bytes);
             return true;
         },
         "", fs::file_type::regular},
        {"largest geometry",
         [&](const fs::path& f, const fs::path&) {
             Write(f, geo("2147483647", "2147483647", "2147483647", "2147483647"));
             return true;
         },
         "", fs::file_type::regular},
        {"smallest geometry",
         [&](const fs::path& f, const fs::path&) {
             Write(f, geo("-2147483648", "-2147483648", "-2147483648", "-2147483648"));
             return true;
         },
         "", fs::file_type::regular},
        {"geometry beyond 32 bits",
         [&](const fs::path& f, const fs::path&) {
             Write(f, geo("99999999999999999999", "-99999999999999999999", "4294967296", "-1"));
             return true;
         },
         "", fs::file_type::regular},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        const fs::path work = fs::path(top.path().toStdString()) / "work";
        fs::create_directory(work);
        const fs::path file = work / kel::IniFileNameDefault;
        if (!c.Plant(file, fs::path(top.path().toStdString()) / "elsewhere")) {
            std::printf("%s: not possible here, left out\n", c.Name);
            continue;
        }
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(work.string()));

        kel::test::FakeClock clock;
        kel::test::RecordingSounder sounder;
        kel::test::RecordingNotices notices;
        kel::test::TableResolver resolver;
        {
            const long rssBefore = ResidentKb();
            const auto start = std::chrono::steady_clock::now();
            THX27f1 w(THX27Seams{clock, sounder, notices, &resolver});
            THX27fErrMsgs e;
            w.AttachErrMsgs(&e);
            w.Monitor().GetHTML = [] {};
            w.show();
            QCoreApplication::processEvents();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 10.0) << "the start waited";
            EXPECT_LT(ResidentKb() - rssBefore, 40 * 1024) << "the start read the file into memory";

            if (*c.Refusal) {
                ASSERT_EQ(1u, notices.Errors.size());
                const std::string& msg = notices.Errors[0];
                EXPECT_EQ(0u, msg.rfind("Cannot open file \"", 0)) << msg;
                EXPECT_EQ(std::string(c.Refusal), msg.substr(msg.size() - std::string(c.Refusal).size())) << msg;
            }
            if (!*c.Refusal) {
                const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
                EXPECT_TRUE(area.contains(w.frameGeometry())) << "outside the screen's working area";
            }
            EXPECT_TRUE(w.isVisible());
            w.close();
            if (!*c.Refusal) {
                EXPECT_TRUE(notices.Errors.empty()) << notices.Errors.front();
            }
        }
        QDir::setCurrent(oldDir);

        EXPECT_EQ(c.Left, fs::symlink_status(file).type());
        if (c.Left == fs::file_type::regular && !*c.Refusal) {
            // The save wrote a file that loads back with the window's values.
            const kel::IniFile saved = kel::IniFile::ReadFile(file);
            EXPECT_NE(-1, saved.ReadInteger("WindowMain", "Width", -1));
        }
        if (std::string(c.Name) == "50 MB") {
            EXPECT_EQ(50u * 1024 * 1002 + 33, fs::file_size(file)) << "the huge file was replaced";
        }
    }
}

} // namespace
