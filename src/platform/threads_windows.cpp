// The Windows threads of the passes, and the count of CPUs that the process's affinity allows:
// only one thread reads a file here, as the system serialises the reads of one handle.
#include "platform/threads.hpp"

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <windows.h>

namespace platform {

struct Thread::State {
    std::thread thread;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->thread = std::thread(std::move(body)); // no signals to hold back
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
    if (state_->thread.joinable()) state_->thread.join();
    state_.reset();
}

unsigned usableCpus() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned cpus = 0;
    for (; process != 0; process &= process - 1)
        ++cpus;
    return cpus;
}

unsigned freeCpus() {
    return usableCpus(); // only one thread reads on Windows in any case
}

bool parallelReads() {
    // ReadFile at an offset on a synchronous handle moves the file's position as well, and the
    // system serialises such reads of one handle: more threads would only wait in turn.
    return false;
}

} // namespace platform
