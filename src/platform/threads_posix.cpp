// The POSIX threads of the passes, each started with the ending signals held back and a small
// stack of its own, and the count of CPUs that this process may use and no other task is busy on.
#include "platform/threads.hpp"

#include "platform/ending_signals.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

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

void Thread::Joined::operator()(State* state) const {
    (void)pthread_join(state->id, nullptr);
    delete state;
}

Thread::Thread(std::function<void()> body) {
    auto started = std::make_unique<State>();
    started->body = std::move(body);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // A pass's thread needs little stack: with the default of eight megabytes, making one
        // and letting it go again cost more than the pass gained on a file of some megabytes,
        // much of it in mapping and unmapping the stacks. The size is this thread's alone.
        (void)pthread_attr_setstacksize(&attr, kThreadStack);
        // The new thread takes the mask it is started with, and keeps it.
        ending::SignalBlock held;
        rc = pthread_create(&started->id, &attr, runBody, &started->body);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "a thread cannot be started");
    state_.reset(started.release()); // joined from here on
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
