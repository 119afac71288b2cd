// POSIX: the signals that end the process by default, and the two things that must happen on
// one of them before it takes its effect (on a fault too): the terminal's mode restored, while the
// keyboard reads keys, and the siblings of unfinished replacements removed, while one exists. This
// unit alone installs handlers for them.
//
// How the two chain: the keyboard catches the signals it needs into pending flags (PendingSignals),
// and before a caught one takes its effect it puts back the actions it found and raises the
// signal again. Where a sibling exists then, the action it finds is the sibling handler, which
// removes every noted sibling, puts back the default and raises the signal once more; else it
// is whatever the process had. So an ending signal always restores the terminal first and
// removes the siblings second, whichever was set up first. (No change makes a sibling while
// keys are read, as no change holds its lock while a person types; the chain does not rely on
// that.) A signal that the process was started to ignore stays ignored by both.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string>

namespace platform::ending {

// The signals whose default action ends the process and that come from outside it: a user, a
// terminal, a pipe, a timer or a limit (GNU sort cleans up on the same list).
inline constexpr std::array kSignals = {
    SIGHUP,    SIGINT,  SIGPIPE, SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signals of a fault in the process itself, which end it too: on one of them only
// async-signal-safe calls restore what must be restored, and the signal is raised again.
inline constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                             SIGABRT, SIGSYS, SIGTRAP};

// Holds back the ending signals on the calling thread for the life of the object: no handler
// then sees a half-made state, and no step that must come with another can be cut off between
// them.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t former_{};
};

// Notes a sibling (a name in the folder open as `folder`) for removal on an ending signal; the
// slot, or -1 when none was free. The first noted sibling installs the removal handler.
// Called with the ending signals blocked (a SignalBlock), together with the step that makes the
// sibling.
int noteSibling(int folder, const std::string& name);
// Forgets a noted sibling; the last one puts back the actions that the first one found.
// Called with the ending signals blocked (a SignalBlock).
void forgetSibling(int slot);

// Catches a set of signals into pending flags for the life of the object (or until release),
// without restarting interrupted calls, so that a wait for a key wakes on one. The actions
// found are put back by release().
class PendingSignals {
public:
    // At most kMost signals.
    PendingSignals(const int* signals, std::size_t count);
    ~PendingSignals() { release(); }
    PendingSignals(const PendingSignals&) = delete;
    PendingSignals& operator=(const PendingSignals&) = delete;

    void release();
    // Whether the signal came since it was caught, and forgets that it did.
    static bool testAndClear(int signo);
    // Whether any of the caught signals came, leaving the flags as they are.
    bool anyPending() const;

    static constexpr std::size_t kMost = 32;

private:
    std::array<int, kMost> signals_{};
    std::array<struct sigaction, kMost> former_{};
    std::size_t count_ = 0;
    bool set_ = false;
};

// Runs `restore` on a fault signal for the life of the object, then lets the signal take the
// action it had before. `restore` must make async-signal-safe calls only.
class OnFault {
public:
    explicit OnFault(void (*restore)());
    ~OnFault();
    OnFault(const OnFault&) = delete;
    OnFault& operator=(const OnFault&) = delete;

private:
    std::array<struct sigaction, kFaultSignals.size()> former_{};
};

} // namespace platform::ending
