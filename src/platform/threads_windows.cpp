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

void Thread::Joined::operator()(State* state) const {
    if (state->thread.joinable()) state->thread.join();
    delete state;
}

Thread::Thread(std::function<void()> body) {
    auto started = std::make_unique<State>();
    started->thread = std::thread(std::move(body)); // no signals to hold back
    state_.reset(started.release());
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
