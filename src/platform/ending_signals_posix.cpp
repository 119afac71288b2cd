// The ending signals' handlers: one that removes the noted siblings and lets the signal take
// its effect, and one that only notes that a signal came.
#include "platform/ending_signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace platform::ending {
namespace {

// A delete or modify has two siblings at once (the data file's and the scratch file's).
constexpr std::size_t kSiblingSlots = 4;
struct SiblingSlot {
    int folder; // the folder's descriptor, for unlinkat
    char name[NAME_MAX + 1];
};
SiblingSlot gSiblings[kSiblingSlots];
volatile std::sig_atomic_t gSiblingUsed[kSiblingSlots];
// The ending signals, then the faults: a fault removes the siblings too before it takes its
// effect.
constexpr std::size_t kHandled = kSignals.size() + kFaultSignals.size();
constexpr int handledSignal(std::size_t i) {
    return i < kSignals.size() ? kSignals[i] : kFaultSignals[i - kSignals.size()];
}
std::array<struct sigaction, kHandled> gFormerActions{};
std::array<bool, kHandled> gHandled{};
int gSiblingCount = 0;

extern "C" void removeSiblings(int signo) {
    for (std::size_t i = 0; i < kSiblingSlots; ++i) {
        if (!gSiblingUsed[i]) continue;
        // The slot's folder and name were stored before its flag (see noteSibling).
        std::atomic_signal_fence(std::memory_order_acquire);
        ::unlinkat(gSiblings[i].folder, gSiblings[i].name, 0);
    }
    // The signal stays blocked until the handler returns, and is then taken as if never caught.
    (void)std::signal(signo, SIG_DFL);
    (void)::raise(signo);
}

volatile std::sig_atomic_t gPending[NSIG];

extern "C" void notePending(int signo) {
    gPending[signo] = 1;
}

} // namespace

SignalBlock::SignalBlock() {
    sigset_t held;
    sigemptyset(&held);
    for (int signo : kSignals)
        sigaddset(&held, signo);
    ::pthread_sigmask(SIG_BLOCK, &held, &former_);
}

SignalBlock::~SignalBlock() {
    ::pthread_sigmask(SIG_SETMASK, &former_, nullptr);
}

int noteSibling(int folder, const std::string& name) {
    int slot = -1;
    if (name.size() > NAME_MAX) return slot;
    for (std::size_t i = 0; i < kSiblingSlots; ++i) {
        if (gSiblingUsed[i]) continue;
        gSiblings[i].folder = folder;
        std::memcpy(gSiblings[i].name, name.c_str(), name.size() + 1);
        // A handler that sees the flag must find the whole name: the compiler may not move the
        // plain stores above past the flag's.
        std::atomic_signal_fence(std::memory_order_release);
        gSiblingUsed[i] = 1;
        slot = static_cast<int>(i);
        break;
    }
    if (slot < 0 || gSiblingCount++ > 0) return slot;
    struct sigaction sa {};
    sa.sa_handler = removeSiblings;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kHandled; ++i) {
        // A signal that the process was started to ignore (nohup, say) stays ignored.
        ::sigaction(handledSignal(i), nullptr, &gFormerActions[i]);
        gHandled[i] = gFormerActions[i].sa_handler != SIG_IGN;
        if (gHandled[i]) ::sigaction(handledSignal(i), &sa, nullptr);
    }
    return slot;
}

void forgetSibling(int slot) {
    if (slot < 0) return;
    gSiblingUsed[slot] = 0;
    if (--gSiblingCount > 0) return;
    for (std::size_t i = 0; i < kHandled; ++i)
        if (gHandled[i]) ::sigaction(handledSignal(i), &gFormerActions[i], nullptr);
}

PendingSignals::PendingSignals(const int* signals, std::size_t count)
    : count_(count < kMost ? count : kMost) {
    for (std::size_t i = 0; i < count_; ++i) {
        signals_[i] = signals[i];
        gPending[signals[i]] = 0;
    }
    struct sigaction sa {};
    sa.sa_handler = notePending;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: a signal must wake a wait
    for (std::size_t i = 0; i < count_; ++i)
        ::sigaction(signals_[i], &sa, &former_[i]);
    set_ = true;
}

void PendingSignals::release() {
    if (!set_) return;
    for (std::size_t i = 0; i < count_; ++i)
        ::sigaction(signals_[i], &former_[i], nullptr);
    set_ = false;
}

bool PendingSignals::testAndClear(int signo) {
    if (!gPending[signo]) return false;
    gPending[signo] = 0;
    return true;
}

bool PendingSignals::anyPending() const {
    for (std::size_t i = 0; i < count_; ++i)
        if (gPending[signals_[i]]) return true;
    return false;
}

namespace {

void (*gRestore)() = nullptr;
std::array<struct sigaction, kFaultSignals.size()> gFaultFormer{};

extern "C" void restoreOnFault(int signo) {
    if (gRestore != nullptr) gRestore();
    // The action found before is put back and the signal raised again: blocked until this
    // handler returns, it then takes that action (a fault in the code itself comes again).
    for (std::size_t i = 0; i < kFaultSignals.size(); ++i)
        if (kFaultSignals[i] == signo) ::sigaction(signo, &gFaultFormer[i], nullptr);
    (void)::raise(signo);
}

} // namespace

OnFault::OnFault(void (*restore)()) {
    gRestore = restore;
    struct sigaction sa {};
    sa.sa_handler = restoreOnFault;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
        ::sigaction(kFaultSignals[i], &sa, &former_[i]);
        gFaultFormer[i] = former_[i];
    }
}

OnFault::~OnFault() {
    for (std::size_t i = 0; i < kFaultSignals.size(); ++i)
        ::sigaction(kFaultSignals[i], &former_[i], nullptr);
    gRestore = nullptr;
}

} // namespace platform::ending
