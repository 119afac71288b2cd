// The ending signals' handlers: one that removes the noted siblings and lets the signal take
// its effect, and one that only notes that a signal came.
#include "platform/ending_signals.hpp"

#include "platform/threads.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <system_error>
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
    for (std::size_t i = 0; i < kSiblingSlots; ++i)
        if (gSiblingUsed[i]) ::unlinkat(gSiblings[i].folder, gSiblings[i].name, 0);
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

namespace platform {
namespace {

constexpr std::size_t kThreadStack = std::size_t{256} * 1024;

extern "C" void* runBody(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

// The CPUs that the control group's quota allows, where it sets one (cgroup v2 "cpu.max":
// "<quota> <period>", or "max"), in the process's own group and every group above it; 0 for no
// limit.
unsigned quotaCpus() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(groups, line))
        if (line.starts_with("0::")) path = line.substr(3);
    unsigned least = 0;
    for (;;) {
        std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max" && period > 0) {
            const long long q = std::strtoll(quota.c_str(), nullptr, 10);
            const auto cpus = static_cast<unsigned>(std::max(1LL, (q + period - 1) / period));
            least = least == 0 ? cpus : std::min(least, cpus);
        }
        if (path.empty() || path == "/") break;
        path = path.substr(0, path.rfind('/'));
    }
    return least;
}

} // namespace

struct Thread::State {
    pthread_t id{};
    std::function<void()> body;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // A pass's thread needs little stack: with the default of eight megabytes, making one
        // and letting it go again cost more than the pass gained on a file of some megabytes,
        // much of it in mapping and unmapping the stacks. The size is this thread's alone.
        (void)pthread_attr_setstacksize(&attr, kThreadStack);
        // The new thread takes the mask it is started with, and keeps it.
        ending::SignalBlock held;
        rc = pthread_create(&state_->id, &attr, runBody, &state_->body);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        state_.reset();
        throw std::system_error(rc, std::generic_category(), "a thread cannot be started");
    }
}

Thread::Thread() = default;

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!state_) return;
    (void)pthread_join(state_->id, nullptr);
    state_.reset();
}

unsigned usableCpus() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned cpus = online > 0 ? static_cast<unsigned>(online) : 1U;
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (const unsigned quota = quotaCpus(); quota != 0) cpus = std::min(cpus, quota);
#endif
    return std::max(cpus, 1U);
}

unsigned freeCpus() {
    static const unsigned usable = usableCpus();
#ifdef __linux__
    // "/proc/loadavg": three load averages, then "<runnable>/<all>": the runnable tasks count
    // this one.
    std::ifstream load("/proc/loadavg");
    double average = 0;
    std::string tasks;
    if (load >> average >> average >> average >> tasks) {
        const long running = std::strtol(tasks.c_str(), nullptr, 10);
        if (running > 0) {
            const long others = running - 1;
            return static_cast<unsigned>(
                std::clamp(static_cast<long>(usable) - others, 1L, static_cast<long>(usable)));
        }
    }
#endif
    return usable;
}

bool parallelReads() {
    return true;
}

} // namespace platform
