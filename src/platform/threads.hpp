// The threads of the program's passes: started with the signals that end the process held
// back for their whole life (POSIX), so that such a signal is always taken on the main
// thread, whose steps around a sibling's removal hold them back as one, and each with a small
// stack of its own; and how many of them can run at once.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// A thread that runs one body and is joined before it goes: its state is owned as a unique
// pointer whose deleter joins the thread, so that a move, an assignment over a running one and
// the destructor all join as the pointer lets go, on every platform alike.
class Thread {
public:
    Thread() = default;
    // Starts a thread running body; throws std::system_error (or std::bad_alloc) where none
    // can be started. Each platform supplies it.
    explicit Thread(std::function<void()> body);
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept = default; // joins the thread it held
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() = default; // joins a thread that was not joined

    bool joinable() const { return state_ != nullptr; }
    void join() { state_.reset(); }

private:
    struct State; // what the platform's thread is, complete in its own file
    struct Joined {
        void operator()(State* state) const; // joins the thread, then frees its state
    };
    std::unique_ptr<State, Joined> state_;
};

// How many CPUs this process may run on at once: those of its affinity mask, and no more than
// its control group's quota allows (Linux), at least one.
unsigned usableCpus();

// How many of those CPUs no other task is running on or waiting for right now (Linux: from
// the count of runnable tasks), at least one: a busy machine leaves a pass fewer than it has.
unsigned freeCpus();

// Whether reads of one open file at different offsets go on at once from several threads
// (POSIX), rather than one after another (Windows, whose synchronous handles serialise them),
// so that more threads can read a file faster.
bool parallelReads();

} // namespace platform
