// The threads of the program's passes: started with the signals that end the process held
// back for their whole life (POSIX), so that such a signal is always taken on the main
// thread, whose steps around a sibling's removal hold them back as one.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts a thread running body; throws std::system_error where none can be started.
std::thread startThread(std::function<void()> body);

} // namespace platform
