// Measures a program's start-up to its first request, the same way for every program: a server
// on 127.0.0.1 notes when a request arrives, counted from just before the program is started;
// it answers with the given page, waits a while for the program to handle it, reads the
// program's resident memory from /proc and ends it.
//   startup-probe --name NAME --page FILE [--runs N] [--settle-ms MS] [--folder DIR]
//                 -- PROGRAM ARGS...
//   startup-probe --free-port
// "{PORT}" in an argument stands for the server's port. With --folder, a settings file whose
// address is the server's page is written into DIR before every run. Prints one JSON object:
// the start-up in ms (median, lowest, highest), the processor time the program had used by
// then (median) and the resident memory in MiB (median).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "startup-probe: %s\n", why.c_str());
    std::exit(1);
}

double StatusMiB(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(key.size())) / 1024.0;
        }
    }
    return -1;
}

// The processor time all threads of a process have run so far, in ms: less swayed by other
// work on the machine than the time on the clock.
double RunMs(pid_t pid) {
    double ns = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (in >> run) {
                ns += run;
            }
        }
        ::closedir(d);
    }
    return ns / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Run {
    double StartupMs = -1;
    double CpuMs = -1;
    double RssMiB = -1;
};

} // namespace

int main(int argc, char** argv) {
    std::string name = "program", pageFile, folder;
    int runs = 5, settleMs = 1000;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string a = argv[at];
        auto next = [&]() -> std::string {
            if (at + 1 >= argc) {
                Die(a + " needs a value");
            }
            return argv[++at];
        };
        if (a == "--") {
            ++at;
            break;
        } else if (a == "--name") {
            name = next();
        } else if (a == "--page") {
            pageFile = next();
        } else if (a == "--runs") {
            runs = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--settle-ms") {
            settleMs = std::max(0, std::atoi(next().c_str()));
        } else if (a == "--folder") {
            folder = next();
        } else if (a == "--free-port") {
            // A port free on 127.0.0.1 a moment ago, for a server started next.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof any;
            if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
                ::getsockname(s, reinterpret_cast<sockaddr*>(&any), &n) != 0) {
                Die("no free port on 127.0.0.1");
            }
            std::printf("%d\n", ntohs(any.sin_port));
            ::close(s);
            return 0;
        } else {
            Die("unknown option " + a);
        }
    }
    if (at >= argc) {
        Die("no program given");
    }
    std::string page;
    if (!pageFile.empty()) {
        std::ifstream in(pageFile, std::ios::binary);
        if (!in) {
            Die("cannot read " + pageFile);
        }
        page.assign(std::istreambuf_iterator<char>(in), {});
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
        Die(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    std::vector<std::string> args;
    for (int i = at; i < argc; ++i) {
        std::string s = argv[i];
        for (size_t p; (p = s.find("{PORT}")) != std::string::npos;) {
            s.replace(p, 6, port);
        }
        args.push_back(s);
    }

    std::vector<Run> results;
    for (int r = 0; r < runs; ++r) {
        if (!folder.empty()) {
            std::ofstream ini(folder + "/Wy3ini.txt", std::ios::binary | std::ios::trunc);
            ini << "[Data]\r\nURL=http://127.0.0.1:" << port << "/harvest.htm\r\n\r\n";
        }
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> cargs;
            for (auto& s : args) {
                cargs.push_back(s.data());
            }
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            std::_Exit(127);
        }
        Run run;
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) == 1) {
            const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            run.StartupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            run.CpuMs = RunMs(pid);
            // The whole request, then the page.
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{s, POLLIN, 0};
                if (::poll(&q, 1, 5000) != 1) {
                    break;
                }
                const ssize_t n = ::read(s, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                request.append(buf, static_cast<size_t>(n));
            }
            std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\n\r\n" + page;
            for (std::string_view rest = answer; !rest.empty();) {
                const ssize_t n = ::write(s, rest.data(), rest.size());
                if (n <= 0) {
                    break;
                }
                rest.remove_prefix(static_cast<size_t>(n));
            }
            ::close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
            run.RssMiB = StatusMiB(pid, "VmRSS");
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (run.StartupMs < 0) {
            Die(name + ": no request arrived within 20 s");
        }
        results.push_back(run);
    }
    std::vector<double> ms, rss, cpu;
    for (const auto& r : results) {
        ms.push_back(r.StartupMs);
        cpu.push_back(r.CpuMs);
        if (r.RssMiB >= 0) {
            rss.push_back(r.RssMiB);
        }
    }
    std::ostringstream out;
    out << "{\"name\": \"" << name << "\", \"runs\": " << runs << ", \"startup_ms\": " << Median(ms)
        << ", \"startup_min_ms\": " << *std::min_element(ms.begin(), ms.end())
        << ", \"startup_max_ms\": " << *std::max_element(ms.begin(), ms.end())
        << ", \"startup_cpu_ms\": " << Median(cpu) << ", \"rss_MiB\": " << (rss.empty() ? -1 : Median(rss)) << "}\n";
    std::fputs(out.str().c_str(), stdout);
    return 0;
}
