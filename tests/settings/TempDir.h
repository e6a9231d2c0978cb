#pragma once
// A fresh folder under the system's temporary folder for one test, removed afterwards (write
// permission is given back first, so that tests may take it away).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kel::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-settings-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        Path = std::filesystem::canonical(tmpl); // as the working folder reports it
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ec);
        for (const auto& e : std::filesystem::recursive_directory_iterator(Path, ec)) {
            std::filesystem::permissions(
                e.path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
        }
        std::filesystem::remove_all(Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The names in the folder, to show that nothing was left behind.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    std::filesystem::path Path;
};

inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs the test body with the working folder moved, and moves it back.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& p) : Old(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    ~WorkingDirectory() { std::filesystem::current_path(Old); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path Old;
};

} // namespace kel::test
