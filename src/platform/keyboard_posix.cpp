// POSIX terminals: while keys are read, the terminal delivers every key as it is typed, without
// echo, line editing or flow control, so that each key counts as one keystroke as the Windows
// console's _getch gives it; Ctrl-C, Ctrl-Z and Ctrl-\ stay signals, and Enter still comes as
// the newline that the terminal makes of it.
// The terminal is restored on every way out. A signal that arrives during the entry restores the
// terminal and the former signal handling first, then takes its usual effect; if the process
// lives on (a stop and continue, or a signal that was ignored), the terminal is set up again
// and the entry goes on.
#include "platform/ending_signals.hpp"
#include "platform/keyboard.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The signals that end or stop the process by default and may come while keys are read, and
// SIGCONT, which tells that the process was stopped by one it never saw (SIGSTOP, say).
constexpr auto kSignals = [] {
    std::array<int, ending::kSignals.size() + 4> all{};
    std::size_t n = 0;
    for (int signo : ending::kSignals)
        all[n++] = signo;
    for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
        all[n++] = signo;
    return all;
}();
static_assert(kSignals.size() <= ending::PendingSignals::kMost);

// The terminal and its settings to restore on a fault, with async-signal-safe calls only.
volatile std::sig_atomic_t gRawTerminal = -1;
termios gSavedTerminal{};

void restoreTerminalOnFault() {
    const int fd = gRawTerminal;
    if (fd >= 0) (void)::tcsetattr(fd, TCSANOW, &gSavedTerminal);
}

bool isStop(int signo) {
    return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU || signo == SIGCONT;
}

// While the terminal's mode and the handlers change together, the ending signals are blocked, so
// that none can end the process in between with the terminal left without echo. The stops
// stay open: setting the mode from a background job raises SIGTTOU, whose usual effect stops
// the process until it is brought to the foreground, as job control expects.
using SignalBlock = ending::SignalBlock;

class PosixKeyboard final : public Keyboard {
public:
    PosixKeyboard(int fd, bool ownsFd, const termios& saved)
        : fd_(fd), ownsFd_(ownsFd), saved_(saved) {}
    PosixKeyboard(const PosixKeyboard&) = delete;
    PosixKeyboard& operator=(const PosixKeyboard&) = delete;

    ~PosixKeyboard() override {
        leave();
        if (ownsFd_) ::close(fd_);
    }

    // Sets the terminal up for single keys, then installs the handlers: the mode comes first,
    // so that a background job stops on SIGTTOU instead of catching it.
    bool enter() {
        const SignalBlock held;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON); // Ctrl-S and Ctrl-Q are keys too
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        while (::tcsetattr(fd_, TCSANOW, &raw) != 0)
            if (errno != EINTR) return false;
        rawSet_ = true;
        gSavedTerminal = saved_;
        gRawTerminal = fd_;
        caught_.emplace(kSignals.data(), kSignals.size());
        onFault_.emplace(restoreTerminalOnFault);
        return true;
    }

    int readKey() override {
        sigset_t block;
        sigemptyset(&block);
        for (int signo : kSignals)
            sigaddset(&block, signo);
        for (int key = waitForKey(block);; key = waitForKey(block)) {
            if (key != kPendingSignal) return key;
            bool resumed = false;
            if (!handlePending(resumed)) return kGone;
            if (resumed) return kResumed;
        }
    }

private:
    // Gives the signal handling and the terminal back as they were found. The handlers go
    // first, with the ending signals held back: a restore from a background job then stops the
    // process on SIGTTOU until it is in the foreground again, instead of catching it for ever.
    void leave() {
        const SignalBlock held;
        caught_.reset();
        onFault_.reset();
        gRawTerminal = -1;
        if (rawSet_) {
            while (::tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
            }
            rawSet_ = false;
        }
    }

    // What waitForKey gives when a signal came first, and what one wait gives where it is to
    // be tried again.
    static constexpr int kPendingSignal = -3;
    static constexpr int kAgain = -4;

    // The next key, kGone, or kPendingSignal.
    int waitForKey(const sigset_t& block) const {
        for (;;) {
            const int got = waitOnce(block);
            if (got != kAgain) return got;
        }
    }

    // One wait: lets the signals through in the same step as it starts waiting, so that none
    // slips in unseen between the look at the pending ones and the wait.
    int waitOnce(const sigset_t& block) const {
        sigset_t old;
        ::pthread_sigmask(SIG_BLOCK, &block, &old);
        if (caught_ && caught_->anyPending()) {
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return kPendingSignal;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd_, &readable);
        const int ready = ::pselect(fd_ + 1, &readable, nullptr, nullptr, nullptr, &old);
        const int waitError = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0) return waitError == EINTR ? kAgain : kGone;
        return readOne();
    }

    // The key that is there to read, kAgain, or kGone where the terminal hung up.
    int readOne() const {
        unsigned char key = 0;
        const ssize_t got = ::read(fd_, &key, 1);
        if (got == 1) return key;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return kAgain;
        return kGone;
    }

    // Lets each signal that came take its usual effect with the terminal restored, then sets
    // the terminal up again if the process is still here; `resumed` tells whether it was
    // stopped meanwhile. False if the terminal cannot be set up again.
    bool handlePending(bool& resumed) {
        leave();
        for (int signo : kSignals) {
            if (!ending::PendingSignals::testAndClear(signo)) continue;
            resumed = resumed || isStop(signo);
            if (signo != SIGCONT) (void)::raise(signo); // an end or a stop happens here
        }
        return enter();
    }

    int fd_;
    bool ownsFd_;
    const termios saved_;
    std::optional<ending::PendingSignals> caught_; // the signals, while keys are read
    std::optional<ending::OnFault> onFault_;
    bool rawSet_ = false;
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
    // The settings to come back to are taken once: after a stop the shell may hand the
    // terminal back in the entry's own mode.
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        if (owns) ::close(fd);
        return nullptr;
    }
    auto keyboard = std::make_unique<PosixKeyboard>(fd, owns, saved);
    if (!keyboard->enter()) return nullptr;
    return keyboard;
}

} // namespace platform
