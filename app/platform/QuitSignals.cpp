/*
 * Termination signals reach the event loop through a self-pipe. The constructor opens a
 * nonblocking pipe, watches its read end with a socket notifier, and installs OnQuitSignal for
 * each entry of Signals. The notifier's slot reads every waiting byte and calls OnSignal with each
 * one. The destructor first restores default handling, so later signals no longer reach the pipe,
 * and only then closes it.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kel {

namespace {

int Pipe[2] = {-1, -1};
constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnQuitSignal(int signal) {
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const char c = static_cast<char>(signal);
    // A full pipe means a signal is already waiting to be handled: this one may be dropped.
    [[maybe_unused]] const ssize_t n = ::write(Pipe[1], &c, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), OnSignal(std::move(onSignal)) {
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a pipe no notifier or handler is installed, so the signals keep their default
        // action.
        Pipe[0] = Pipe[1] = -1;
        return;
    }
    Notifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        while (::read(Pipe[0], &c, 1) == 1) {
            if (OnSignal) {
                OnSignal(static_cast<unsigned char>(c));
            }
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : Signals) {
        ::sigaction(s, &sa, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : Signals) {
        ::sigaction(s, &sa, nullptr);
    }
    delete Notifier;
    Notifier = nullptr;
    for (int& fd : Pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

} // namespace kel
