// Which authorities the channels trust: the system's store, or, when the settings name a file,
// that file's authorities alone. The "system" here is a store of the test's own making, given to
// the transfers in the place of libcurl's built-in bundle and folder; the receiver is openssl's
// TLS server on 127.0.0.1.
#include "channels/Transfer.h"
#include "tests/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::channels {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line of fixed words and paths made by the test; true when it succeeded.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two authorities ("system" and "other") and a certificate for 127.0.0.1 issued by "system".
struct Authorities {
    test::TempFolder Dir;
    fs::path System, Other, Server, ServerKey, SystemFolder;
    bool Ok = false;

    Authorities() {
        const auto at = [this](const char* name) { return (Dir.Path / name).string(); };
        System = at("system.pem");
        Other = at("other.pem");
        Server = at("server.pem");
        ServerKey = at("server.key");
        SystemFolder = at("system-folder");
        const std::string newKey = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
        std::ofstream(at("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
        fs::create_directories(SystemFolder);
        Ok =
            Run(newKey + "-x509 -days 2 -subj '/CN=Test system authority' -keyout " + at("system.key") +
                " -out " + System.string()) &&
            Run(newKey + "-x509 -days 2 -subj '/CN=Test other authority' -keyout " + at("other.key") +
                " -out " + Other.string()) &&
            Run(newKey + "-subj /CN=127.0.0.1 -keyout " + ServerKey.string() + " -out " + at("server.csr")) &&
            Run("openssl x509 -req -days 2 -in " + at("server.csr") + " -CA " + System.string() + " -CAkey " +
                at("system.key") + " -CAcreateserial -extfile " + at("server.ext") + " -out " +
                Server.string()) &&
            Run("cp " + System.string() + " " + SystemFolder.string() + "/ && openssl rehash " +
                SystemFolder.string());
    }
};

// openssl's TLS server on 127.0.0.1 with a certificate, answering a GET with a status page.
class TlsReceiver {
public:
    TlsReceiver(const fs::path& cert, const fs::path& key) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        const std::string c = cert.string(), k = key.string();
        const char* argv[] = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                              c.c_str(), "-key",     k.c_str(), "-www",        nullptr};
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(out[1], 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        // Kept open until the end: the server's few further lines wait in the pipe.
        Out = ::fdopen(out[0], "r");
        char line[256];
        while (Out != nullptr && std::fgets(line, sizeof line, Out) != nullptr) {
            unsigned port = 0;
            if (std::sscanf(line, "ACCEPT 127.0.0.1:%u", &port) == 1) {
                Port = static_cast<int>(port);
                break;
            }
        }
    }
    ~TlsReceiver() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
        if (Out != nullptr) {
            std::fclose(Out);
        }
    }
    TlsReceiver(const TlsReceiver&) = delete;
    TlsReceiver& operator=(const TlsReceiver&) = delete;

    int Port = 0;

private:
    pid_t Pid = -1;
    FILE* Out = nullptr;
};

// Catches a file of authorities that is added to the system's instead of replacing them (the
// system's folder left on: a receiver with a certificate from an authority the system trusts is
// taken although the file names another), and a system store or a file that is not used at all.
TEST(AlertTrust, AFileOfAuthoritiesReplacesTheSystemsStore) {
    Authorities a;
    ASSERT_TRUE(a.Ok) << "openssl could not make the test's certificates";
    TlsReceiver receiver(a.Server, a.ServerKey);
    ASSERT_GT(receiver.Port, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(receiver.Port) + "/";

    struct Row {
        const char* Name;
        SystemTrust System; // what stands for the system's store
        std::string CaFile; // the settings' file of authorities
        bool Trusted;
    };
    const std::vector<Row> rows = {
        {"system folder, no file", {"", a.SystemFolder.string()}, "", true},
        {"system folder, a file naming another authority",
         {"", a.SystemFolder.string()},
         a.Other.string(),
         false},
        {"system bundle, no file", {a.System.string(), ""}, "", true},
        {"system bundle, a file naming another authority", {a.System.string(), ""}, a.Other.string(), false},
        {"system store empty, the file naming the issuer", {a.Other.string(), ""}, a.System.string(), true},
        {"system store without the issuer, no file", {a.Other.string(), ""}, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetSystemTrustForTests(&row.System);
        HttpCall call;
        call.Method = "GET";
        call.Url = url;
        NetOptions net;
        net.CaFile = row.CaFile;
        const TransferResult r = SendHttp(call, net);
        EXPECT_EQ(r.Ok, row.Trusted) << r.Line;
        if (!row.Trusted) {
            EXPECT_TRUE(r.Permanent) << r.Line; // an untrusted receiver is not retried soon
            EXPECT_NE(r.Line.find("certificate"), std::string::npos) << r.Line;
        }
    }
    SetSystemTrustForTests(nullptr);
}

// Catches a built-in store that is not libcurl's own (the transfers would then trust nothing, or
// something else, when the test seam is not used).
TEST(AlertTrust, TheBuiltInStoreIsLibcurlsOwn) {
    const SystemTrust builtIn = BuiltInTrust();
    EXPECT_FALSE(builtIn.CaFile.empty() && builtIn.CaPath.empty());
    if (!builtIn.CaFile.empty()) {
        EXPECT_TRUE(fs::is_regular_file(builtIn.CaFile)) << builtIn.CaFile;
    }
    if (!builtIn.CaPath.empty()) {
        EXPECT_TRUE(fs::is_directory(builtIn.CaPath)) << builtIn.CaPath;
    }
}

} // namespace
} // namespace kel::channels
