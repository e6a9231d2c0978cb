/*
 * Runs a Python receiver script as a child process and reads what it leaves in the object's
 * folder. Start forks and runs the script with Dir and the login, then blocks on the script's
 * first output line, which must be "READY <port> <cert>"; Port and CertFile come from that line.
 * Message, Envelope, Messages and Logins only read the files msg-N.eml, msg-N.env and auth.log in
 * Dir. Stop closes the script's stdin, waits for it, then kills it. Stop resets Pid and Stdin to
 * -1, so the destructor may call it again.
 */
#pragma once
// The mail receiver script (smtp_receiver.py) as a child process on 127.0.0.1: a temporary
// folder for its certificate and the messages it accepts; stopped when the object goes.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KELVANE_CHANNEL_TESTS
#define KELVANE_CHANNEL_TESTS "."
#endif

namespace kel::test {

class SmtpReceiver {
public:
    SmtpReceiver() {
        // mkdtemp fills in the six X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/kelvane-smtp-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        // An empty Dir marks a failed mkdtemp, and Start refuses to run in that case.
        Dir = dir != nullptr ? dir : "";
    }
    ~SmtpReceiver() {
        Stop();
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(Dir, ec);
    }
    SmtpReceiver(const SmtpReceiver&) = delete;
    SmtpReceiver& operator=(const SmtpReceiver&) = delete;

    // Starts the script; false with Error set when it does not come up.
    bool Start(const std::string& user, const std::string& password, bool implicitTls = false) {
        int toChild[2];
        int fromChild[2];
        // With O_CLOEXEC set, only the ends that dup2 copies onto descriptors 0 and 1 survive
        // execv in the child.
        if (Dir.empty() || ::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            Error = "no pipes or folder";
            return false;
        }
        const std::string script = std::string(KELVANE_CHANNEL_TESTS) + "/smtp_receiver.py";
        // Made before the fork: the child only duplicates descriptors and executes.
        std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), "--out", Dir.c_str(), "--user",
                                         user.c_str(), "--password", password.c_str()};
        if (implicitTls) {
            argv.push_back("--implicit-tls");
        }
        argv.push_back(nullptr);
        Pid = ::fork();
        // The child reads the toChild pipe as its stdin and writes its stdout into fromChild.
        // _exit(127) ends the child when execv fails, so it never goes on to run the parent's
        // code.
        if (Pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // This end is kept open only so that Stop can close it, which gives the script end of
        // input.
        Stdin = toChild[1];
        FILE* out = ::fdopen(fromChild[0], "r");
        char line[1024] = {0};
        // fgets waits until the script prints a line or its output closes, and only this first
        // line is read.
        const bool got = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        if (out != nullptr) {
            std::fclose(out);
        }
        char cert[900] = {0};
        unsigned port = 0;
        // Both fields must scan for the script to count as started: "READY 2525 /x/cert.pem" gives
        // Port 2525. The %899s width leaves room in cert for the terminator.
        if (!got || std::sscanf(line, "READY %u %899s", &port, cert) != 2) {
            Error = "the mail receiver did not start (python3 with aiosmtpd and openssl are needed)";
            Stop();
            return false;
        }
        Port = static_cast<int>(port);
        CertFile = cert;
        return true;
    }

    void Stop() {
        if (Stdin >= 0) {
            ::close(Stdin);
            Stdin = -1;
        }
        if (Pid > 0) {
            // 100 polls 20 ms apart give the script about two seconds to exit on its own before
            // SIGKILL.
            for (int i = 0; i < 100; ++i) {
                int status = 0;
                if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                    Pid = -1;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
    }

    // The n-th accepted message (from 1), waiting for it up to timeout; "" when none came.
    std::string Message(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return WaitRead(Dir + "/msg-" + std::to_string(n) + ".eml", timeout);
    }
    // A zero timeout still makes one read attempt, because WaitRead checks the deadline only after
    // trying.
    std::string Envelope(int n) const { return WaitRead(Dir + "/msg-" + std::to_string(n) + ".env", {}); }
    int Messages() const {
        int n = 0;
        // Only an unbroken run starting at msg-1.eml is counted; the first gap ends the count.
        while (std::filesystem::exists(Dir + "/msg-" + std::to_string(n + 1) + ".eml")) {
            ++n;
        }
        return n;
    }
    // One line per login attempt: "<mechanism> ok" or "<mechanism> refused".
    std::vector<std::string> Logins() const {
        std::vector<std::string> out;
        // A missing log opens as a failed stream, so the loop adds nothing and the result is
        // empty.
        std::ifstream in(Dir + "/auth.log");
        for (std::string l; std::getline(in, l);) {
            out.push_back(l);
        }
        return out;
    }

    int Port = 0;
    std::string CertFile;
    std::string Error;
    std::string Dir;

private:
    static std::string WaitRead(const std::string& path, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                std::ostringstream s;
                s << in.rdbuf();
                return s.str();
            }
            if (std::chrono::steady_clock::now() >= end) {
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t Pid = -1;
    int Stdin = -1;
};

} // namespace kel::test
