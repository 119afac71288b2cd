// POSIX terminals: echo and canonical mode off while keys are read, restored on every way out.
// A signal that arrives during the entry restores the terminal and the former signal handling
// first, then takes its usual effect; if the process lives on (a stop and continue, or a signal
// that was ignored), the terminal is set up again and the entry goes on.
#include "platform/terminal.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The signals that end or stop the process by default and may come while keys are read.
constexpr std::array<int, 9> kSignals = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE, SIGQUIT,
                                         SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t gPending[NSIG];

extern "C" void noteSignal(int signo) {
    gPending[signo] = 1;
}

class PosixKeyboard final : public Keyboard {
public:
    PosixKeyboard(int fd, bool ownsFd) : fd_(fd), ownsFd_(ownsFd) {}
    PosixKeyboard(const PosixKeyboard&) = delete;
    PosixKeyboard& operator=(const PosixKeyboard&) = delete;

    ~PosixKeyboard() override {
        leave();
        if (ownsFd_) ::close(fd_);
    }

    // Saves the terminal's modes and signal handling, then turns echo and line editing off.
    bool enter() {
        if (::tcgetattr(fd_, &saved_) != 0) return false;
        for (int signo : kSignals)
            gPending[signo] = 0;
        struct sigaction sa {};
        sa.sa_handler = noteSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no restart: a signal must wake the wait for a key
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &sa, &oldActions_[i]);
        handlersSet_ = true;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        while (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
            if (errno != EINTR) {
                leave();
                return false;
            }
        }
        rawSet_ = true;
        return true;
    }

    int readKey() override {
        for (;;) {
            sigset_t block;
            sigset_t old;
            sigemptyset(&block);
            for (int signo : kSignals)
                sigaddset(&block, signo);
            ::sigprocmask(SIG_BLOCK, &block, &old);
            if (takePending()) {
                ::sigprocmask(SIG_SETMASK, &old, nullptr);
                if (!handlePending()) return -1;
                continue;
            }
            // Wait with the signals let through in one step, so none slips in unseen.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd_, &readable);
            int ready = ::pselect(fd_ + 1, &readable, nullptr, nullptr, nullptr, &old);
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            unsigned char key = 0;
            ssize_t got = ::read(fd_, &key, 1);
            if (got == 1) return key;
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return -1; // the terminal hung up
        }
    }

private:
    // Gives the terminal and the signal handling back as they were found.
    void leave() {
        if (rawSet_) {
            while (::tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
            }
            rawSet_ = false;
        }
        if (handlersSet_) {
            for (std::size_t i = 0; i < kSignals.size(); ++i)
                ::sigaction(kSignals[i], &oldActions_[i], nullptr);
            handlersSet_ = false;
        }
    }

    bool takePending() const {
        for (int signo : kSignals)
            if (gPending[signo]) return true;
        return false;
    }

    // Lets each signal that came take its usual effect with the terminal restored, then sets
    // the terminal up again if the process is still here. False if that is not possible.
    bool handlePending() {
        leave();
        for (int signo : kSignals) {
            if (!gPending[signo]) continue;
            gPending[signo] = 0;
            (void)::raise(signo);
        }
        return enter();
    }

    int fd_;
    bool ownsFd_;
    termios saved_{};
    std::array<struct sigaction, kSignals.size()> oldActions_{};
    bool rawSet_ = false;
    bool handlersSet_ = false;
};

} // namespace

std::unique_ptr<Keyboard> Keyboard::open() {
    int fd = STDIN_FILENO;
    bool owns = false;
    if (!::isatty(fd)) {
        fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        owns = true;
    }
    auto keyboard = std::make_unique<PosixKeyboard>(fd, owns);
    if (!keyboard->enter()) return nullptr;
    return keyboard;
}

} // namespace platform
