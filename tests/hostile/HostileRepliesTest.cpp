// The page fetch (PageFetch over HttpCli) against hostile servers: one case file per server in
// cases/, each a script of what the server on 127.0.0.1 sends and what the fetch must make of
// it. Every case also holds the common rules: the fetch ends within its bound, writes nothing
// outside the working folder, leaves nothing but the stored document there, never writes through
// a planted FIFO or link, and never evaluates a failed fetch.
//
// Case file: "#" comment lines, then "key: value" lines, then one "reply:" block per connection.
//   expect.status: N            the client's status code after the fetch
//   expect.reason: TEXT         its reason phrase, whole (expect.reason-prefix: its start)
//   expect.result: fetched|failed
//   expect.stored: NAME|none    the document file made in the working folder
//   expect.stored-bytes: TEXT   its bytes (escaped); expect.stored-size: N its size
//   expect.evaluated: yes|no    whether the page went to the evaluation
//   expect.log: TEXT            a line the display log must hold (may repeat)
//   expect.max-seconds: N       bound on the fetch's wall time (default: time-out + 5)
//   expect.max-rss-growth-mb: N bound on the growth of resident memory over the fetch
//   client.timeout: N           seconds without traffic (default 3)
//   client.deadline: N          seconds the whole GET may take (default: the request's)
//   client.max-page-bytes: N    the page-size cap (default: the request's)
//   client.disk-bytes: N        the working folder's disk takes N bytes of the document, then
//                               refuses every write with "No space left on device"
//   client.file-size-limit: N   the process may write files of N bytes at most (RLIMIT_FSIZE:
//                               the system itself refuses the write beyond, "File too large")
//   client.path: /PATH          the address's path (default /harvest.htm)
//   client.redirects: N         the redirection limit (default 5)
//   tls: valid|plain-server     https to a server with a valid certificate, or to a plain one
//   plant: fifo|hardlink|symlink NAME   put in the working folder before the fetch
// Cases whose name starts with "long-" run only with KELVANE_LONG_CASES set (ctest -L slow).
// A reply block: "reply:" (or "reply: nowait" to start without waiting for the request), then
// steps: "send TEXT", "line TEXT" (adds CR LF), "repeat N send|line TEXT", "split N" (later
// sends in writes of N bytes), "pause MS", "stream N|endless text|binary", "trickle MS" (one byte
// every MS without end), "reset", "drop" (close under TLS without close_notify), "hang". TEXT takes \r \n \t \0 \\ \xHH, {PORT}, and {c*N} for N times c.
#include "check/PageFetch.h"

#include "ScriptedServer.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ServerScript;
using test::ServerStep;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Unescape(const std::string& s, uint16_t port) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 6, "{PORT}") == 0) {
            out += std::to_string(port);
            i += 5;
            continue;
        }
        if (s[i] == '{') { // {c*N}: N times c, where c may be an escape
            const size_t j = i + 1;
            const bool esc = j + 1 < s.size() && s[j] == '\\';
            const size_t star = j + (esc ? 2 : 1);
            const size_t close = s.find('}', i);
            if (star < s.size() && s[star] == '*' && close != std::string::npos) {
                const char ch = esc ? Unescape(s.substr(j, 2), port)[0] : s[j];
                out.append(std::stoul(s.substr(star + 1, close - star - 1)), ch);
                i = close;
                continue;
            }
        }
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default: out += e;
        }
    }
    return out;
}

struct Case {
    std::string Name;
    std::multimap<std::string, std::string> Keys;
    std::vector<std::vector<std::string>> Replies; // step lines; the first is the "reply:" line
    std::string Get(const std::string& k, const std::string& def = "") const {
        const auto it = Keys.find(k);
        return it == Keys.end() ? def : it->second;
    }
};

Case ReadCase(const fs::path& file) {
    Case c;
    c.Name = file.stem().string();
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("reply:", 0) == 0) {
            c.Replies.push_back({line});
        } else if (!c.Replies.empty()) {
            c.Replies.back().push_back(line);
        } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
            c.Keys.emplace(line.substr(0, colon), line.substr(colon + 2));
        } else {
            ADD_FAILURE() << file << ": cannot read \"" << line << "\"";
        }
    }
    return c;
}

ServerScript ToScript(const std::vector<std::string>& lines, uint16_t port) {
    ServerScript script;
    script.WaitForRequest = lines[0].find("nowait") == std::string::npos;
    size_t split = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        ServerStep st;
        int times = 1;
        if (verb == "repeat") {
            std::istringstream r(rest);
            r >> times >> verb;
            std::getline(r, rest);
            rest.erase(0, 1);
        }
        if (verb == "send" || verb == "line") {
            const std::string one = Unescape(rest, port) + (verb == "line" ? "\r\n" : "");
            st.What = ServerStep::Send;
            st.Split = split;
            for (int t = 0; t < times; ++t) {
                st.Bytes += one;
            }
        } else if (verb == "split") {
            split = std::stoul(rest);
            continue;
        } else if (verb == "pause") {
            st.What = ServerStep::Pause;
            st.Ms = std::stoi(rest);
        } else if (verb == "stream") {
            st.What = ServerStep::Stream;
            st.Count = rest.rfind("endless", 0) == 0 ? test::EndlessCount : std::stoull(rest);
            st.Binary = rest.find("binary") != std::string::npos;
        } else if (verb == "trickle") {
            st.What = ServerStep::Trickle;
            st.Ms = std::stoi(rest);
        } else if (verb == "reset") {
            st.What = ServerStep::Reset;
        } else if (verb == "drop") {
            st.What = ServerStep::Drop;
        } else if (verb == "hang") {
            st.What = ServerStep::Hang;
        } else {
            ADD_FAILURE() << "unknown step \"" << lines[i] << "\"";
            continue;
        }
        script.Steps.push_back(std::move(st));
    }
    return script;
}

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

bool PumpUntil(const std::function<bool()>& pred, int ms) {
    QDeadlineTimer deadline(ms);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pred();
}

std::vector<std::string> CaseFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(KELVANE_HOSTILE_CASES)) {
        if (e.path().extension() == ".case") {
            names.push_back(e.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Certificates for the TLS cases, made once.
test::TestPki& Pki() {
    static test::TestPki pki;
    return pki;
}

class HostileReply : public ::testing::TestWithParam<std::string> {};

// Would catch any hostile reply that crashes the fetch, hangs it past its bound, grows its
// memory with the reply, stores outside the working folder or through a planted file, or ends
// other than its case file says (a failure reported as success above all).
TEST_P(HostileReply, EndsAsTheCaseSays) {
    if (GetParam().rfind("long-", 0) == 0 && std::getenv("KELVANE_LONG_CASES") == nullptr) {
        GTEST_SKIP() << "a long case (gigabytes): the test hostile_replies_long (label slow) runs it";
    }
    const Case c = ReadCase(fs::path(KELVANE_HOSTILE_CASES) / (GetParam() + ".case"));
    ASSERT_FALSE(c.Replies.empty() && c.Get("tls") != "plain-server") << "a case needs a reply";

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path top = root.path().toStdString();
    const fs::path work = top / "work";
    fs::create_directory(work);
    const std::string outsideBytes = "not to be written\n";
    std::ofstream(top / "outside.txt", std::ios::binary) << outsideBytes;

    std::set<std::string> planted;
    for (auto [it, end] = c.Keys.equal_range("plant"); it != end; ++it) {
        std::istringstream w(it->second);
        std::string kind, name;
        w >> kind >> name;
        const fs::path p = work / name;
        if (kind == "fifo") {
            ASSERT_EQ(0, ::mkfifo(p.c_str(), 0644));
        } else if (kind == "hardlink") {
            fs::create_hard_link(top / "outside.txt", p);
        } else if (kind == "symlink") {
            fs::create_symlink("../outside.txt", p);
        } else {
            FAIL() << "unknown plant " << kind;
        }
        planted.insert(name);
    }

    test::ScriptedServer server;
    const std::string tls = c.Get("tls");
    if (tls == "valid") {
        ASSERT_TRUE(Pki().Error.empty()) << Pki().Error;
        static const test::TestPki::Cert cert = Pki().Issue("loopback", {"127.0.0.1"});
        ASSERT_TRUE(cert.Ok);
        ASSERT_TRUE(server.UseTls(cert.CertFile, cert.KeyFile));
    }
    for (const auto& r : c.Replies) {
        server.Add(ToScript(r, server.Port()));
    }

    test::FakeFormView view;
    test::TableResolver names;
    HttpCli client{names};
    PageFetch fetch{view, client};
    std::vector<std::string> evaluated;
    fetch.WorkDir = work;
    fetch.QaxProcessSuccessfulRequest = [&] { evaluated.push_back(view.DocumentText()); };
    fetch.QaxProcessFailedRequest = [] {};
    const bool https = !tls.empty();
    view.SetText(Ctl::URLEdit, std::string(https ? "https" : "http") + "://127.0.0.1:" +
                                   std::to_string(server.Port()) + c.Get("client.path", "/harvest.htm"));
    view.SetText(Ctl::ProxyHostEdit, "");
    view.SetText(Ctl::ProxyPortEdit, "80");
    view.SetText(Ctl::DateTimeEdit, "");
    view.SetItemIndex(Ctl::HttpVersionComboBox, 1);
    view.SetChecked(Ctl::DisplayHeaderCheckBox, true);
    fetch.Request.Timeout = std::stoi(c.Get("client.timeout", "3"));
    fetch.Request.LocationChangeMaxCount = std::stoi(c.Get("client.redirects", "5"));
    if (const std::string d = c.Get("client.deadline"); !d.empty()) {
        fetch.Request.Deadline = std::stoi(d);
    }
    if (const std::string m = c.Get("client.max-page-bytes"); !m.empty()) {
        fetch.Request.MaxDocBytes = std::stoull(m);
    }
    uint64_t diskLeft = 0;
    if (const std::string d = c.Get("client.disk-bytes"); !d.empty()) {
        diskLeft = std::stoull(d);
        fetch.DocWrite = [&diskLeft](int fd, const char* data, size_t size) -> ssize_t {
            if (diskLeft == 0) {
                errno = ENOSPC;
                return -1;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, diskLeft));
            const ssize_t w = ::write(fd, data, n);
            if (w > 0) {
                diskLeft -= static_cast<uint64_t>(w);
            }
            return w;
        };
    }
    // The system's own refusal of a write: a file-size limit for the time of the fetch.
    struct FileSizeLimit {
        bool Set = false;
        rlimit Before{};
        void (*Handler)(int) = SIG_DFL;
        explicit FileSizeLimit(const std::string& bytes) {
            if (bytes.empty()) {
                return;
            }
            Handler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            ::getrlimit(RLIMIT_FSIZE, &Before);
            rlimit lim = Before;
            lim.rlim_cur = std::stoull(bytes);
            Set = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
        }
        ~FileSizeLimit() {
            if (Set) {
                ::setrlimit(RLIMIT_FSIZE, &Before);
                std::signal(SIGXFSZ, Handler);
            }
        }
    };
    std::optional<FileSizeLimit> sizeLimit;
    if (https) {
        fetch.Request.Tls.CaFile = Pki().CaFile();
    }

    const long rssBefore = ResidentKb();
    const auto start = std::chrono::steady_clock::now();
    std::string escaped;
    sizeLimit.emplace(c.Get("client.file-size-limit"));
    ASSERT_TRUE(c.Get("client.file-size-limit").empty() || sizeLimit->Set);
    try {
        fetch.GetHTML();
    } catch (const std::exception& e) {
        escaped = e.what();
    }
    sizeLimit.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssGrowthKb = ResidentKb() - rssBefore;
    // The request's end notice comes through the event queue.
    PumpUntil([&] {
        return std::any_of(view.DisplayLines.begin(), view.DisplayLines.end(),
                           [](const std::string& l) { return l.rfind("RequestDone", 0) == 0; });
    }, 2000);

    std::string log;
    for (const auto& l : view.DisplayLines) {
        log += "  " + l.substr(0, 300) + "\n";
    }
    SCOPED_TRACE("display log:\n" + log);
    std::printf("outcome %s: status %d, reason \"%s\", %s, stored \"%s\", evaluated %zu, %.1f s, rss %+ld kB\n",
                c.Name.c_str(), client.Current().StatusCode, client.Current().ReasonPhrase.c_str(),
                fetch.LastResult == FetchResult::Fetched ? "fetched" : "failed", fetch.DocFileName.c_str(),
                evaluated.size(), seconds, rssGrowthKb);
    EXPECT_EQ(c.Get("expect.exception"), escaped);

    EXPECT_LE(seconds, std::stod(c.Get("expect.max-seconds", std::to_string(fetch.Request.Timeout + 5))));
    if (const std::string mb = c.Get("expect.max-rss-growth-mb"); !mb.empty()) {
        EXPECT_LE(rssGrowthKb, std::stol(mb) * 1024) << "resident memory grew with the reply";
    }
    EXPECT_FALSE(client.Busy());

    if (const std::string s = c.Get("expect.status"); !s.empty()) {
        EXPECT_EQ(std::stoi(s), client.Current().StatusCode);
    }
    if (c.Keys.count("expect.reason")) {
        EXPECT_EQ(c.Get("expect.reason"), client.Current().ReasonPhrase);
    }
    if (const std::string p = c.Get("expect.reason-prefix"); !p.empty()) {
        const std::string& reason = client.Current().ReasonPhrase;
        EXPECT_EQ(p, reason.substr(0, p.size())) << reason;
    }
    const std::string result = c.Get("expect.result");
    EXPECT_TRUE(result == "fetched" || result == "failed") << "expect.result missing";
    EXPECT_EQ(result == "fetched" ? FetchResult::Fetched : FetchResult::Failed, fetch.LastResult);
    const bool failedInLog =
        std::find(view.DisplayLines.begin(), view.DisplayLines.end(), "GET Failed !") != view.DisplayLines.end();
    EXPECT_EQ(result == "failed", failedInLog);

    const std::string evaluatedWanted = c.Get("expect.evaluated");
    EXPECT_TRUE(evaluatedWanted == "yes" || evaluatedWanted == "no") << "expect.evaluated missing";
    EXPECT_EQ(evaluatedWanted == "yes" ? 1u : 0u, evaluated.size());
    if (result == "failed") {
        EXPECT_TRUE(evaluated.empty()) << "a failed fetch was evaluated";
    }
    for (auto [it, end] = c.Keys.equal_range("expect.log"); it != end; ++it) {
        const std::string want = Unescape(it->second, server.Port());
        EXPECT_NE(view.DisplayLines.end(), std::find(view.DisplayLines.begin(), view.DisplayLines.end(), want))
            << "no log line \"" << want << "\"";
    }

    // Nothing outside the working folder; in it, the planted files and the stored document.
    EXPECT_EQ((std::set<std::string>{"outside.txt", "work"}), NamesIn(top));
    EXPECT_EQ(outsideBytes, ReadFile(top / "outside.txt"));
    std::set<std::string> expectedNames = planted;
    const std::string stored = c.Get("expect.stored");
    EXPECT_FALSE(stored.empty()) << "expect.stored missing";
    if (stored != "none") {
        expectedNames.insert(stored);
        EXPECT_EQ(stored, fetch.DocFileName);
        struct stat st {};
        ASSERT_EQ(0, ::lstat((work / stored).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(1u, st.st_nlink);
        if (c.Keys.count("expect.stored-bytes")) {
            EXPECT_EQ(Unescape(c.Get("expect.stored-bytes"), server.Port()), ReadFile(work / stored));
        }
        if (const std::string n = c.Get("expect.stored-size"); !n.empty()) {
            EXPECT_EQ(std::stoull(n), static_cast<unsigned long long>(st.st_size));
        }
    }
    EXPECT_EQ(expectedNames, NamesIn(work));
    for (const std::string& p : planted) {
        struct stat st {};
        ASSERT_EQ(0, ::lstat((work / p).c_str(), &st));
        if (S_ISFIFO(st.st_mode) || S_ISLNK(st.st_mode)) {
            continue; // left as it was: it was never opened for writing
        }
        EXPECT_EQ(outsideBytes, ReadFile(work / p)) << p;
    }
    fs::remove_all(work); // a stored 2 GB body goes at once
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReply, ::testing::ValuesIn(CaseFiles()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string n = param.param;
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return n;
                         });

} // namespace
} // namespace kel
